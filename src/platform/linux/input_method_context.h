#pragma once

#include <webkit2/webkit2.h>

namespace tavik::platform {

/// Told of each key that a view shows its input method, once shown: `taken` if the method kept it, to answer it now or
/// later, rather than leave it to the page at once.
using KeyShown = void (*)(const GdkEventKey& key, bool taken, void* data);

/// A view's input method as the engine's own: the toolkit's method of the desktop, with its composition, its commits,
/// the text around the caret, the caret's place on screen, the field's purpose and hints, and the composition's
/// underlines. Beside that, it tells `shown` of each key the view shows the method, which the view does only where
/// there is text to write: keys that no method was shown, or that it left at once, owe no answer from one. Set on
/// `view`, which holds it.
void give_view_input_method(WebKitWebView* view, KeyShown shown, void* data);

}  // namespace tavik::platform
