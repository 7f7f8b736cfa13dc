#include "resources/AppIcon.h"

#include <cstddef>

#include <wx/icon.h>
#include <wx/mstream.h>

// Rendered from lumivel.svg by the build, 16 to 64 px, smallest first.
extern const unsigned char* const lumivel_icon_data[];
extern const std::size_t lumivel_icon_length[];
extern const int lumivel_icon_pixels[];
extern const std::size_t lumivel_icon_count;

namespace {

// Each image is decoded once: the window, the tray icon and the tray item all start with the
// program, and decoding them three times over was Lumivel's own share of the start-up.
const std::vector<wxImage>& Decoded()
{
    static const std::vector<wxImage> images = [] {
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) {
            wxImage::AddHandler(new wxPNGHandler);
        }
        std::vector<wxImage> decoded;
        for (std::size_t i = 0; i < lumivel_icon_count; ++i) {
            wxMemoryInputStream in(lumivel_icon_data[i], lumivel_icon_length[i]);
            decoded.emplace_back(in, wxBITMAP_TYPE_PNG);
        }
        return decoded;
    }();
    return images;
}

} // namespace

wxBitmapBundle AppIcon::Bundle()
{
    // The 32 px image, in a new bitmap at every call, as the executable's icon resource is
    // loaded on Windows. The window keeps the one it gets: the tray is handed it at every tick.
    for (std::size_t i = 0; i < lumivel_icon_count; ++i) {
        if (lumivel_icon_pixels[i] == 32) {
            return wxBitmapBundle(wxBitmap(Decoded()[i]));
        }
    }
    return wxBitmapBundle();
}

wxIconBundle AppIcon::Icons()
{
    wxIconBundle icons;
    for (const wxImage& image : Decoded()) {
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap(image));
        icons.AddIcon(icon);
    }
    return icons;
}

std::vector<wxImage> AppIcon::Images()
{
    return Decoded();
}
