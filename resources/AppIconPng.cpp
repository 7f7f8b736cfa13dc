#include "resources/AppIcon.h"

#include <cstddef>

#include <wx/icon.h>
#include <wx/image.h>
#include <wx/mstream.h>

// Rendered from lumivel.svg by the build, 16 to 64 px, smallest first.
extern const unsigned char* const lumivel_icon_data[];
extern const std::size_t lumivel_icon_length[];
extern const int lumivel_icon_pixels[];
extern const std::size_t lumivel_icon_count;

namespace {

wxBitmap Load(std::size_t index)
{
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) {
        wxImage::AddHandler(new wxPNGHandler);
    }
    wxMemoryInputStream in(lumivel_icon_data[index], lumivel_icon_length[index]);
    return wxBitmap(wxImage(in, wxBITMAP_TYPE_PNG));
}

} // namespace

wxBitmapBundle AppIcon::Bundle()
{
    // The 32 px image, decoded afresh at every call, as the executable's icon resource is on
    // Windows. A PNG's decoding is most of a tick's work, so the window keeps the one it gets.
    for (std::size_t i = 0; i < lumivel_icon_count; ++i) {
        if (lumivel_icon_pixels[i] == 32) {
            return wxBitmapBundle(Load(i));
        }
    }
    return wxBitmapBundle();
}

wxIconBundle AppIcon::Icons()
{
    wxIconBundle icons;
    for (std::size_t i = 0; i < lumivel_icon_count; ++i) {
        wxIcon icon;
        icon.CopyFromBitmap(Load(i));
        icons.AddIcon(icon);
    }
    return icons;
}
