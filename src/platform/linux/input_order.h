#pragma once

#include <webkit2/webkit2.h>

namespace tavik::platform {

/// Keeps what a person types and clicks into the views of a window in the order it came, whatever a page costs per
/// key. The engine queues a view's keys and its mouse events apart, each behind the page, and an input method answers
/// keys later, from a connection of its own: a click could overtake keys that the page or the method had not taken
/// yet, and they landed in the field clicked next, or in none. So keys flow to the view as they come, and what moves
/// the focus waits: a press, until the view that took the keys before it has taken them and the method has answered
/// those it took that owe it an answer (until it has been silent for 2 s, so that a method that hangs holds little; a
/// method that answers while the view handles a key has answered it then). A key that writes owes one, which the method
/// gives by changing its composition once or by giving the key back; a modifier's release, which may switch the
/// method's mode, owes one only while the method composes; other releases and a modifier's press owe none, unless the
/// method is seen to answer releases too. The view's input method is one of ours, which tells the order which keys the
/// view showed the method: a key typed where there is no text to write owes no answer. A key waits
/// until the page has taken the click before it. One order serves all the views of a window, our pages and the
/// browser's tabs alike, since the focus moves between them. For the main loop alone. Behind a page that hangs at most
/// 1024 events wait; past that, new presses are refused with their releases until the page answers again.
void keep_input_in_order(WebKitWebView* view);

/// Before the toolkit starts: has keys reach the views before an input method takes them, so that their order can be
/// kept.
void take_input_methods_in_order();

/// Once the toolkit has started: the input method has read its settings, which then leave the environment, so that no
/// program we start inherits them.
void keep_input_method_settings_to_ourselves();

}  // namespace tavik::platform
