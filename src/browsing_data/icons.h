#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/image_type.h"
#include "platform/tab_pages.h"

// Site icons are kept per host: these are the rules that turn an address into that key and image bytes into
// something a page or a bookmark file can show.
namespace tavik::browsing_data {

/// Image bytes outside 1 to 64 KiB are never stored or shown.
inline constexpr size_t largest_icon_bytes = platform::page_icon_bytes;

/// The lower-case host of an http or https address (or of a bare host name) without "www." and trailing dots.
std::optional<std::string> url_icon_host(std::string_view address);

/// A `data:` address of usable image bytes.
std::optional<std::string> favicon_data_url(std::string_view bytes);

bool usable_icon(std::string_view bytes);

/// The key under which an icon also serves the rest of the host's site, when that differs from the host.
std::optional<std::string> favicon_host_key(std::string_view host);

/// The map's value for the address's host, or for the nearest parent domain of two labels or more.
template <class Map>
const typename Map::mapped_type* icon_for_url(const Map& icons, std::string_view address) {
    auto key = url_icon_host(address);
    if (!key) return nullptr;
    std::string_view rest = *key;
    while (true) {
        if (auto found = icons.find(std::string(rest)); found != icons.end()) return &found->second;
        const auto dot = rest.find('.');
        if (dot == std::string_view::npos) return nullptr;
        rest.remove_prefix(dot + 1);
        if (rest.find('.') == std::string_view::npos) return nullptr;
    }
}

}  // namespace tavik::browsing_data
