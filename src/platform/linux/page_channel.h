#pragma once

// What the page extension, inside the engine's page processes, and the views agree on: the names of the messages
// by which a tab page's scripts are heard, and how long one may be. It holds nothing else, for the extension links
// nothing of ours.
#include <cstddef>

namespace tavik::platform::page_channel {

/// What a page's script handed `tavikPage.postMessage`, as JSON.
inline constexpr const char* page_message = "page-message";
/// What the capture world said, with the frame that spoke.
inline constexpr const char* capture_message = "capture-message";
/// The page process's id in its own namespace.
inline constexpr const char* page_process = "page-process";
/// The world of the program's scripts that read a page; `reading_world` in tab_pages.h.
inline constexpr const char* reading_world = "tavik_reading";

/// Far above what any script of ours says: a longer message is not ours, and is dropped before it is parsed, on
/// either side, since a page process may be the page's.
inline constexpr size_t message_limit = 64 * 1024;

inline bool within_limit(size_t bytes) {
    return bytes <= message_limit;
}

}  // namespace tavik::platform::page_channel
