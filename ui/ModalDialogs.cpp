#include "ui/ModalDialogs.h"

#include <algorithm>
#include <cstdio>

#include <wx/dialog.h>
#include <wx/msgdlg.h>

namespace {
ModalDialogs* g_instance = nullptr;
ModalDialogs g_tracker;
} // namespace

ModalDialogs::ModalDialogs()
{
    g_instance = this;
    Register();
}

ModalDialogs::~ModalDialogs()
{
    Unregister();
    g_instance = nullptr;
}

int ModalDialogs::Enter(wxDialog* dialog)
{
    if (!CanShow()) {
        // Said where it can still be read, and taken as read.
        const auto* box = dynamic_cast<const wxMessageDialogBase*>(dialog);
        const wxString text =
            dialog->GetTitle() + wxT(": ") + (box ? box->GetMessage() : wxString()) + wxT("\n");
        // As bytes: GLib writes to stderr that way, and a wide write would then fail.
        std::fputs(text.utf8_str(), stderr);
        return wxID_OK;
    }
    m_open.push_back(dialog);
    return wxID_NONE;
}

void ModalDialogs::Exit(wxDialog* dialog)
{
    m_open.erase(std::remove(m_open.begin(), m_open.end(), dialog), m_open.end());
}

void ModalDialogs::EndAll()
{
    if (!g_instance) {
        return;
    }
    // Innermost first, as the user would have to close them.
    const std::vector<wxDialog*> open = g_instance->m_open;
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        if ((*it)->IsModal()) {
            (*it)->EndModal(wxID_CANCEL);
        } else {
            EndNative(*it);
        }
    }
}
