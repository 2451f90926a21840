#include "platform/linux/pictures.h"

namespace tavik::platform {

Object<GdkPixbuf> render_svg(std::string_view svg, int size) {
    const Object<GInputStream> stream(g_memory_input_stream_new_from_data(svg.data(), svg.size(), nullptr));
    return Object<GdkPixbuf>(gdk_pixbuf_new_from_stream_at_scale(stream.get(), size, size, true, nullptr, nullptr));
}

}  // namespace tavik::platform
