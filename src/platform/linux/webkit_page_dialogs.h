#pragma once

#include <webkit2/webkit2.h>

namespace tavik::platform {

/// The dialogs that a page opens, a file chooser for its file input, a colour chooser for its colour input and the
/// print dialog, are windows of ours: whoever ends one, the person, the page or another program that destroys it, the
/// page hears an answer, as cancelled unless the person chose, and its input opens a dialog again. On the main loop, as
/// each view is made.
void answer_page_dialogs(WebKitWebView* view);

}  // namespace tavik::platform
