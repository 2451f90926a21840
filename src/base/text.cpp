#include "base/text.h"

#include <fmt/format.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>

namespace tavik {
namespace {

constexpr auto npos = std::string_view::npos;
constexpr char32_t replacement_character = 0xFFFD;

/// Takes the first char off a text that is not empty; negative for bytes that are not UTF-8.
UChar32 pop_char(std::string_view& text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto available = static_cast<int32_t>(std::min<size_t>(text.size(), U8_MAX_LENGTH));
    int32_t used = 0;
    UChar32 c = 0;
    U8_NEXT(bytes, used, available, c);
    text.remove_prefix(used);
    return c;
}

bool is_continuation(char byte) {
    return U8_IS_TRAIL(byte);
}

bool is_space(UChar32 c) {
    return c >= 0 && u_isUWhiteSpace(c);
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string_view trim(std::string_view text) {
    return trim_end(trim_start(text));
}

std::string_view trim_start(std::string_view text) {
    for (auto rest = text; !rest.empty() && is_space(pop_char(rest));) text = rest;
    return text;
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty()) {
        auto last = last_chars(text, 1);
        const auto length = last.size();
        if (!is_space(pop_char(last)) || !last.empty()) break;
        text.remove_suffix(length);
    }
    return text;
}

bool is_white_space(char32_t c) {
    return is_space(static_cast<UChar32>(c));
}

bool is_blank(std::string_view text) {
    return trim_start(text).empty();
}

std::optional<std::string> non_blank(std::optional<std::string_view> text) {
    if (!text || is_blank(*text)) return std::nullopt;
    return std::string(trim(*text));
}

std::string_view strip(std::string_view text, std::string_view characters) {
    return strip_end(strip_start(text, characters), characters);
}

std::string_view strip_start(std::string_view text, std::string_view characters) {
    return text.substr(std::min(text.find_first_not_of(characters), text.size()));
}

std::string_view strip_end(std::string_view text, std::string_view characters) {
    return text.substr(0, text.find_last_not_of(characters) + 1);
}

std::optional<std::string_view> strip_prefix(std::string_view text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return std::nullopt;
    return text.substr(prefix.size());
}

std::optional<std::string_view> strip_suffix(std::string_view text, std::string_view suffix) {
    if (!text.ends_with(suffix)) return std::nullopt;
    return text.substr(0, text.size() - suffix.size());
}

std::string to_lower(std::string_view text) {
    std::string mapped;
    icu::StringByteSink<std::string> sink(&mapped);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, text, sink, nullptr, status);
    return mapped;
}

std::string to_upper(std::string_view text) {
    std::string mapped;
    icu::StringByteSink<std::string> sink(&mapped);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToUpper("", 0, text, sink, nullptr, status);
    return mapped;
}

std::string ascii_lower(std::string_view text) {
    std::string mapped(text);
    std::ranges::transform(mapped, mapped.begin(), lower);
    return mapped;
}

std::string ascii_upper(std::string_view text) {
    std::string mapped(text);
    std::ranges::transform(mapped, mapped.begin(), upper);
    return mapped;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, {}, lower, lower);
}

bool made_of_alnum(std::string_view text, std::string_view extra) {
    return !text.empty() && std::ranges::all_of(text, [&](char c) { return is_ascii_alnum(c) || contains(extra, c); });
}

