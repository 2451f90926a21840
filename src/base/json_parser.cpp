/*
 * Parses JSON by recursive descent over one byte position, `at_`. `document` calls `value`, which
 * skips white space and hands over to `bare_value`; that chooses by the first byte and returns to
 * `value`, one level deeper, for elements and members. Failures travel up through `TRY` with their
 * place taken from `at_`, so a function has to leave `at_` right behind what it read. When a
 * `JsonSpan` is given, a tree of byte offsets is filled along the way.
 */
#include "base/json_parser.h"

#include <algorithm>
#include <unordered_map>

#include "base/encoding.h"
#include "base/text.h"

namespace tavik::detail {
namespace {

// Each level of nesting uses stack, which this bounds: the root is at depth 1, so 127 nested
// brackets pass and the 128th is refused.
constexpr int max_depth = 128;

/// Collects an object's entries. The library's own insertion searches all earlier keys, which a hostile text with
/// many keys would turn into minutes of work.
class ObjectBuilder {
public:
    explicit ObjectBuilder(RepeatedKeys repeated_keys) : repeated_keys_(repeated_keys) {}

    // Under `LastWins` a repeated key keeps its first place and takes the newer value:
    // `{"a":1,"b":2,"a":3}` ends with `a` as 3, before `b`. Under `Keep` both entries stay.
    void add(std::string key, Json value) {
        if (repeated_keys_ == RepeatedKeys::LastWins) {
            if (auto* earlier = find(key)) {
                *earlier = std::move(value);
                return;
            }
        }
        entries_.emplace_back(std::move(key), std::move(value));
        if (repeated_keys_ == RepeatedKeys::LastWins && (!places_.empty() || entries_.size() == indexed_from)) index();
    }

    // Moves the entries out in one go, past the library's search for each key; the builder is
    // spent afterwards.
    Json finish() {
        return Json::object_t(std::make_move_iterator(entries_.begin()), std::make_move_iterator(entries_.end()));
    }

private:
    /// Most objects are small, and a look along a few keys costs less than building an index.
    static constexpr size_t indexed_from = 16;

    Json* find(const std::string& key) {
        if (places_.empty()) {
            const auto found = std::ranges::find(entries_, key, &std::pair<std::string, Json>::first);
            return found == entries_.end() ? nullptr : &found->second;
        }
        const auto found = places_.find(key);
        return found == places_.end() ? nullptr : &entries_[found->second].second;
    }

    // Runs right after an entry was appended: the 16th brings all entries so far into the map,
    // later ones only themselves.
    void index() {
        if (places_.empty()) {
            for (size_t i = 0; i < entries_.size(); ++i) places_.try_emplace(entries_[i].first, i);
        } else {
            places_.try_emplace(entries_.back().first, entries_.size() - 1);
        }
    }

    RepeatedKeys repeated_keys_;
    std::vector<std::pair<std::string, Json>> entries_;
    // Positions in `entries_` and not pointers, since the vector moves its entries as it grows.
    std::unordered_map<std::string, size_t> places_;
};

class Parser {
public:
    Parser(std::string_view text, RepeatedKeys repeated_keys) : text_(text), repeated_keys_(repeated_keys) {}

    Result<Json> document(JsonSpan* span) {
        auto root = TRY(value(1, span));
        if (skip_space()) return error_at_next("trailing characters");
        return root;
    }

private:
    Failure error_here(std::string_view what) const { return json_error_at(what, text_, at_); }
    // Counts the offending byte, which has not been taken yet, as read, so that the column points
    // at it; `error_here` is for a byte already taken or the end of the text.
    Failure error_at_next(std::string_view what) const { return json_error_at(what, text_, at_ + 1); }
    Failure cut_short(std::string_view inside) const { return error_here(fmt::format("EOF while parsing {}", inside)); }

    bool at_end() const { return at_ == text_.size(); }

    /// Whether anything follows the white space.
    bool skip_space() {
        // `min` turns "nothing found" into the end of the text, which `at_end` relies on.
        at_ = std::min(text_.find_first_not_of(" \t\r\n", at_), text_.size());
        return !at_end();
    }

    bool take(char c) {
        if (at_end() || text_[at_] != c) return false;
        ++at_;
        return true;
    }

    Result<Json> value(int depth, JsonSpan* span) {
        if (!skip_space()) return cut_short("a value");
        if (span) span->begin = at_;
        auto parsed = bare_value(depth, span);
        if (span) span->end = at_;
        return parsed;
    }

    Result<Json> bare_value(int depth, JsonSpan* span) {
        // `value` has made sure that a byte is left to read here.
        const char first = text_[at_];
        if ((first == '[' || first == '{') && depth >= max_depth) return error_at_next("recursion limit exceeded");
        if (take('[')) return array(depth, span);
        if (take('{')) return object(depth, span);
        if (take('"')) return Json(TRY(string()));
        if (first == 'n') return literal("null", nullptr);
        if (first == 't') return literal("true", true);
        if (first == 'f') return literal("false", false);
        if (first == '-' || is_ascii_digit(first)) return number();
        return error_at_next("expected value");
    }

    Result<Json> literal(std::string_view word, Json meaning) {
        // What follows the word is not looked at: `nullx` reads as null, and whoever reads on then
        // refuses the `x`.
        for (const char c : word) {
            if (at_end()) return cut_short("a value");
            if (!take(c)) return error_at_next("expected ident");
        }
        return meaning;
    }

