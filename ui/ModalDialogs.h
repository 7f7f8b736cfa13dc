#pragma once

#include <vector>

#include <wx/modalhook.h>

// Keeps track of the modal boxes that are open, so that closing the program can end them:
// a box's own event loop would otherwise outlive the window it belongs to.
class ModalDialogs : public wxModalDialogHook
{
public:
    ModalDialogs();
    ~ModalDialogs() override;

    // Ends every open modal box, as if the user had cancelled it.
    static void EndAll();

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    // Whether a box could be answered at all: a Wayland compositor without a seat has no
    // input for it, and GTK crashes looking for its pointer when wx releases the mouse.
    static bool CanShow();
    // Native boxes run their own loop, which EndModal() does not reach.
    static void EndNative(wxDialog* dialog);

    std::vector<wxDialog*> m_open;
};