bool is_http_token(std::string_view text) {
    return made_of_alnum(text, "!#$%&'*+-.^_`|~");
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    while (auto sides = separator.empty() ? std::nullopt : split_once(text, separator)) {
        parts.push_back(sides->first);
        text = sides->second;
    }
    parts.push_back(text);
    return parts;
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
    std::vector<std::string_view> words;
    while (!(text = trim_start(text)).empty()) {
        size_t length = 0;
        for (auto rest = text; !rest.empty() && !is_space(pop_char(rest));) length = text.size() - rest.size();
        words.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return words;
}

std::optional<std::pair<std::string_view, std::string_view>> split_once(std::string_view text,
                                                                        std::string_view separator) {
    const auto at = text.find(separator);
    if (at == npos) return std::nullopt;
    return std::pair(text.substr(0, at), text.substr(at + separator.size()));
}

std::optional<std::pair<std::string_view, std::string_view>> rsplit_once(std::string_view text,
                                                                         std::string_view separator) {
    const auto at = text.rfind(separator);
    if (at == npos) return std::nullopt;
    return std::pair(text.substr(0, at), text.substr(at + separator.size()));
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (auto sides = split_once(text, "\n")) {
        lines.push_back(strip_suffix(sides->first, "\r").value_or(sides->first));
        text = sides->second;
    }
    if (!text.empty()) lines.push_back(text);
    return lines;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    return join(split(text, from), to);
}

size_t valid_utf8_length(std::string_view bytes) {
    // Most of a text is ASCII, which needs no decoding: it is skipped a word at a time after every other character
    // too, so that a large body with a few of them is read as fast as one with none.
    size_t length = 0;
    constexpr uint64_t high_bits = 0x8080808080808080;
    while (true) {
        for (uint64_t word = 0; length + sizeof word <= bytes.size(); length += sizeof word) {
            std::memcpy(&word, bytes.data() + length, sizeof word);
            if (word & high_bits) break;
        }
        while (length < bytes.size() && static_cast<unsigned char>(bytes[length]) < 0x80) ++length;
        if (length == bytes.size()) return length;
        auto rest = bytes.substr(length);
        if (pop_char(rest) < 0) return length;
        length = bytes.size() - rest.size();
    }
}

bool is_utf8(std::string_view bytes) {
    return valid_utf8_length(bytes) == bytes.size();
}

std::string to_utf8_lossy(std::string_view bytes) {
    std::string text;
    while (true) {
        const auto valid = valid_utf8_length(bytes);
        text.append(bytes.substr(0, valid));
        bytes.remove_prefix(valid);
        if (bytes.empty()) return text;
        pop_char(bytes);
        append_utf8(text, replacement_character);
    }
}

std::u32string to_code_points(std::string_view text) {
    std::u32string code_points;
    while (!text.empty()) {
        const auto c = pop_char(text);
        code_points.push_back(c < 0 ? replacement_character : static_cast<char32_t>(c));
    }
    return code_points;
}

void append_utf8(std::string& text, char32_t code_point) {
    uint8_t bytes[U8_MAX_LENGTH];
    size_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, code_point);
    text.append(bytes, bytes + length);
}

size_t char_count(std::string_view text) {
    return text.size() - std::ranges::count_if(text, is_continuation);
}

std::string_view first_chars(std::string_view text, size_t count) {
    auto rest = text;
    for (; count > 0 && !rest.empty(); --count) pop_char(rest);
    return text.substr(0, text.size() - rest.size());
}

std::string_view last_chars(std::string_view text, size_t count) {
    auto start = text.size();
    while (count > 0 && start > 0) {
        if (!is_continuation(text[--start])) --count;
    }
    return text.substr(start);
}

std::string_view first_bytes(std::string_view text, size_t limit) {
    while (limit > 0 && limit < text.size() && is_continuation(text[limit])) --limit;
    return text.substr(0, limit);
}

std::string_view last_bytes(std::string_view text, size_t limit) {
    if (limit >= text.size()) return text;
    auto start = text.size() - limit;
    while (start < text.size() && is_continuation(text[start])) ++start;
    return text.substr(start);
}

std::string ellipsize(std::string_view text, size_t count, std::string_view mark) {
    const auto kept = first_chars(text, count);
    return fmt::format("{}{}", kept, kept.size() < text.size() ? mark : "");
}

std::string debug_quoted(std::string_view text) {
    constexpr std::u32string_view escaped{U"\"\\\n\r\t\0", 6};
    constexpr std::string_view letters = "\"\\nrt0";
    std::string quoted = "\"";
    for (const char32_t c : to_code_points(text)) {
        if (const auto at = escaped.find(c); at != npos) {
            quoted += {'\\', letters[at]};
        } else if (u_iscntrl(static_cast<UChar32>(c))) {
            quoted += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        } else {
            append_utf8(quoted, c);
        }
    }
    return quoted + '"';
}

std::string xml_escape(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

}  // namespace tavik
