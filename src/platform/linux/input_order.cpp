#include "platform/linux/input_order.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/linux/glib_handles.h"
#include "platform/linux/input_method_context.h"

namespace tavik::platform {
namespace {

constexpr const char* view_key = "tavik-input-order";
constexpr const char* window_key = "tavik-window-input-order";
/// Keys that wait for the method's answer.
constexpr size_t remembered_keys = 64;
/// What may wait behind a page that hangs: over a minute of a person's fastest typing, a press and a release a key.
/// Past it, new presses are refused, with their releases, until the page answers again.
constexpr uint64_t most_waiting = 1024;
/// The state bit by which an input method marks a key it gives back, unhandled, to be delivered as it is.
constexpr guint handed_back_by_method = 1U << 25;
/// The state bit, of those the toolkit leaves free, by which a key that the order handed a view is known when the
/// engine hands it back, unhandled, for the window's own bindings: fast keys can be alike to the millisecond.
constexpr guint given_by_order = 1U << 23;
/// Beside it, on a key that a method gave back and the order handed on: the method's copies of the keys it was given
/// carry the order's bit too.
constexpr guint given_back_by_order = 1U << 22;
/// How long a click waits for the method to answer the keys before it that it took, once the method has gone silent, in
/// microseconds. A method answers in a few milliseconds on a quiet machine, but one starved of the processor falls
/// silent for hundreds while it still works (a pinyin engine for 330 to 500 ms on the first syllable after a word it
/// committed, with the machine busy), and a click let go meanwhile takes the words still owed into the field clicked.
/// Only keys that the method took wait for it: those typed where there is no text to write were never shown to it,
/// and hold a click only until the page has taken them. A method that hangs holds a click no longer than this; the
/// window answers all along.
constexpr gint64 method_patience_us = 2'000'000;
/// How long a click into one view waits for another view's page to take the keys typed into it: a page that hangs
/// must not hold the rest of the window, and a busy one must not lose its keys to the click.
constexpr guint other_page_patience_ms = 500;
/// Without it, IBus takes keys from the toolkit before any view sees them, and answers them later, at any time.
constexpr const char* snooper_switch = "IBUS_DISABLE_SNOOPER";

bool snooper_switch_set = false;
/// Whether the input method answers keys later, from its own connection, rather than while the view handles them.
/// The module's name is a first guess only: one that can't reach its daemon answers at once, with the toolkit's own
/// method, and gives no key back, so its keys would hold every click for the method's patience. The method's own
/// answers tell: one while the view handles a key means at once; one later, or a key given back, means later.
bool method_answers_later = false;
/// While the order itself hands a view an event, which the view then takes as it comes.
bool delivering = false;
/// Whether the method said anything while the order handed a view the key it is handing.
bool method_spoke_meanwhile = false;
/// Whether the view showed the method the key that the order is handing it, and the method took it.
bool method_took_key = false;

void key_shown(const GdkEventKey&, bool taken, void*) {
    if (delivering && taken) method_took_key = true;
}

using Event = Owned<GdkEvent, gdk_event_free>;

/// What can move the focus or write into a page, and so must keep its place among the rest.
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

bool is_key(const GdkEvent* event) {
    return event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE;
}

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

/// A press of a button or a touch: what moves the focus.
bool moves_focus(const GdkEvent* event) {
    return is_press(event) && !is_key(event);
}

/// A click's halves, which the page's handlers may answer by moving the focus.
bool is_click(const GdkEvent* event) {
    return moves_focus(event) || event->type == GDK_BUTTON_RELEASE || event->type == GDK_TOUCH_END;
}

/// The key or button that a press or release is of, and whether it is a key.
std::pair<bool, guint> what_is_pressed(const GdkEvent* event) {
    if (is_key(event)) return {true, event->key.hardware_keycode};
    if (event->type == GDK_BUTTON_RELEASE || (is_press(event) && event->type != GDK_TOUCH_BEGIN))
        return {false, event->button.button};
    return {false, 0};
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

/// What a key that the method kept still owes the view.
enum class Owed {
    /// A key that writes: the method answers it by changing its composition, or gives it back.
    answer,
    /// A modifier's press, or a release, which a method may keep without a word: libpinyin keeps every release while
    /// it composes, and every modifier's but Shift's goes on composing.
    nothing,
    /// Shift's release with no other key since its press, which switches the method between its words and plain
    /// letters: the switch writes what the method was composing, if anything, and is silent otherwise.
    composition,
};

/// Whether the method answers a release too, with its composition as it was: rime does, and gives it back after. Its
/// answers tell, as a composition that reads the same comes when only releases are owed.
bool method_answers_releases = false;

/// The one modifier whose release the methods take as a switch of mode, and only when it was pressed alone: libpinyin,
/// rime and fcitx5 alike. Control, Alt, Super and Caps Lock switch nothing, and with another key Shift only shifts it.
bool switches_mode(const GdkEventKey& key, bool pressed_alone) {
    return pressed_alone && (key.keyval == GDK_KEY_Shift_L || key.keyval == GDK_KEY_Shift_R);
}

/// A key pressed with Control, Alt or Super held, which writes nothing: inside a composition libpinyin keeps it without
/// a word and composes on, rime answers it as any key, and fcitx5 gives back what it doesn't switch on.
bool is_shortcut(const GdkEventKey& key) {
    return (key.state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_MOD4_MASK | GDK_SUPER_MASK)) != 0;
}

Owed owed_for(const GdkEventKey& key, bool pressed_alone) {
    if (key.type == GDK_KEY_PRESS) return key.is_modifier || is_shortcut(key) ? Owed::nothing : Owed::answer;
    if (key.is_modifier) return switches_mode(key, pressed_alone) ? Owed::composition : Owed::nothing;
    return method_answers_releases ? Owed::answer : Owed::nothing;
}

/// A method's composition in a view, its text and its caret.
using Composition = std::pair<std::string, guint>;

/// A key given to a view, whose answer from the method has not come yet.
struct Unanswered {
    KeyIdentity key;
    Object<WebKitWebView> view;
    Owed owed;
};

template <class Item>
void remember(std::deque<Item>& items, Item item) {
    if (items.size() == remembered_keys) items.pop_front();
    items.push_back(std::move(item));
}

class WindowOrder;
WindowOrder* window_order_of(GtkWidget* view);

/// What one view was given, and how much of it its page has been seen to take. The page is asked by a script, one at
/// a time: the engine sends the page one key and one mouse event at a time, each once the page has taken the one
/// before, and the page runs a script only after what was sent before it. So each answer shows that the oldest event
/// still under way then has been taken, and as many answers as events given show that all of them have.
class ViewOrder {
public:
    explicit ViewOrder(WebKitWebView* view) : view_(view) {
        // What an input method answers later, the engine sends the page as keys of its own; what it answers while the
        // view handles the key goes with the key.
        if (auto* method = webkit_web_view_get_input_method_context(view)) {
            // Each key that the method answers with its composition changes it once, and the composition's start, its
            // end and a commit come beside that change: the change alone counts the keys answered.
            for (const auto* signal : {"preedit-started", "preedit-finished"})
                connect_signal(method, signal, [this](WebKitInputMethodContext*) { answered_later(false); });
            connect_signal(method, "preedit-changed", [this](WebKitInputMethodContext*) { answered_later(true); });
            connect_signal(method, "committed",
                           [this](WebKitInputMethodContext*, const char*) { answered_later(false); });
        }
        connect_signal(view, "destroy", [this](GtkWidget*) { gone_ = true; });
        connect_signal(view, "event", [this](GtkWidget*, GdkEvent* event) -> gboolean {
            if (delivering || gone_ || !keeps_its_place(event)) return GDK_EVENT_PROPAGATE;
            auto* window = window_order_of(GTK_WIDGET(view_));
            return window ? arrive(*window, event) : GDK_EVENT_PROPAGATE;
        });
    }

