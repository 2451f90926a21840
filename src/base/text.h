#pragma once

#include <charconv>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Texts are UTF-8, and a "char" below is a code point. Views point into the argument.
namespace tavik {

/// These cut Unicode white space.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
bool is_blank(std::string_view text);
/// Unicode's White_Space property.
bool is_white_space(char32_t c);
/// The trimmed text, unless it is absent or blank.
std::optional<std::string> non_blank(std::optional<std::string_view> text);

/// These cut any of the ASCII `characters`.
std::string_view strip(std::string_view text, std::string_view characters);
std::string_view strip_start(std::string_view text, std::string_view characters);
std::string_view strip_end(std::string_view text, std::string_view characters);

/// The rest of the text, if it has the prefix or suffix.
std::optional<std::string_view> strip_prefix(std::string_view text, std::string_view prefix);
std::optional<std::string_view> strip_suffix(std::string_view text, std::string_view suffix);

std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

constexpr bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_alnum(char c) {
    return is_ascii_digit(c) || is_ascii_alpha(c);
}

constexpr bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}
constexpr bool contains(std::string_view text, char c) {
    return text.find(c) != std::string_view::npos;
}

/// Whether a list or set holds the value.
template <class Range, class Value>
constexpr bool is_one_of(const Value& value, const Range& range) {
    for (const auto& element : range) {
        if (element == value) return true;
    }
    return false;
}
constexpr bool is_one_of(std::string_view text, std::initializer_list<std::string_view> choices) {
    return is_one_of(text, std::span(choices));
}

/// Not empty, and every char an ASCII letter, a digit or one of `extra`.
bool made_of_alnum(std::string_view text, std::string_view extra);
/// An HTTP method or header name.
bool is_http_token(std::string_view text);

std::vector<std::string_view> split(std::string_view text, std::string_view separator);
std::vector<std::string_view> split_whitespace(std::string_view text);
/// The two sides of the first, or the last, separator.
std::optional<std::pair<std::string_view, std::string_view>> split_once(std::string_view text,
                                                                        std::string_view separator);
std::optional<std::pair<std::string_view, std::string_view>> rsplit_once(std::string_view text,
                                                                         std::string_view separator);
/// Lines without their "\n" or "\r\n"; a final line end starts no further line.
std::vector<std::string_view> split_lines(std::string_view text);

template <class Range>
std::string join(const Range& parts, std::string_view separator) {
    std::string joined;
    std::string_view between;
    for (const auto& part : parts) joined.append(std::exchange(between, separator)).append(part);
    return joined;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

/// The length of the longest prefix that is valid UTF-8.
size_t valid_utf8_length(std::string_view bytes);
bool is_utf8(std::string_view bytes);
/// The bytes with U+FFFD in place of what is not UTF-8.
std::string to_utf8_lossy(std::string_view bytes);
std::u32string to_code_points(std::string_view text);
void append_utf8(std::string& text, char32_t code_point);

size_t char_count(std::string_view text);
std::string_view first_chars(std::string_view text, size_t count);
std::string_view last_chars(std::string_view text, size_t count);
/// At most `limit` bytes, never cutting a char in two.
std::string_view first_bytes(std::string_view text, size_t limit);
std::string_view last_bytes(std::string_view text, size_t limit);
/// The first `count` chars, followed by `mark` if there were more.
std::string ellipsize(std::string_view text, size_t count, std::string_view mark = "…");

/// The text in double quotes with backslash escapes, as error messages show it.
std::string debug_quoted(std::string_view text);

/// For text inside XML or HTML, in an element or a quoted attribute: "&" first, so that nothing is escaped twice.
std::string xml_escape(std::string_view text);

/// The whole text as a decimal number that fits `T`; a leading "+" is allowed, white space is not.
template <class T>
std::optional<T> parse_number(std::string_view text) {
    if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace tavik
