#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string_view>

#include "platform/linux/glib_handles.h"

namespace tavik::platform {

/// A square picture; null when the desktop can't read SVG.
Object<GdkPixbuf> render_svg(std::string_view svg, int size);

}  // namespace tavik::platform
