/*
 * Draws the icon from the SVG data built into the program, with 32 by 32 as default size, and
 * renders eight fixed sizes from it.
 */
#include "resources/AppIcon.h"

#include <cstddef>

// Generated at build time from lumivel.svg.
extern const unsigned char lumivel_svg[];
extern const std::size_t lumivel_svg_size;

wxBitmapBundle AppIcon::Bundle()
{
    return wxBitmapBundle::FromSVG(lumivel_svg, lumivel_svg_size, wxSize(32, 32));
}

wxIconBundle AppIcon::Icons()
{
    const wxBitmapBundle bundle = Bundle();
    wxIconBundle icons;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        icons.AddIcon(bundle.GetIcon(wxSize(size, size)));
    }
    return icons;
}