    WebKitWebView* view() const { return view_; }
    bool gone() const { return gone_ || !gtk_widget_get_realized(GTK_WIDGET(view_)); }

    /// One more event on its way to the page, a key or a click's half.
    void given(bool click, bool key) {
        ++given_;
        if (click) last_click_ = given_;
        if (key) last_key_ = given_;
        // Once the engine has queued what the toolkit or the method just handed it.
        if (asking_ || ask_scheduled_) return;
        ask_scheduled_ = true;
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](void* view) {
                if (auto* self = static_cast<ViewOrder*>(g_object_get_data(G_OBJECT(view), view_key))) {
                    self->ask_scheduled_ = false;
                    self->ask();
                }
                return G_SOURCE_REMOVE;
            },
            g_object_ref(view_), g_object_unref);
    }

    bool keys_taken() const { return gone() || taken_ >= last_key_; }
    bool clicks_taken() const { return gone() || taken_ >= last_click_; }
    /// Events given since the page last answered, which wait behind it if it hangs.
    uint64_t unanswered() const { return given_ - answered_at_; }

    /// Whether the method composes in the view, as it last showed.
    bool composing() const { return !shown_.first.empty(); }

    /// A click moved the focus from where the method composed: the engine has reset the method, which empties the
    /// composition later if it did not at once, and that answers no key. (rime composes on, in the field clicked.)
    void focus_moved() { reset_owed_ = composing(); }

private:
    gboolean arrive(WindowOrder& window, GdkEvent* event);

