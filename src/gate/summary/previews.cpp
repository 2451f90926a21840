/*
 * Shortens texts, lists, paths and URLs for display in a prompt. For URLs, url_parts splits the
 * path and passes each segment through normalize_path_ids, so that addresses differing just in an
 * identifier come out equal and can be counted together. url_origin also accepts text that does
 * not parse and falls back to cutting the string.
 */
#include "gate/summary/previews.h"

#include "base/encoding.h"
#include "base/text.h"
#include "net/url.h"

namespace tavik::gate {
namespace {

constexpr std::string_view separators = "/\\";

// True for empty text, so callers check the length first.
bool is_hex(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return hex_digit_value(c).has_value(); });
}

bool is_uuid(std::string_view text) {
    constexpr size_t lengths[] = {8, 4, 4, 4, 12};
    // equal also compares the number of parts, so a text with four or six groups fails even if its
    // groups have fitting lengths.
    return std::ranges::equal(split(text, "-"), lengths, [](std::string_view part, size_t length) {
        return part.size() == length && is_hex(part);
    });
}

// Applies from 16 characters on. Hex digits suffice alone; otherwise letters and digits must both
// occur. "release-2024-notes" therefore counts as a token, while a long word without digits does
// not.
bool is_long_token(std::string_view text) {
    constexpr size_t longest_word = 15;
    if (text.size() <= longest_word) return false;
    const bool plain = made_of_alnum(text, "-_");
    return is_hex(text) ||
           (plain && std::ranges::any_of(text, is_ascii_digit) && std::ranges::any_of(text, is_ascii_alpha));
}

}  // namespace

std::string first_line_shortened(std::string_view text, size_t chars) {
    return ellipsize(trim(text.substr(0, text.find('\n'))), chars);
}

std::string join_list_preview(const Json& list, size_t max) {
    std::vector<std::string> texts;
    for (const auto& element : elements(list)) {
        // Blank and non-text elements are dropped before counting: "a", " ", "b", "c" with a max
        // of 2 gives a and b and a total of 3.
        if (auto text = non_blank(as_string(element))) texts.push_back(std::move(*text));
    }
    if (texts.size() <= max) return join(texts, "、");
    return fmt::format("{}… 等 {} 个", join(std::span(texts).first(max), "、"), texts.size());
}

std::string file_name_part(std::string_view path) {
    // Without a separator find_last_of returns npos, and adding 1 wraps to 0, which keeps the
    // whole text.
    const auto name = path.substr(path.find_last_of(separators) + 1);
    return std::string(name.empty() ? path : name);
}

std::string first_paths(const Json& paths, size_t count) {
    constexpr size_t path_chars = 120;
    std::vector<std::string> shown;
    for (const auto& element : elements(paths)) {
        // Elements that are not strings are skipped without using up the count.
        if (const auto path = as_string(element); path && shown.size() < count)
            shown.push_back(ellipsize(*path, path_chars));
    }
    return join(shown, "、");
}

std::string repo_dir_name(std::string_view path) {
    // Trailing separators go first, so "/work/app/" gives "app" and not the whole path.
    return file_name_part(strip_end(path, separators));
}

std::string url_origin(std::string_view text) {
    // What is shown must be where the request goes, however the text disguises it.
    if (const auto url = net::Url::parse(text); url && url->is_http()) return url->origin();
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return ellipsize(text, 80);
    // The search starts after "://", so its slashes are not taken for the end of the host. Without
    // a later slash the whole text is returned.
    return std::string(text.substr(0, text.find('/', scheme_end + 3)));
}

std::optional<UrlParts> url_parts(const net::Url& url) {
    if (!url.is_http()) return std::nullopt;
    // The leading slash yields an empty first segment, which join turns back into a slash:
    // "/users/42/" becomes "/users/{id}". The root path ends up empty and is restored below.
    auto segments = split(strip_end(url.path(), "/"), "/");
    std::ranges::transform(segments, segments.begin(), normalize_path_ids);
    const auto path = join(segments, "/");
    return UrlParts{url.origin(), path.empty() ? "/" : path};
}

// The result views either a literal or the caller's text, so that text must outlive it. Empty
// segments need the explicit check because all_of is true for them.
std::string_view normalize_path_ids(std::string_view segment) {
    const bool is_number = !segment.empty() && std::ranges::all_of(segment, is_ascii_digit);
    return is_number || is_uuid(segment) || is_long_token(segment) ? "{id}" : segment;
}

}  // namespace tavik::gate
