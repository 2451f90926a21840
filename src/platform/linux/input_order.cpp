#include "platform/linux/input_order.h"

#include <deque>

#include "platform/linux/glib_handles.h"

namespace tavik::platform {
namespace {

constexpr const char* order_key = "tavik-input-order";
/// Keys given to the view that the engine may hand back, unhandled, for the window's own bindings.
constexpr size_t remembered_keys = 64;

using Event = Owned<GdkEvent, gdk_event_free>;

/// What can move the page's focus or write into it, and so must keep its place among the rest.
bool keeps_its_place(const GdkEvent* event) {
    switch (event->type) {
        case GDK_KEY_PRESS:
        case GDK_KEY_RELEASE:
        case GDK_BUTTON_PRESS:
        case GDK_2BUTTON_PRESS:
        case GDK_3BUTTON_PRESS:
        case GDK_BUTTON_RELEASE:
        case GDK_MOTION_NOTIFY:
        case GDK_SCROLL:
        case GDK_TOUCH_BEGIN:
        case GDK_TOUCH_UPDATE:
        case GDK_TOUCH_END:
        case GDK_TOUCH_CANCEL:
            return true;
        default:
            return false;
    }
}

struct KeyIdentity {
    GdkEventType type;
    guint32 time;
    guint keyval;
    guint16 keycode;
    guint state;

    explicit KeyIdentity(const GdkEventKey& key)
        : type(key.type), time(key.time), keyval(key.keyval), keycode(key.hardware_keycode), state(key.state) {}
    bool operator==(const KeyIdentity&) const = default;
};

class InputOrder {
public:
    explicit InputOrder(WebKitWebView* view) : view_(view) {
        connect_signal(view, "event", [this](GtkWidget*, GdkEvent* event) -> gboolean { return arrive(event); });
        connect_signal(view, "destroy", [this](GtkWidget*) {
            gone_ = true;
            waiting_.clear();
        });
    }

private:
    gboolean arrive(GdkEvent* event) {
        if (delivering_ || !keeps_its_place(event) || handed_back(event)) return GDK_EVENT_PROPAGATE;
        // The keys typed after a click come to the view clicked, behind the click, even while it waits.
        if (event->type == GDK_BUTTON_PRESS && !gtk_widget_has_focus(GTK_WIDGET(view_)))
            gtk_widget_grab_focus(GTK_WIDGET(view_));
        // Of movements that wait in a row, the last says all: a page that hangs holds no more than its keys and clicks.
        if (event->type == GDK_MOTION_NOTIFY && !waiting_.empty() && waiting_.back()->type == GDK_MOTION_NOTIFY &&
            waiting_.back()->motion.state == event->motion.state) {
            waiting_.back().reset(gdk_event_copy(event));
            return GDK_EVENT_STOP;
        }
        waiting_.emplace_back(gdk_event_copy(event));
        if (!in_flight_) deliver_next();
        return GDK_EVENT_STOP;
    }

    /// The engine gives a key that the page left back to the toolkit, to reach the window's bindings.
    bool handed_back(const GdkEvent* event) const {
        if (event->type != GDK_KEY_PRESS && event->type != GDK_KEY_RELEASE) return false;
        return std::ranges::find(delivered_keys_, KeyIdentity(event->key)) != delivered_keys_.end();
    }

    void deliver_next() {
        if (gone_ || waiting_.empty()) return;
        // A view taken off the screen meanwhile has nowhere to show what came.
        if (!gtk_widget_get_realized(GTK_WIDGET(view_))) return waiting_.clear();
        const Event event = std::move(waiting_.front());
        waiting_.pop_front();
        in_flight_ = true;
        if (event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE) {
            if (delivered_keys_.size() == remembered_keys) delivered_keys_.pop_front();
            delivered_keys_.emplace_back(event->key);
        }
        delivering_ = true;
        gtk_widget_event(GTK_WIDGET(view_), event.get());
        delivering_ = false;
        await_taken();
    }

    /// The engine has sent the event on to the page's process, which runs a script only after the events before it:
    /// the answer comes once the page has taken the event. A failure, such as a page's process that ended, counts.
    void await_taken() {
        const GAsyncReadyCallback taken = [](GObject* view, GAsyncResult* result, void* data) {
            auto& self = *static_cast<InputOrder*>(data);
            ErrorSlot error;
            const Object<JSCValue> value(
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
            self.in_flight_ = false;
            self.deliver_next();
        };
        webkit_web_view_evaluate_javascript(view_, "0", -1, nullptr, nullptr, nullptr, taken, this);
    }

    WebKitWebView* const view_;
    std::deque<Event> waiting_;
    std::deque<KeyIdentity> delivered_keys_;
    bool in_flight_ = false;
    bool delivering_ = false;
    bool gone_ = false;
};

}  // namespace

void keep_input_in_order(WebKitWebView* view) {
    // The engine's call holds the view until it answers, so the order, kept on the view, outlives every answer.
    g_object_set_data_full(G_OBJECT(view), order_key, new InputOrder(view),
                           [](void* order) { delete static_cast<InputOrder*>(order); });
}

}  // namespace tavik::platform
