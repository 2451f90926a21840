// Typed text and page addresses become the keys of history hosts and icons, and the address bar's corrections.
#include "base/image_type.h"
#include "base/text.h"
#include "browsing_data/history_queries.h"
#include "browsing_data/icons.h"
#include "fuzz.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    if (auto host = browsing_data::url_icon_host(input)) {
        // One leading "www." goes, so "www.www.a" keeps the second.
        if (host->empty() || host->ends_with('.') || ascii_lower(*host) != *host) __builtin_trap();
        (void)browsing_data::favicon_host_key(*host);
    }
    const auto key = browsing_data::history_host_key(input);
    if (key.ends_with('.') || contains(key, '/')) __builtin_trap();
    (void)sniff_image_mime(input);
    if (auto address = browsing_data::favicon_data_url(input); address && !address->starts_with("data:image/"))
        __builtin_trap();
    const auto half = input.substr(0, input.size() / 2);
    const auto rest = input.substr(input.size() / 2);
    if (auto distance = browsing_data::edit_distance_within(half, rest, 2)) {
        if (*distance > 2 || (*distance == 0) != (half == rest)) __builtin_trap();
    }
}

}  // namespace tavik::fuzzing
