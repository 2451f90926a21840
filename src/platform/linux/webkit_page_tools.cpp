// Snapshots of what a page shows, the web inspector and the engine's tracking prevention.
#include <cairo.h>

#include <future>

#include "platform/linux/glib_handles.h"
#include "platform/linux/webkit_page_tools.h"

namespace tavik::platform {

WebKitPageTools::WebKitPageTools(MainLoop& loop, PageViews& views) : loop_(loop), views_(views) {}

void WebKitPageTools::watch(WebKitWebView* view) {
    // The inspector that `show_developer_tools` opens is available only with this setting on.
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), true);
    auto* context = webkit_web_view_get_context(view);
    // The switch belongs to the context's data manager, not to the view. Setting it here gives a
    // context opened after `set_tracking_prevention` the present choice.
    webkit_website_data_manager_set_itp_enabled(webkit_web_context_get_website_data_manager(context),
                                                tracking_prevention_);
}

Result<std::string> WebKitPageTools::snapshot_png(const std::string& label, Duration timeout) {
    // The task and the engine's callback both run on the main loop, so a wait there would hold up
    // the very answer it waits for.
    if (loop_.is_current()) return custom_error("截图不能在界面线程上等待");
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto result = promise->get_future();
    loop_.post([this, label, promise] {
        auto* view = views_.view_of(label);
        if (!view) return promise->set_value(custom_error("没有网页 {}", label));
        const WhenReady ready([promise](GObject* source, GAsyncResult* done) {
            ErrorSlot error;
            auto* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), done, error.out());
            if (!surface) return promise->set_value(custom_error("截图失败: {}", error.message()));
            std::string png;
            // Cairo hands over the PNG in pieces, in order; each is added to the string behind
            // `into`.
            const auto write = [](void* into, const unsigned char* data, unsigned int length) {
                static_cast<std::string*>(into)->append(reinterpret_cast<const char*>(data), length);
                return CAIRO_STATUS_SUCCESS;
            };
            const auto status = cairo_surface_write_to_png_stream(surface, write, &png);
            // The surface is ours, and is released before the status is looked at, so a failed
            // encoding frees it too.
            cairo_surface_destroy(surface);
            if (status != CAIRO_STATUS_SUCCESS) return promise->set_value(custom_error("截图编码失败"));
            promise->set_value(std::move(png));
        });
        // Takes only the part of the page that is in view, not its whole length.
        webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                     ready.callback, ready.data);
    });
    // The engine answers late or never for a page it doesn't draw; the promise outlives the wait.
    if (result.wait_for(timeout) != std::future_status::ready) return custom_error("截图超时");
    return result.get();
}

void WebKitPageTools::show_developer_tools(const std::string& label) {
    loop_.post([this, label] {
        // A label without a view is passed over silently.
        if (auto* view = views_.view_of(label)) webkit_web_inspector_show(webkit_web_view_get_inspector(view));
    });
}

void WebKitPageTools::set_tracking_prevention(bool on) {
    loop_.post([this, on] {
        // Written on the main loop, where `watch` reads it, so it needs no lock. The loop below
        // brings the contexts already open into line.
        tracking_prevention_ = on;
        for (auto* context : views_.contexts())
            webkit_website_data_manager_set_itp_enabled(webkit_web_context_get_website_data_manager(context), on);
    });
}

}  // namespace tavik::platform