    Composition composition() const {
        auto* method = webkit_web_view_get_input_method_context(view_);
        if (!method) return {};
        char* text = nullptr;
        guint caret = 0;
        webkit_input_method_context_get_preedit(method, &text, nullptr, &caret);
        const Text owned(text);
        return {text_of(text), caret};
    }

    void answered_later(bool changed) {
        const auto was = std::exchange(shown_, composition());
        if (delivering) {
            method_spoke_meanwhile = true;
            return;
        }
        method_answers_later = true;
        given(false, true);
        method_spoke();
        // A change answers a key, but for the emptying that a click's reset owed, and for an empty composition
        // emptied again, as a method does once a click has reset it.
        if (!changed || (std::exchange(reset_owed_, false) && shown_.first.empty())) return;
        if (!(was.first.empty() && shown_.first.empty())) changed_composition(was);
    }

    void method_spoke();
    void changed_composition(const Composition& was);

    void ask() {
        if (asking_ || gone_ || taken_ >= given_) return;
        asking_ = true;
        asked_at_ = given_;
        // A failure, such as a page's process that ended, answers too. The engine's call holds the view until it
        // answers, and so the order kept on it.
        const GAsyncReadyCallback answered = [](GObject* view, GAsyncResult* result, void* data) {
            auto& self = *static_cast<ViewOrder*>(data);
            ErrorSlot error;
            const Object<JSCValue> value(
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
            self.asking_ = false;
            self.answered_at_ = self.asked_at_;
            self.taken_ = std::min(self.asked_at_, self.taken_ + 1);
            self.ask();
            self.taken_more();
        };
        webkit_web_view_evaluate_javascript(view_, "0", -1, nullptr, nullptr, nullptr, answered, this);
    }

    void taken_more();

    WebKitWebView* const view_;
    uint64_t given_ = 0;
    uint64_t taken_ = 0;
    uint64_t last_key_ = 0;
    uint64_t last_click_ = 0;
    uint64_t asked_at_ = 0;
    uint64_t answered_at_ = 0;
    bool asking_ = false;
    bool ask_scheduled_ = false;
    bool gone_ = false;
    Composition shown_;
    bool reset_owed_ = false;
};

ViewOrder* view_order_of(WebKitWebView* view) {
    return static_cast<ViewOrder*>(g_object_get_data(G_OBJECT(view), view_key));
}

/// The order of what a person types and clicks into any of a window's views. Keys go to the view that has the focus as
/// they come; a press that would move the focus, and everything after it, waits until the keys before it have been
/// taken, and a key waits until the click before it has been.
class WindowOrder {
public:
    explicit WindowOrder(GtkWindow* window) : window_(window) {}
    WindowOrder(const WindowOrder&) = delete;
    ~WindowOrder() {
        for (const auto timer : {method_timer_, other_page_timer_})
            if (timer) g_source_remove(timer);
    }

