#include "bench/FloorIcons.h"

#include <cstddef>

#include <wx/bitmap.h>
#include <wx/image.h>

// The same PNG images Lumivel's build embeds, 16 to 64 px, smallest first.
extern const unsigned char* const lumivel_icon_data[];
extern const std::size_t lumivel_icon_length[];
extern const int lumivel_icon_pixels[];
extern const std::size_t lumivel_icon_count;

namespace FloorIcons {

// Compiled-in PNG data, as wxBITMAP_PNG_FROM_DATA() would load it.
wxIconBundle Load()
{
    wxImage::AddHandler(new wxPNGHandler);
    wxIconBundle icons;
    for (std::size_t i = 0; i < lumivel_icon_count; ++i) {
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap::NewFromPNGData(lumivel_icon_data[i], lumivel_icon_length[i]));
        icons.AddIcon(icon);
    }
    return icons;
}

} // namespace FloorIcons
