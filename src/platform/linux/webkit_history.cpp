#include <cairo.h>

#include <future>

#include "platform/linux/webkit_tab_pages.h"

namespace tavik::platform {
namespace {

cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::optional<std::string> WebKitTabPages::page_icon(const std::string& label) {
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto icon = promise->get_future();
    loop_.post([this, label, promise] {
        auto* page = find(label);
        cairo_surface_t* surface = page ? webkit_web_view_get_favicon(page->view.get()) : nullptr;
        if (!surface) return promise->set_value(std::nullopt);
        std::string png;
        if (cairo_surface_write_to_png_stream(surface, append_png, &png) != CAIRO_STATUS_SUCCESS)
            return promise->set_value(std::nullopt);
        promise->set_value(std::move(png));
    });
    return icon.get();
}

}  // namespace tavik::platform