    gboolean arrive(ViewOrder& view, GdkEvent* event) {
        if (handed_back(event)) return GDK_EVENT_PROPAGATE;
        if (is_key(event) && (event->key.state & handed_back_by_method)) return take_back(view, event);
        if (refused(view, event)) return GDK_EVENT_STOP;
        if (waiting_.empty() && may_go(view, event)) {
            deliver(view, event);
            return GDK_EVENT_STOP;
        }
        // Of movements that wait in a row, the last says all: a page that hangs holds no more than its keys and clicks.
        if (event->type == GDK_MOTION_NOTIFY && !waiting_.empty() && waiting_.back().event->type == GDK_MOTION_NOTIFY &&
            waiting_.back().event->motion.state == event->motion.state) {
            waiting_.back().event.reset(gdk_event_copy(event));
            return GDK_EVENT_STOP;
        }
        waiting_.push_back({retain(view.view()), Event(gdk_event_copy(event))});
        go_on();
        return GDK_EVENT_STOP;
    }

    /// A method that still answers is slow, not hung: a click waits for it as long as it goes on answering.
    void method_spoke() { method_news_at_ = g_get_monotonic_time(); }

    /// The method changed the view's composition: the answer to the oldest key that owed the view one, and so to
    /// every key of the view before it.
    void composition_changed(const ViewOrder& view, const Composition& was, const Composition& now) {
        const auto of_view = [&](const Unanswered& it) { return it.view.get() == view.view(); };
        const auto owed_then = [&](const Unanswered& it) {
            return of_view(it) && (it.owed == Owed::answer || (it.owed == Owed::composition && !was.first.empty()));
        };
        auto answered = std::ranges::find_if(unanswered_, owed_then);
        if (answered == unanswered_.end() && now == was) {
            // Only releases were owed, and the composition reads the same: the method answers releases.
            const auto release = [&](const Unanswered& it) {
                return of_view(it) && it.key.type == GDK_KEY_RELEASE && it.owed == Owed::nothing;
            };
            answered = std::ranges::find_if(unanswered_, release);
            if (answered != unanswered_.end()) method_answers_releases = true;
        }
        if (answered == unanswered_.end()) return;
        const auto end = std::next(answered);
        unanswered_.erase(std::remove_if(unanswered_.begin(), end, of_view), end);
        go_on();
    }

    /// Hands on what waits, in order, as far as it may go now.
    void go_on() {
        while (!waiting_.empty()) {
            auto& next = waiting_.front();
            // Keys typed while a click waited belong to the view that the click gives the focus.
            if (is_key(next.event.get()))
                if (auto* focus = gtk_window_get_focus(window_);
                    WEBKIT_IS_WEB_VIEW(focus) && view_order_of(WEBKIT_WEB_VIEW(focus)))
                    next.view = retain(WEBKIT_WEB_VIEW(focus));
            auto* view = view_order_of(next.view.get());
            if (!view || view->gone()) {
                waiting_.pop_front();
                continue;
            }
            if (moves_focus(next.event.get()) && method_owes() &&
                g_get_monotonic_time() - method_news_at_ >= method_patience_us)
                give_up_on_method();
            if (!may_go(*view, next.event.get())) return wait_for(*view, next.event.get());
            const auto held = std::move(next);
            waiting_.pop_front();
            deliver(*view, held.event.get());
        }
    }

private:
    struct Held {
        Object<WebKitWebView> view;
        Event event;
    };

    ViewOrder* last() const { return last_ ? view_order_of(last_.get()) : nullptr; }

    /// Whether the method owes any view an answer, in the order it answers: Shift let go alone owes one only if
    /// the method still composes once it has answered every key before it.
    bool method_owes() const {
        for (const auto& it : unanswered_) {
            if (it.owed == Owed::answer) return true;
            if (it.owed == Owed::nothing) continue;
            if (const auto* view = view_order_of(it.view.get()); view && !view->gone() && view->composing())
                return true;
        }
        return false;
    }

    bool may_go(const ViewOrder& view, const GdkEvent* event) const {
        const auto* last = this->last();
        if (is_key(event)) return !last || last->clicks_taken();
        if (!moves_focus(event)) return true;
        if (method_answers_later && method_owes()) return false;
        if (!last || last->keys_taken()) return true;
        return last != &view && other_page_waited_out_;
    }

