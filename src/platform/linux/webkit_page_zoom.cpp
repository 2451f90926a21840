// Zoom by keyboard and wheel, in the steps that browsers offer, and the browser's own factor for each page.
#include <array>
#include <cmath>

#include "platform/linux/glib_handles.h"
#include "platform/linux/webkit_page_zoom.h"

namespace tavik::platform {
namespace {

/// The steps that keyboard and wheel zoom through, as browsers offer them.
constexpr std::array<double, 17> zoom_steps = {0.25, 0.33, 0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                               1.25, 1.5,  1.75, 2.0,  2.5,  3.0, 4.0, 5.0};
constexpr double smallest_zoom = 0.25;
constexpr double largest_zoom = 5.0;

double next_zoom(double current, int direction) {
    if (direction > 0) {
        for (const auto step : zoom_steps) {
            if (step > current + 0.001) return step;
        }
        return largest_zoom;
    }
    for (auto step = zoom_steps.rbegin(); step != zoom_steps.rend(); ++step) {
        if (*step < current - 0.001) return *step;
    }
    return smallest_zoom;
}

/// +1, -1 or 0 (back to 100 %) for Control with plus, minus or zero, as browsers take them; none for other keys.
std::optional<int> zoom_key(const GdkEventKey* key) {
    if ((key->state & GDK_CONTROL_MASK) == 0 || (key->state & GDK_MOD1_MASK) != 0) return std::nullopt;
    switch (key->keyval) {
        case GDK_KEY_plus:
        case GDK_KEY_equal:
        case GDK_KEY_KP_Add:
            return 1;
        case GDK_KEY_minus:
        case GDK_KEY_KP_Subtract:
            return -1;
        case GDK_KEY_0:
        case GDK_KEY_KP_0:
            return 0;
        default:
            return std::nullopt;
    }
}

}  // namespace

WebKitPageZoom::WebKitPageZoom(MainLoop& loop, WebKitWindows& windows, PageViews& views)
    : loop_(loop), windows_(windows), views_(views) {}

void WebKitPageZoom::watch(const std::string& label, WebKitWebView* view) {
    // Zoom by keyboard (Control with plus, minus or zero) and by Control with the wheel, as browsers do.
    connect_signal(view, "key-press-event", [this, label](GtkWidget* widget, GdkEventKey* key) -> gboolean {
        const auto direction = zoom_key(key);
        if (!direction) return GDK_EVENT_PROPAGATE;
        if (auto* view = WEBKIT_WEB_VIEW(widget); views_.view_of(label) == view) zoom_page(label, view, *direction);
        return GDK_EVENT_STOP;
    });
    connect_signal(view, "scroll-event", [this, label](GtkWidget* widget, GdkEventScroll* scroll) -> gboolean {
        if ((scroll->state & GDK_CONTROL_MASK) == 0) return GDK_EVENT_PROPAGATE;
        int direction = 0;
        if (scroll->direction == GDK_SCROLL_UP) direction = 1;
        if (scroll->direction == GDK_SCROLL_DOWN) direction = -1;
        if (scroll->direction == GDK_SCROLL_SMOOTH && scroll->delta_y != 0) direction = scroll->delta_y < 0 ? 1 : -1;
        if (direction == 0) return GDK_EVENT_STOP;
        if (auto* view = WEBKIT_WEB_VIEW(widget); views_.view_of(label) == view) zoom_page(label, view, direction);
        return GDK_EVENT_STOP;
    });
}

void WebKitPageZoom::zoom_page(const std::string& label, WebKitWebView* view, int direction) {
    const double factor =
        direction == 0 ? 1.0 : next_zoom(webkit_web_view_get_zoom_level(view), direction > 0 ? 1 : -1);
    webkit_web_view_set_zoom_level(view, factor);
    PageZoom zoom{label, text_of(webkit_web_view_get_uri(view)), factor};
    loop_.announce([this, zoom = std::move(zoom)] { zoom_changed.emit(zoom); });
}

void WebKitPageZoom::watch_window(const std::string& window_label) {
    auto* window = windows_.find(window_label);
    if (!window || !watched_windows_.insert(window->window()).second) return;
    auto* toplevel = window->window();
    const std::weak_ptr owner(owner_);
    connect_signal(toplevel, "destroy", [owner](GtkWidget* gone) {
        if (const auto zoom = owner.lock()) (*zoom)->watched_windows_.erase(GTK_WINDOW(gone));
    });
    // The window hears a key before the widget that has the focus: while our own bars have it, the zoom keys zoom
    // the page shown, as they do when the page has the focus, whose own handler takes them then.
    connect_signal(toplevel, "key-press-event", [owner, window_label](GtkWidget* widget, GdkEventKey* key) -> gboolean {
        const auto direction = zoom_key(key);
        const auto zoom = owner.lock();
        if (!direction || !zoom) return GDK_EVENT_PROPAGATE;
        return (*zoom)->zoom_shown_page(window_label, GTK_WINDOW(widget), *direction);
    });
}

gboolean WebKitPageZoom::zoom_shown_page(const std::string& window_label, GtkWindow* window, int direction) {
    const auto label = views_.shown_tab_page(window_label);
    auto* view = label.empty() ? nullptr : views_.view_of(label);
    if (!view || gtk_window_get_focus(window) == GTK_WIDGET(view)) return GDK_EVENT_PROPAGATE;
    zoom_page(label, view, direction);
    return GDK_EVENT_STOP;
}

void WebKitPageZoom::set_zoom(const std::string& label, double factor) {
    const double clamped = std::isfinite(factor) ? std::clamp(factor, smallest_zoom, largest_zoom) : 1.0;
    loop_.post([this, label, clamped] {
        auto* view = views_.view_of(label);
        if (view && std::abs(webkit_web_view_get_zoom_level(view) - clamped) > 0.0001)
            webkit_web_view_set_zoom_level(view, clamped);
    });
}

}  // namespace tavik::platform
