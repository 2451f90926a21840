/*
 * Bridges a WebKit view to a GTK input method: a GObject subclass of the engine's context forwards
 * the engine's calls to a GtkIMContext and emits that method's signals again under the engine's
 * names. give_view_input_method builds the context, ties the method to the view's window and hands
 * the context to the view. Text around the caret is stored as the engine reports it and read back
 * when the method asks. Calls can nest: the method may commit or change its composition while
 * filter_key_event is still running.
 */
#include "platform/linux/input_method_context.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace tavik::platform {
namespace {

// GObject allocates this as raw memory and runs no C++ constructor or destructor, so the members
// are plain values and pointers, set in method_context_init and released in finalize.
struct MethodContext {
    // Must stay first: GObject treats a pointer to the instance as a pointer to its parent.
    WebKitInputMethodContext parent;
    /// The desktop's method, chosen as for any field of the toolkit.
    GtkIMContext* method;
    KeyShown shown;
    // Passed back to shown as it is and never freed here, so it must stay valid for as long as the
    // view can filter keys.
    void* data;
    /// The text around the caret as the engine last told it, for a method that asks for it later.
    std::string* surrounding;
    // A byte offset into surrounding, never past its end.
    int caret;
};

struct MethodContextClass {
    WebKitInputMethodContextClass parent_class;
};

GType method_context_get_type();
// Defines method_context_get_type and method_context_parent_class, and needs method_context_init
// and method_context_class_init under exactly these names.
G_DEFINE_TYPE(MethodContext, method_context, WEBKIT_TYPE_INPUT_METHOD_CONTEXT)

MethodContext* self_of(WebKitInputMethodContext* context) {
    return G_TYPE_CHECK_INSTANCE_CAST(context, method_context_get_type(), MethodContext);
}

GtkInputPurpose toolkit_purpose(WebKitInputPurpose purpose) {
    switch (purpose) {
        case WEBKIT_INPUT_PURPOSE_DIGITS:
            return GTK_INPUT_PURPOSE_DIGITS;
        case WEBKIT_INPUT_PURPOSE_NUMBER:
            return GTK_INPUT_PURPOSE_NUMBER;
        case WEBKIT_INPUT_PURPOSE_PHONE:
            return GTK_INPUT_PURPOSE_PHONE;
        case WEBKIT_INPUT_PURPOSE_URL:
            return GTK_INPUT_PURPOSE_URL;
        case WEBKIT_INPUT_PURPOSE_EMAIL:
            return GTK_INPUT_PURPOSE_EMAIL;
        case WEBKIT_INPUT_PURPOSE_PASSWORD:
            return GTK_INPUT_PURPOSE_PASSWORD;
        case WEBKIT_INPUT_PURPOSE_FREE_FORM:
            break;
    }
    // A value outside the cases above ends here too.
    return GTK_INPUT_PURPOSE_FREE_FORM;
}

// Translates flag by flag, so the two enums need not share bit values; a hint without a pair is
// dropped.
GtkInputHints toolkit_hints(WebKitInputHints hints) {
    static constexpr std::pair<WebKitInputHints, GtkInputHints> pairs[]{
        {WEBKIT_INPUT_HINT_SPELLCHECK, GTK_INPUT_HINT_SPELLCHECK},
        {WEBKIT_INPUT_HINT_LOWERCASE, GTK_INPUT_HINT_LOWERCASE},
        {WEBKIT_INPUT_HINT_UPPERCASE_CHARS, GTK_INPUT_HINT_UPPERCASE_CHARS},
        {WEBKIT_INPUT_HINT_UPPERCASE_WORDS, GTK_INPUT_HINT_UPPERCASE_WORDS},
        {WEBKIT_INPUT_HINT_UPPERCASE_SENTENCES, GTK_INPUT_HINT_UPPERCASE_SENTENCES},
        {WEBKIT_INPUT_HINT_INHIBIT_OSK, GTK_INPUT_HINT_INHIBIT_OSK},
    };
    unsigned toolkit = GTK_INPUT_HINT_NONE;
    for (const auto& [ours, theirs] : pairs)
        if (hints & ours) toolkit |= theirs;
    return static_cast<GtkInputHints>(toolkit);
}

void method_context_init(MethodContext* self) {
    self->method = gtk_im_multicontext_new();
    self->shown = nullptr;
    self->data = nullptr;
    self->surrounding = new std::string;
    self->caret = 0;
    auto* method = self->method;
    // The handlers on the method hold self as a bare pointer, without a reference, so finalize has
    // to disconnect them. The swapped ones get self as their first argument in place of the
    // method.
    g_signal_connect_swapped(method, "preedit-start",
                             G_CALLBACK(+[](MethodContext* self) { g_signal_emit_by_name(self, "preedit-started"); }),
                             self);
    g_signal_connect_swapped(method, "preedit-changed",
                             G_CALLBACK(+[](MethodContext* self) { g_signal_emit_by_name(self, "preedit-changed"); }),
                             self);
    g_signal_connect_swapped(method, "preedit-end",
                             G_CALLBACK(+[](MethodContext* self) { g_signal_emit_by_name(self, "preedit-finished"); }),
                             self);
    g_signal_connect(method, "commit", G_CALLBACK(+[](GtkIMContext*, const char* text, MethodContext* self) {
                         g_signal_emit_by_name(self, "committed", text);
                     }),
                     self);
    g_signal_connect(method, "retrieve-surrounding", G_CALLBACK(+[](GtkIMContext* method, MethodContext* self) {
                         gtk_im_context_set_surrounding(method, self->surrounding->c_str(),
                                                        static_cast<int>(self->surrounding->size()), self->caret);
                         // True tells the method that its request was met, even if the stored text
                         // is empty.
                         return gboolean{true};
                     }),
                     self);
    g_signal_connect(method, "delete-surrounding",
                     G_CALLBACK(+[](GtkIMContext*, int offset, int characters, MethodContext* self) {
                         // The offset counts characters from the caret, so -2 with 2 characters
                         // removes the two before it.
                         g_signal_emit_by_name(self, "delete-surrounding", offset, static_cast<guint>(characters));
                         return gboolean{true};
                     }),
                     self);
    // The engine says what the field is for through the base's properties; the method hears it as for a toolkit field.
    g_signal_connect(self, "notify::input-purpose", G_CALLBACK(+[](MethodContext* self, GParamSpec*) {
                         g_object_set(self->method, "input-purpose",
                                      toolkit_purpose(webkit_input_method_context_get_input_purpose(&self->parent)),
                                      nullptr);
                     }),
                     nullptr);
    // Handlers on self's own signals need no disconnecting, as they go with the object.
    g_signal_connect(self, "notify::input-hints", G_CALLBACK(+[](MethodContext* self, GParamSpec*) {
                         g_object_set(self->method, "input-hints",
                                      toolkit_hints(webkit_input_method_context_get_input_hints(&self->parent)),
                                      nullptr);
                     }),
                     nullptr);
}

void finalize(GObject* object) {
    auto* self = G_TYPE_CHECK_INSTANCE_CAST(object, method_context_get_type(), MethodContext);
    // Comes before the unref: if something else still holds the method, its later signals would
    // reach freed memory.
    g_signal_handlers_disconnect_by_data(self->method, self);
    g_object_unref(self->method);
    delete self->surrounding;
    // Last, since the parent class finishes its own part here and self is not used afterwards.
    G_OBJECT_CLASS(method_context_parent_class)->finalize(object);
}

void method_context_class_init(MethodContextClass* type) {
    G_OBJECT_CLASS(type)->finalize = finalize;
    auto* context = WEBKIT_INPUT_METHOD_CONTEXT_CLASS(type);
    // Lambdas without captures convert to the plain function pointers of the class table, so each
    // finds its state through self_of.
    context->set_enable_preedit = [](WebKitInputMethodContext* context, gboolean enabled) {
        gtk_im_context_set_use_preedit(self_of(context)->method, enabled);
    };
    context->get_preedit = [](WebKitInputMethodContext* context, char** text, GList** underlines, guint* caret) {
        char* preedit = nullptr;
        PangoAttrList* attributes = nullptr;
        int at = 0;
        // Attributes are asked for only if the caller wants underlines, so there is no list to
        // release otherwise.
        gtk_im_context_get_preedit_string(self_of(context)->method, &preedit, underlines ? &attributes : nullptr, &at);
        if (underlines) {
            *underlines = nullptr;
            if (attributes) {
                // The method marks its runs in bytes; the engine counts characters.
                const auto characters = [&](int byte) {
                    // For the composition 你好, of three bytes a character, a run over bytes 3 to 6
                    // becomes characters 1 to 2.
                    return static_cast<guint>(g_utf8_pointer_to_offset(preedit, preedit + byte));
                };
                const auto length = static_cast<int>(strlen(preedit));
                auto* run = pango_attr_list_get_iterator(attributes);
                do {
                    const auto* underline = pango_attr_iterator_get(run, PANGO_ATTR_UNDERLINE);
                    // In a do-while loop, continue still evaluates the condition, so the iterator
                    // moves on past a run without an underline.
                    if (!underline || reinterpret_cast<const PangoAttrInt*>(underline)->value == PANGO_UNDERLINE_NONE)
                        continue;
                    int start = 0;
                    int end = 0;
                    pango_attr_iterator_range(run, &start, &end);
                    // Pango may end the last run at G_MAXINT, and counting characters that far
                    // would read beyond the string. With 6 bytes, a run from 0 becomes 0 to 6, and
                    // one that starts at 6 is skipped as empty.
                    end = std::min(end, length);
                    if (start >= end) continue;
                    // The mark goes into the list, which passes to the caller along with its
                    // elements.
                    auto* mark = webkit_input_method_underline_new(characters(start), characters(end));
                    if (const auto* colour = pango_attr_iterator_get(run, PANGO_ATTR_UNDERLINE_COLOR)) {
                        const auto& pango = reinterpret_cast<const PangoAttrColor*>(colour)->color;
                        // Pango's channels run to 65535 and GdkRGBA's to 1, so 32768 becomes about
                        // 0.5; the colour is always opaque.
                        const GdkRGBA rgba{pango.red / 65535.0, pango.green / 65535.0, pango.blue / 65535.0, 1.0};
                        webkit_input_method_underline_set_color(mark, &rgba);
                    }
                    *underlines = g_list_prepend(*underlines, mark);
                } while (pango_attr_iterator_next(run));
                pango_attr_iterator_destroy(run);
                pango_attr_list_unref(attributes);
                *underlines = g_list_reverse(*underlines);
            }
        }
        // The string goes to the caller, or is freed here if unwanted; either way only after the
        // underlines were counted on it.
        if (text)
            *text = preedit;
        else
            g_free(preedit);
        // The toolkit already gives this position in characters, so it needs no conversion.
        if (caret) *caret = static_cast<guint>(at);
    };
    context->filter_key_event = [](WebKitInputMethodContext* context, GdkEventKey* key) {
        auto* self = self_of(context);
        const auto taken = gtk_im_context_filter_keypress(self->method, key);
        // Called after the method has handled the key, so any commit or change it made at once has
        // already been emitted.
        if (self->shown) self->shown(*key, taken, self->data);
        return taken;
    };
    context->notify_focus_in = [](WebKitInputMethodContext* context) {
        gtk_im_context_focus_in(self_of(context)->method);
    };
    context->notify_focus_out = [](WebKitInputMethodContext* context) {
        gtk_im_context_focus_out(self_of(context)->method);
    };
    context->notify_cursor_area = [](WebKitInputMethodContext* context, int x, int y, int width, int height) {
        GdkRectangle area{x, y, width, height};
        gtk_im_context_set_cursor_location(self_of(context)->method, &area);
    };
    context->notify_surrounding = [](WebKitInputMethodContext* context, const char* text, guint length, guint caret,
                                     guint) {
        auto* self = self_of(context);
        // The engine may pass -1 for a text that ends with its nul.
        if (!text)
            self->surrounding->clear();
        else
            self->surrounding->assign(text, static_cast<int>(length) < 0 ? strlen(text) : length);
        // The caret comes as a byte index and is clamped to the text: 9 in a text of 5 bytes
        // becomes 5, and a null text gives 0.
        self->caret = static_cast<int>(std::min<size_t>(caret, self->surrounding->size()));
        // Told at once as well as stored, so a method that never asks still learns of the change.
        gtk_im_context_set_surrounding(self->method, self->surrounding->c_str(),
                                       static_cast<int>(self->surrounding->size()), self->caret);
    };
    context->reset = [](WebKitInputMethodContext* context) { gtk_im_context_reset(self_of(context)->method); };
}

/// The method places its candidates by the view's window, and gives keys back through it.
void follow_window(GtkWidget* view, MethodContext* self) {
    // Before the view is realized it has no window, so the method gets null until the realize
    // signal calls this again.
    gtk_im_context_set_client_window(self->method,
                                     gtk_widget_get_realized(view) ? gtk_widget_get_window(view) : nullptr);
}

}  // namespace

void give_view_input_method(WebKitWebView* view, KeyShown shown, void* data) {
    auto* self = static_cast<MethodContext*>(g_object_new(method_context_get_type(), nullptr));
    // Set before the view gets the context, so that no key is filtered without them.
    self->shown = shown;
    self->data = data;
    // Once the view has its window, and before the window goes.
    g_signal_connect_object(view, "realize", G_CALLBACK(follow_window), self, G_CONNECT_AFTER);
    // Both connections end when self is finalized, so a view that outlives this context doesn't
    // call into it.
    g_signal_connect_object(view, "unrealize", G_CALLBACK(+[](GtkWidget*, MethodContext* self) {
                                gtk_im_context_set_client_window(self->method, nullptr);
                            }),
                            self, GConnectFlags{});
    // A view that is realized already sends no further realize signal for its present window, so
    // the method is given that window here.
    follow_window(GTK_WIDGET(view), self);
    webkit_web_view_set_input_method_context(view, &self->parent);
    // Drops the reference from g_object_new and leaves the view's own to keep the context alive.
    g_object_unref(self);
}

}  // namespace tavik::platform
