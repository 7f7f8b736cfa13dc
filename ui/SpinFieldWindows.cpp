#include "ui/SpinField.h"

#include <algorithm>
#include <cwchar>

#include <wx/spinctrl.h>

namespace {

// The toolkit reads the text with a conversion that fails on a number too large for a long,
// 32 bits on Windows, and counts a failed read as the minimum: 4294967296 would count as 0,
// and a countdown started from it would end at the next tick. wcstol saturates instead. The
// read is virtual, so the countdown and the toolkit's own tidying of the text on leaving the
// field both get this one.
class Field : public wxSpinCtrl
{
public:
    Field(wxWindow* parent, int max)
        : wxSpinCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                     wxSP_ARROW_KEYS | wxSP_WRAP, 0, max, 0)
    {
    }

    int GetValue() const override
    {
        const wxString text = GetTextValue();
        const wchar_t* begin = text.wc_str();
        wchar_t* end = nullptr;
        const long value = std::wcstol(begin, &end, GetBase());
        // Empty, or not all of it a number: the minimum, as the toolkit counts it.
        if (end == begin || *end != L'\0') {
            return GetMin();
        }
        return int(std::clamp<long>(value, GetMin(), GetMax()));
    }
};

} // namespace

wxSpinCtrl* SpinField::Create(wxWindow* parent, int max)
{
    return new Field(parent, max);
}
