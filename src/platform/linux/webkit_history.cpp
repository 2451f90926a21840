// Site icons. The engine decodes a page's icon on the main loop, at whatever size the file declares, and keeps the
// pixels: an icon is measured in the page's process first, and only one within `page_icon_pixels` reaches the views.
#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "base/log.h"
#include "base/masking.h"
#include "platform/linux/page_channel.h"
#include "platform/linux/webkit_tab_pages.h"

namespace tavik::platform {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser"};
constexpr size_t quoted_address_chars = 120;

using Surface = Owned<cairo_surface_t, cairo_surface_destroy>;

/// The icon's natural size, as the page's process reads it from the file's head without drawing it.
constexpr std::string_view measure_icon_script = R"JS(
return await new Promise((done) => {
  const image = new Image();
  image.onload = () => done([image.naturalWidth, image.naturalHeight]);
  image.onerror = () => done(null);
  image.src = icon;
});
)JS";

bool within_icon_bound(int64_t width, int64_t height) {
    return width >= 0 && height >= 0 && width * height <= page_icon_pixels;
}

cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

/// At most `page_icon_side` on its longer side, as PNG.
std::optional<std::string> scaled_png(cairo_surface_t* icon) {
    const int width = cairo_image_surface_get_width(icon);
    const int height = cairo_image_surface_get_height(icon);
    if (width <= 0 || height <= 0) return std::nullopt;
    const double scale = std::min(1.0, static_cast<double>(page_icon_side) / std::max(width, height));
    const int scaled_width = std::max(1, static_cast<int>(std::lround(width * scale)));
    const int scaled_height = std::max(1, static_cast<int>(std::lround(height * scale)));
    const Surface scaled(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, scaled_width, scaled_height));
    const Owned<cairo_t, cairo_destroy> drawing(cairo_create(scaled.get()));
    cairo_scale(drawing.get(), scale, scale);
    cairo_set_source_surface(drawing.get(), icon, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(drawing.get()), CAIRO_FILTER_GOOD);
    cairo_paint(drawing.get());
    cairo_surface_flush(scaled.get());
    std::string png;
    if (cairo_surface_write_to_png_stream(scaled.get(), append_png, &png) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    return png;
}

}  // namespace

void WebKitTabPages::guard_icons(const std::string& env, WebKitWebContext* context) {
    auto* database = webkit_web_context_get_favicon_database(context);
    // Connected before any view of the context, whose own handlers run after this one, and only when it lets them.
    connect_signal(database, "favicon-changed",
                   [this, env](WebKitFaviconDatabase* database, const char* page_uri, const char* icon_uri) {
                       const auto key = fmt::format("{}\n{}", page_uri, icon_uri);
                       if (icons_measured_.erase(key)) return;
                       g_signal_stop_emission_by_name(database, "favicon-changed");
                       measure_icon(env, page_uri, icon_uri);
                   });
}

void WebKitTabPages::measure_icon(const std::string& env, const std::string& page_uri, const std::string& icon_uri) {
    const auto shows = std::ranges::find_if(pages_, [&](const auto& entry) {
        return entry.second.env == env && page_uri == (webkit_web_view_get_uri(entry.second.view.get()) ?: "");
    });
    // No view shows that page: none would ask for its icon.
    if (shows == pages_.end()) return;
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "icon", g_variant_new_string(icon_uri.c_str()));
    const WhenReady ready([this, env, page_uri, icon_uri](GObject* source, GAsyncResult* result) {
        ErrorSlot error;
        const Object<JSCValue> value(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
        const auto size = value ? json_of(value.get()) : Json();
        const auto profile = profiles_.find(env);
        if (profile == profiles_.end()) return;
        auto* database = webkit_web_context_get_favicon_database(profile->second->context());
        const bool measured =
            size.is_array() && size.size() == 2 && size[0].is_number_integer() && size[1].is_number_integer();
        if (measured && within_icon_bound(size[0].get<int64_t>(), size[1].get<int64_t>())) {
            icons_measured_.insert(fmt::format("{}\n{}", page_uri, icon_uri));
            g_signal_emit_by_name(database, "favicon-changed", page_uri.c_str(), icon_uri.c_str());
            return;
        }
        logger.warn("[browser] 网页图标太大或读不出（{}），不用: {}", measured ? dump_json(size) : "null",
                    SecretsQuoter(link_secrets(icon_uri)).quote(icon_uri, quoted_address_chars));
        // The engine has kept the file: a later visit would have it decoded for the page straight away.
        webkit_favicon_database_clear(database);
    });
    webkit_web_view_call_async_javascript_function(shows->second.view.get(), measure_icon_script.data(), -1,
                                                   g_variant_builder_end(&arguments), world_name(ScriptWorld::Program),
                                                   nullptr, nullptr, ready.callback, ready.data);
}

std::optional<std::string> WebKitTabPages::page_icon(const std::string& label) {
    // Taken on the main loop, where the engine keeps it, and refused there by its size alone; drawn smaller and
    // encoded here, off the main loop.
    const Surface icon = loop_.call([&]() -> Surface {
        auto* page = find(label);
        cairo_surface_t* surface = page ? webkit_web_view_get_favicon(page->view.get()) : nullptr;
        if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return nullptr;
        if (!within_icon_bound(cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface))) {
            return nullptr;
        }
        return Surface(cairo_surface_reference(surface));
    });
    if (!icon) return std::nullopt;
    return scaled_png(icon.get());
}

}  // namespace tavik::platform
