#include "platform/linux/input_order.h"

#include <deque>
#include <set>

#include "platform/linux/glib_handles.h"

namespace tavik::platform {
namespace {

constexpr const char* order_key = "tavik-input-order";
/// Keys given to the view that the engine may hand back, unhandled, for the window's own bindings.
constexpr size_t remembered_keys = 64;
/// What may wait behind a page that hangs: over a minute of a person's fastest typing, a press and a release a key.
/// Past it, new presses are refused, with their releases, until the page takes what waits.
constexpr size_t most_waiting = 1024;
/// The state bits by which an input method marks a key it gives back, unhandled, to be delivered as it is.
constexpr guint handed_back_by_method = 1U << 25;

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

bool is_press(const GdkEvent* event) {
    switch (event->type) {
        case GDK_KEY_PRESS:
        case GDK_BUTTON_PRESS:
        case GDK_2BUTTON_PRESS:
        case GDK_3BUTTON_PRESS:
        case GDK_TOUCH_BEGIN:
            return true;
        default:
            return false;
    }
}

/// The key or button that a press or release is of, and whether it is a key.
std::pair<bool, guint> what_is_pressed(const GdkEvent* event) {
    if (event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE) return {true, event->key.hardware_keycode};
    if (event->type == GDK_BUTTON_RELEASE || (is_press(event) && event->type != GDK_TOUCH_BEGIN))
        return {false, event->button.button};
    return {false, 0};
}

class InputOrder {
public:
    explicit InputOrder(WebKitWebView* view) : view_(view) {
        connect_signal(view, "event", [this](GtkWidget*, GdkEvent* event) -> gboolean { return arrive(event); });
        // An input method answers a key after the engine has sent it on, and the engine then sends the page what it
        // answered as keys of its own, in a queue of their own that a click overtakes. Each answer is one more thing
        // that the page must have taken before the next event goes.
        if (auto* method = webkit_web_view_get_input_method_context(view)) {
            const auto owe = [this](WebKitInputMethodContext*) {
                if (!delivering_) ++answers_owed_;
            };
            for (const auto* signal : {"preedit-started", "preedit-changed", "preedit-finished"})
                connect_signal(method, signal, owe);
            connect_signal(method, "committed", [this](WebKitInputMethodContext*, const char*) {
                if (!delivering_) ++answers_owed_;
            });
        }
        connect_signal(view, "destroy", [this](GtkWidget*) {
            gone_ = true;
            waiting_.clear();
        });
    }

private:
    gboolean arrive(GdkEvent* event) {
        if (delivering_ || !keeps_its_place(event) || handed_back(event)) return GDK_EVENT_PROPAGATE;
        // The method gives back a key it did not want in place of the key it was given, which was the last to go.
        if (given_back_by_method(event)) {
            waiting_.emplace_front(gdk_event_copy(event));
            if (!in_flight_) deliver_next();
            return GDK_EVENT_STOP;
        }
        if (refused(event)) return GDK_EVENT_STOP;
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

    bool given_back_by_method(const GdkEvent* event) const {
        if ((event->type != GDK_KEY_PRESS && event->type != GDK_KEY_RELEASE) ||
            !(event->key.state & handed_back_by_method) || delivered_keys_.empty())
            return false;
        auto given = event->key;
        given.state &= ~handed_back_by_method;
        return std::ranges::find(delivered_keys_, KeyIdentity(given)) != delivered_keys_.end();
    }

    /// Behind a page that hangs, what waits stays bounded: a press past the bound is refused, and so is its release.
    bool refused(const GdkEvent* event) {
        const auto pressed = what_is_pressed(event);
        if (is_press(event)) {
            if (waiting_.size() < most_waiting) return false;
            if (pressed.second != 0) refused_.insert(pressed);
            return true;
        }
        if (pressed.second != 0 && refused_.erase(pressed) > 0) return true;
        return waiting_.size() >= most_waiting && !pressed.second;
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
        // What an input method answers to the key reaches the engine from its own connection as soon as it can, ahead
        // of anything that waits for the main loop to be idle; the page is asked only then.
        if (event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE) {
            // The idle holds the view, and so the order kept on it.
            g_idle_add_full(
                G_PRIORITY_DEFAULT_IDLE,
                [](void* view) {
                    static_cast<InputOrder*>(g_object_get_data(G_OBJECT(view), order_key))->await_taken();
                    return G_SOURCE_REMOVE;
                },
                g_object_ref(view_), g_object_unref);
        } else {
            await_taken();
        }
    }

    /// The engine has sent the event on to the page's process, which runs a script only after the events before it:
    /// the answer comes once the page has taken the event. A failure, such as a page's process that ended, counts.
    void await_taken() {
        const GAsyncReadyCallback taken = [](GObject* view, GAsyncResult* result, void* data) {
            auto& self = *static_cast<InputOrder*>(data);
            ErrorSlot error;
            const Object<JSCValue> value(
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
            // Each answer of an input method left in the engine's queue goes on once the page has taken what went
            // before it.
            if (self.answers_owed_ > 0 && !self.gone_) {
                --self.answers_owed_;
                return self.await_taken();
            }
            self.in_flight_ = false;
            self.deliver_next();
        };
        webkit_web_view_evaluate_javascript(view_, "0", -1, nullptr, nullptr, nullptr, taken, this);
    }

    WebKitWebView* const view_;
    std::deque<Event> waiting_;
    std::deque<KeyIdentity> delivered_keys_;
    std::set<std::pair<bool, guint>> refused_;
    int answers_owed_ = 0;
    bool in_flight_ = false;
    bool delivering_ = false;
    bool gone_ = false;
};

}  // namespace

void take_input_methods_in_order() {
    // IBus takes keys from the toolkit before any window sees them, and answers them later, at any time: its keys
    // and words then passed every click that waited for the page, and came to the page in the field clicked next.
    // Without its snooper, keys come through the views in order; in its synchronous mode, it has answered each key, and
    // its answers are on their way, by the time the view's handling of the key returns. A person's own choice stands.
    for (const auto* name : {"IBUS_DISABLE_SNOOPER", "IBUS_ENABLE_SYNC_MODE"})
        if (!g_getenv(name)) g_setenv(name, "1", false);
}

void keep_input_in_order(WebKitWebView* view) {
    // The engine's call holds the view until it answers, so the order, kept on the view, outlives every answer.
    g_object_set_data_full(G_OBJECT(view), order_key, new InputOrder(view),
                           [](void* order) { delete static_cast<InputOrder*>(order); });
}

}  // namespace tavik::platform
