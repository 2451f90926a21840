#pragma once

#include <webkit2/webkit2.h>

namespace tavik::platform {

/// Keeps what a person types and clicks into a view in the order it came, whatever the page costs per key: each key
/// and mouse event reaches the view only once the page has taken the one before it. The engine queues a view's keys
/// and its mouse events apart, each behind the page, so that a click could overtake keys a busy page had not taken
/// yet, and they landed in the field clicked next. For the main loop alone; it lives as long as the view.
/// What an input method makes of the keys belongs to that order too: the words it hands the page, and a key it gives
/// back unhandled, come in the place of the key typed. Keys and clicks that wait behind a page that hangs are bounded:
/// past 1024 events, new presses are refused until the page takes what waits.
void keep_input_in_order(WebKitWebView* view);

/// Before the toolkit starts: has an input method answer each key while the view handles it, so that what it answers
/// can keep the key's place.
void take_input_methods_in_order();

}  // namespace tavik::platform