    /// Steps to the next element of an array or object; false at the closing bracket.
    Result<bool> next_element(bool first, char close, std::string_view inside) {
        if (!skip_space()) return cut_short(inside);
        if (take(close)) return false;
        if (first) return true;
        if (!take(',')) return error_at_next(fmt::format("expected `,` or `{}`", close));
        if (!skip_space()) return cut_short("a value");
        // The bracket is looked at but not taken, so `[1,]` gets this message and not one about a
        // missing value.
        if (text_[at_] == close) return error_at_next("trailing comma");
        return true;
    }

    Result<Json> array(int depth, JsonSpan* span) {
        Json::array_t items;
        while (TRY(next_element(items.empty(), ']', "a list"))) {
            // The pointer to the child's span is used only while this element is read; the next
            // `emplace_back` may move the spans.
            items.push_back(TRY(value(depth + 1, span ? &span->children.emplace_back() : nullptr)));
        }
        return Json(std::move(items));
    }

    Result<Json> object(int depth, JsonSpan* span) {
        ObjectBuilder builder(repeated_keys_);
        for (bool first = true; TRY(next_element(first, '}', "an object")); first = false) {
            if (!take('"')) return error_at_next("key must be a string");
            auto key = TRY(string());
            // Every member written gets a span, even a repeated key whose entry `LastWins` merges,
            // so the spans then outnumber the entries.
            auto* child = span ? &span->children.emplace_back(JsonSpan{.key_end = at_}) : nullptr;
            if (!skip_space()) return cut_short("an object");
            if (!take(':')) return error_at_next("expected `:`");
            auto content = TRY(value(depth + 1, child));
            builder.add(std::move(key), std::move(content));
        }
        return builder.finish();
    }

    Result<std::string> string() {
        std::string content;
        while (!take('"')) {
            if (at_end()) return cut_short("a string");
            const char c = text_[at_++];
            if (c == '\\') {
                append_utf8(content, TRY(escape()));
            } else if (static_cast<unsigned char>(c) < 0x20) {
                return error_here("control character (\\u0000-\\u001F) found while parsing a string");
            } else {
                content += c;
            }
        }
        // Checked once the string is complete, because a character of several bytes is copied byte
        // by byte.
        if (!is_utf8(content)) return error_here("invalid unicode code point");
        return content;
    }

    Result<char32_t> escape() {
        constexpr std::string_view letters = "\"\\/bfnrt";
        constexpr std::string_view meanings = "\"\\/\b\f\n\r\t";
        if (at_end()) return cut_short("a string");
        if (take('u')) return unicode_escape();
        // The two strings run in parallel: the place of the letter in one is the place of its
        // meaning in the other.
        const auto known = letters.find(text_[at_++]);
        if (known == std::string_view::npos) return error_here("invalid escape");
        return meanings[known];
    }

    Result<char32_t> unicode_escape() {
        const auto unit = TRY(code_unit());
        if (unit < 0xD800 || unit > 0xDFFF) return unit;
        if (unit >= 0xDC00) return error_here("lone leading surrogate in hex escape");
        if (!take('\\') || !take('u')) return error_at_next("unexpected end of hex escape");
        const auto low = TRY(code_unit());
        if (low < 0xDC00 || low > 0xDFFF) return error_here("lone leading surrogate in hex escape");
        return 0x10000 + ((unit - 0xD800) << 10 | (low - 0xDC00));
    }

    Result<char32_t> code_unit() {
        char32_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) return cut_short("a string");
            const auto digit = hex_digit_value(text_[at_++]);
            if (!digit) return error_here("invalid escape");
            unit = unit << 4 | *digit;
        }
        return unit;
    }

    bool at_digit() const { return !at_end() && is_ascii_digit(text_[at_]); }

    Status digits() {
        if (at_end()) return cut_short("a value");
        if (!at_digit()) return error_at_next("invalid number");
        while (at_digit()) ++at_;
        return {};
    }

    Result<Json> number() {
        const auto begin = at_;
        take('-');
        // A leading zero stands alone, so `01` is refused by the check that follows.
        if (!take('0')) TRY(digits());
        if (at_digit()) return error_at_next("invalid number");
        if (take('.')) TRY(digits());
        if (take('e') || take('E')) {
            if (!take('+')) take('-');
            TRY(digits());
        }
        const auto written = text_.substr(begin, at_ - begin);
        if (const auto whole = parse_number<uint64_t>(written)) return Json(*whole);
        // `-0` is passed on to the double, which can keep its sign.
        if (const auto whole = parse_number<int64_t>(written); whole && *whole != 0) return Json(*whole);
        if (const auto real = parse_number<double>(written)) return Json(*real);
        // A number too small for a double, such as `1e-400`, becomes zero, while one too large,
        // such as `1e400`, is an error.
        if (contains(written, "e-") || contains(written, "E-")) return Json(0.0);
        return error_here("number out of range");
    }

    std::string_view text_;
    RepeatedKeys repeated_keys_;
    size_t at_ = 0;
};

}  // namespace

Result<Json> parse_json(std::string_view text, RepeatedKeys repeated_keys, JsonSpan* span) {
    return Parser(text, repeated_keys).document(span);
}

Failure json_error_at(std::string_view what, std::string_view text, size_t offset) {
    const auto read = text.substr(0, offset);
    const auto line_start = read.rfind('\n') + 1;
    return json_error("{} at line {} column {}", what, std::ranges::count(read, '\n') + 1, read.size() - line_start);
}

}  // namespace tavik::detail
