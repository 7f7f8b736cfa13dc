#include "ui/SpinField.h"

#include <wx/spinctrl.h>

// GTK reads the text as a floating-point number and clamps it to the range itself.
wxSpinCtrl* SpinField::Create(wxWindow* parent, int max)
{
    return new wxSpinCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                          wxSP_ARROW_KEYS | wxSP_WRAP, 0, max, 0);
}
