#pragma once

// What the page extension, inside the engine's page processes, and the views agree on: the names of the messages
// by which a tab page's scripts are heard, and how long one may be. It holds nothing else, for the extension links
// nothing of ours.
#include <cstddef>

namespace tavik::platform::page_channel {

/// What a script of the page's own world handed `tavikPage.postMessage`, as JSON.
inline constexpr const char* page_message = "page-message";
/// The same from the program's world, whose `tavikPage` the page's scripts can't reach.
inline constexpr const char* program_message = "program-message";
/// What the capture world said, with the frame that spoke.
inline constexpr const char* capture_message = "capture-message";
/// The page process's id in its own namespace.
inline constexpr const char* page_process = "page-process";
/// The engine's names of the program's worlds (`ScriptWorld` in tab_pages.h).
inline constexpr const char* program_world = "tavik_program";
inline constexpr const char* capture_world = "tavik_capture";

/// Far above what any script of ours says: a longer message is not ours, and is dropped before it is parsed, on
/// either side, since a page process may be the page's.
inline constexpr size_t message_limit = 64 * 1024;

inline bool within_limit(size_t bytes) {
    return bytes <= message_limit;
}

}  // namespace tavik::platform::page_channel
