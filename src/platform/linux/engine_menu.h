#pragma once

#include <webkit2/webkit2.h>

namespace tavik::platform {

/// Gives the engine's own items of a page's context menu the program's language, whatever the system's is, and
/// drops those that say they open a window where the browser opens a tab, for which our items stand first. Items
/// that show a state (a check mark) stay as the engine made them: remade, they would lose it.
void speak_engine_items(WebKitContextMenu* menu);

}  // namespace tavik::platform