    void wait_for(const ViewOrder& view, const GdkEvent* event) {
        if (!moves_focus(event)) return;
        if (method_answers_later && method_owes() && !method_timer_) {
            const auto silent_for = g_get_monotonic_time() - method_news_at_;
            const auto left_ms = (method_patience_us - silent_for + 999) / 1000;
            method_timer_ =
                g_timeout_add(static_cast<guint>(std::max<gint64>(left_ms, 1)), &WindowOrder::method_waited_out, this);
        }
        if (const auto* last = this->last(); last && last != &view && !last->keys_taken() && !other_page_timer_)
            other_page_timer_ = g_timeout_add(other_page_patience_ms, &WindowOrder::other_page_waited_out, this);
    }

    /// Once the method may have been silent long enough; it may have spoken meanwhile.
    static gboolean method_waited_out(void* data) {
        auto& self = *static_cast<WindowOrder*>(data);
        self.method_timer_ = 0;
        self.go_on();
        return G_SOURCE_REMOVE;
    }

    /// The method answers no more for the keys it was given: what it answers late, for a view that has lost the focus
    /// since, goes nowhere.
    void give_up_on_method() {
        for (auto& key : unanswered_) remember(given_up_, std::move(key));
        unanswered_.clear();
    }

    static gboolean other_page_waited_out(void* data) {
        auto& self = *static_cast<WindowOrder*>(data);
        self.other_page_timer_ = 0;
        self.other_page_waited_out_ = true;
        self.go_on();
        return G_SOURCE_REMOVE;
    }

    void deliver(ViewOrder& view, GdkEvent* event, bool answer = false) {
        if (view.gone()) return;
        auto* widget = GTK_WIDGET(view.view());
        if (moves_focus(event)) {
            for (auto* timer : {&method_timer_, &other_page_timer_})
                if (*timer) g_source_remove(std::exchange(*timer, 0));
            other_page_waited_out_ = false;
            // The keys typed after a click come to the view clicked.
            if (!gtk_widget_has_focus(widget)) gtk_widget_grab_focus(widget);
        }
        if (is_key(event)) event->key.state |= given_by_order | (answer ? given_back_by_order : 0);
        // As given: the method marks the keys it takes in place.
        const std::optional<KeyIdentity> key = is_key(event) ? std::optional(KeyIdentity(event->key)) : std::nullopt;
        delivering = true;
        method_spoke_meanwhile = false;
        method_took_key = false;
        gtk_widget_event(widget, event);
        delivering = false;
        if (is_key(event) && !answer) {
            const bool pressed_alone = event->type == GDK_KEY_RELEASE && last_pressed_ == key->keycode;
            if (event->type == GDK_KEY_PRESS) last_pressed_ = key->keycode;
            if (method_spoke_meanwhile)
                answered_at_once();
            else if (method_answers_later && method_took_key) {
                // Only a key the method took owes its answer: one it was not shown, or left to the page, owes none.
                remember(unanswered_, {*key, retain(view.view()), owed_for(event->key, pressed_alone)});
                method_news_at_ = g_get_monotonic_time();
            }
        }
        if (moves_focus(event))
            if (auto* before = last()) before->focus_moved();
        view.given(is_click(event), is_key(event));
        if (is_key(event) || is_click(event)) last_ = retain(view.view());
    }

    /// The method answered the key it was just given while the view handled it: it answers so now, and so it answered
    /// the keys before it, which it will give none of back.
    void answered_at_once() {
        method_answers_later = false;
        unanswered_.clear();
    }

    /// The engine gives a key that the page left back to the toolkit, to reach the window's bindings.
    static bool handed_back(const GdkEvent* event) {
        if (!is_key(event) || !(event->key.state & given_by_order)) return false;
        return !(event->key.state & handed_back_by_method) || (event->key.state & given_back_by_order);
    }

