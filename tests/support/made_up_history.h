#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace tavik::test {

/// One visit of a made-up but varied history: a few sites visited often, most once, as a browser's history is, over
/// 80 days, no two visits at the same second.
struct MadeUpVisit {
    std::string url;
    std::string title;
    int64_t visit_count = 0;
    int64_t last_visit = 0;
};

inline MadeUpVisit made_up_visit(int i, int64_t now) {
    constexpr std::string_view words[] = {"news",  "mail",   "docs",   "shop",  "video", "maps",  "cloud", "forum",
                                          "wiki",  "bank",   "travel", "music", "games", "sport", "photo", "code",
                                          "learn", "health", "market", "radio", "book",  "food",  "film",  "home"};
    constexpr std::string_view endings[] = {".com", ".org", ".net", ".io", ".de", ".cn"};
    const auto host = fmt::format("{}{}{}{}", i % 7 == 0 ? "www." : "", words[i % 24], i / 24 % 900, endings[i % 6]);
    return {.url = fmt::format("https://{}/{}/{}?id={}", host, words[(i / 7) % 24], i, i * 31 % 1000),
            .title = fmt::format("{} {} page {}", words[(i / 3) % 24], words[(i / 5) % 24], i),
            .visit_count = i % 97 == 0 ? 200 : 1 + i % 5,
            .last_visit = now - (i % 80) * 86'400 - i};
}

}  // namespace tavik::test
