#pragma once

#include <webkit2/webkit2.h>

namespace tavik::platform {

/// Keeps what a person types and clicks into a view in the order it came, whatever the page costs per key: each key
/// and mouse event reaches the view only once the page has taken the one before it. The engine queues a view's keys
/// and its mouse events apart, each behind the page, so that a click could overtake keys a busy page had not taken
/// yet, and they landed in the field clicked next. For the main loop alone; it lives as long as the view.
void keep_input_in_order(WebKitWebView* view);

}  // namespace tavik::platform