    /// The method gives back a key it did not want, in the place of the key it was given: the keys given before it
    /// have all been answered. A press goes on to the view as the method's answer; a release has reached it already.
    gboolean take_back(ViewOrder& view, GdkEvent* event) {
        method_answers_later = true;
        auto given = event->key;
        given.state &= ~handed_back_by_method;
        const KeyIdentity key(given);
        const auto is_it = [&](const Unanswered& it) { return it.key == key; };
        if (const auto found = std::ranges::find_if(unanswered_, is_it); found != unanswered_.end()) {
            unanswered_.erase(unanswered_.begin(), std::next(found));
            method_spoke();
        } else if (const auto late = std::ranges::find_if(given_up_, is_it); late != given_up_.end()) {
            const bool elsewhere = late->view.get() != view.view() || !gtk_widget_has_focus(GTK_WIDGET(view.view()));
            given_up_.erase(given_up_.begin(), std::next(late));
            if (elsewhere) return GDK_EVENT_STOP;
        }
        // The engine hands the page every release as the view takes it, whatever the method makes of it: the method's
        // copy of one would reach the page a second time.
        if (event->type != GDK_KEY_RELEASE) deliver(view, event, true);
        go_on();
        return GDK_EVENT_STOP;
    }

    /// Behind a page that hangs, what waits stays bounded: a press past the bound is refused, and so is its release.
    bool refused(const ViewOrder& view, const GdkEvent* event) {
        const auto pressed = what_is_pressed(event);
        const auto waiting = waiting_.size() + view.unanswered();
        if (is_press(event)) {
            if (waiting < most_waiting) return false;
            if (pressed.second != 0) refused_.insert(pressed);
            return true;
        }
        if (pressed.second != 0 && refused_.erase(pressed) > 0) return true;
        return waiting >= most_waiting && !pressed.second;
    }

    GtkWindow* const window_;
    std::deque<Held> waiting_;
    /// The view that took the last key or click.
    Object<WebKitWebView> last_;
    std::deque<Unanswered> unanswered_;
    std::deque<Unanswered> given_up_;
    std::set<std::pair<bool, guint>> refused_;
    /// The key of the last press that the window's views were given, by which a modifier let go is known to have been
    /// pressed alone.
    std::optional<guint16> last_pressed_;
    guint method_timer_ = 0;
    guint other_page_timer_ = 0;
    /// When the method was last given a key or last answered one.
    gint64 method_news_at_ = 0;
    bool other_page_waited_out_ = false;
};

WindowOrder* window_order_of(GtkWidget* view) {
    auto* top = gtk_widget_get_toplevel(view);
    if (!GTK_IS_WINDOW(top)) return nullptr;
    auto* order = static_cast<WindowOrder*>(g_object_get_data(G_OBJECT(top), window_key));
    if (order) return order;
    order = new WindowOrder(GTK_WINDOW(top));
    g_object_set_data_full(G_OBJECT(top), window_key, order, [](void* it) { delete static_cast<WindowOrder*>(it); });
    return order;
}

gboolean ViewOrder::arrive(WindowOrder& window, GdkEvent* event) {
    return window.arrive(*this, event);
}

void ViewOrder::method_spoke() {
    if (auto* window = window_order_of(GTK_WIDGET(view_))) window->method_spoke();
}

void ViewOrder::changed_composition(const Composition& was) {
    if (auto* window = window_order_of(GTK_WIDGET(view_))) window->composition_changed(*this, was, shown_);
}

void ViewOrder::taken_more() {
    if (auto* window = window_order_of(GTK_WIDGET(view_))) window->go_on();
}

}  // namespace

void take_input_methods_in_order() {
    // A person's own choice stands.
    if (!g_getenv(snooper_switch)) snooper_switch_set = g_setenv(snooper_switch, "1", false);
}

void keep_input_method_settings_to_ourselves() {
    // The method reads its settings as its module starts, with its first context: start it now, and keep that context
    // for the program's life, since a module whose last context goes may start again, and read them again.
    static GtkIMContext* const first = gtk_im_multicontext_new();
    gtk_im_context_reset(first);
    const auto method = text_of(gtk_im_multicontext_get_context_id(GTK_IM_MULTICONTEXT(first)));
    // The toolkit's own methods answer while the view handles the key; the others, from their daemons, later.
    method_answers_later = !method.empty() && method != "gtk-im-context-simple" && method != "none";
    if (std::exchange(snooper_switch_set, false)) g_unsetenv(snooper_switch);
}

void keep_input_in_order(WebKitWebView* view) {
    give_view_input_method(view, &key_shown, nullptr);
    g_object_set_data_full(G_OBJECT(view), view_key, new ViewOrder(view),
                           [](void* order) { delete static_cast<ViewOrder*>(order); });
}

}  // namespace tavik::platform
