#include "mcp/clients/json5.h"

#include <cmath>

#include "base/encoding.h"
#include "base/json_parser.h"
#include "base/text.h"

namespace tavik::mcp {
namespace {

constexpr int max_depth = 128;
constexpr std::string_view byte_order_mark = "\uFEFF";

std::optional<Json> read_number(std::string_view word) {
    auto digits = word.substr(word.starts_with('+') || word.starts_with('-') ? 1 : 0);
    if (digits == "Infinity" || digits == "NaN") return Json();
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
        if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return hex_digit_value(c).has_value(); })) {
            return std::nullopt;
        }
    } else if (digits.empty() || !(is_ascii_digit(digits[0]) || digits[0] == '.')) {
        return std::nullopt;
    }
    if (const auto whole = parse_number<int64_t>(word)) return Json(*whole);

    const std::string terminated(word);
    char* end = nullptr;
    static const locale_t plain = newlocale(LC_ALL_MASK, "C", nullptr);
    const double number = strtod_l(terminated.c_str(), &end, plain);
    if (*end != '\0') return std::nullopt;
    return std::isfinite(number) ? Json(number) : Json();
}

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    Result<Json5> read_document() {
        Json5 document;
        take(byte_order_mark);
        TRY(skip_blank());
        document.value = TRY(read_value(document.span, 0));
        TRY(skip_blank());
        if (!rest().empty()) return refuse("trailing characters");
        return document;
    }

private:
    std::string_view rest() const { return text_.substr(at_); }
    Failure refuse(std::string_view what) const { return detail::json_error_at(what, text_, at_); }

    bool take(std::string_view token) {
        if (!rest().starts_with(token)) return false;
        at_ += token.size();
        return true;
    }

    Status skip_blank() {
        while (true) {
            at_ = text_.size() - trim_start(rest()).size();
            if (take("//")) {
                at_ = std::min(text_.find_first_of("\r\n", at_), text_.size());
            } else if (take("/*")) {
                const auto end = text_.find("*/", at_);
                if (end == std::string_view::npos) return refuse("unterminated comment");
                at_ = end + 2;
            } else {
                return {};
            }
        }
    }

    bool at_quote() const { return rest().starts_with('"') || rest().starts_with('\''); }

    /// A key without quotes, a number, or one of the three keywords.
    std::string_view read_word(std::string_view punctuation) {
        const auto begin = at_;
        const auto belongs = [&](char c) { return is_ascii_alnum(c) || (c & 0x80) || contains(punctuation, c); };
        while (at_ < text_.size() && belongs(text_[at_])) ++at_;
        return trim_end(text_.substr(begin, at_ - begin));
    }

    Result<Json> read_value(Json5Span& span, int depth) {
        if (depth > max_depth) return refuse("recursion limit exceeded");
        span.begin = at_;
        Json value;
        if (take("{")) {
            value = TRY(read_items(Json::object(), "}", span, depth));
        } else if (take("[")) {
            value = TRY(read_items(Json::array(), "]", span, depth));
        } else {
            value = at_quote() ? Json(TRY(read_string())) : TRY(read_scalar());
        }
        span.end = at_;
        return value;
    }

    Result<Json> read_scalar() {
        const auto word = read_word("+-.");
        if (word == "null") return Json();
        if (word == "true" || word == "false") return Json(word == "true");
        if (auto number = read_number(word)) return std::move(*number);
        return refuse("expected value");
    }

    Result<Json> read_items(Json container, std::string_view closer, Json5Span& span, int depth) {
        while (true) {
            TRY(skip_blank());
            if (take(closer)) return container;
            if (!span.children.empty() && !span.children.back().comma) {
                return refuse(fmt::format("expected `,` or `{}`", closer));
            }
            auto& child = span.children.emplace_back();
            child.item_begin = at_;
            if (container.is_object()) {
                child.key = TRY(read_key());
                container[child.key] = TRY(read_value(child, depth + 1));
            } else {
                container.push_back(TRY(read_value(child, depth + 1)));
            }
            TRY(skip_blank());
            if (take(",")) child.comma = at_ - 1;
        }
    }

    Result<std::string> read_key() {
        const bool quoted = at_quote();
        auto key = quoted ? TRY(read_string()) : std::string(read_word("_$"));
        if (!quoted && (key.empty() || is_ascii_digit(key[0]))) return refuse("expected a key");
        TRY(skip_blank());
        if (!take(":")) return refuse("expected `:`");
        TRY(skip_blank());
        return key;
    }

    Result<std::string> read_string() {
        const char quote = text_[at_++];
        std::string value;
        while (at_ < text_.size() && !contains("\r\n", text_[at_])) {
            const char c = text_[at_++];
            if (c == quote) return value;
            if (c != '\\') {
                value += c;
            } else if (at_ < text_.size()) {
                TRY(read_escape(value));
            }
        }
        return refuse("unterminated string");
    }

    Status read_escape(std::string& value) {
        constexpr std::string_view letters = "bfnrtv0";
        constexpr std::string_view meanings{"\b\f\n\r\t\v\0", letters.size()};
        if (take("\r\n") || take("\n") || take("\r")) return {};
        if (take("x")) {
            append_utf8(value, TRY(read_hex(2)));
        } else if (take("u")) {
            append_utf8(value, TRY(read_utf16()));
        } else {
            const char c = text_[at_++];
            value += contains(letters, c) ? meanings[letters.find(c)] : c;
        }
        return {};
    }

    /// JavaScript programs do write halves of pairs, when they cut a text; such a file must still be read.
    Result<char32_t> read_utf16() {
        const auto unit = TRY(read_hex(4));
        if (unit < 0xD800 || unit > 0xDFFF) return unit;
        const auto after = at_;
        if (unit < 0xDC00 && take("\\u")) {
            const auto low = TRY(read_hex(4));
            if (low >= 0xDC00 && low <= 0xDFFF) return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        at_ = after;
        return U'\uFFFD';
    }

    Result<char32_t> read_hex(int digits) {
        char32_t number = 0;
        for (int i = 0; i < digits; ++i, ++at_) {
            const auto digit = at_ < text_.size() ? hex_digit_value(text_[at_]) : std::nullopt;
            if (!digit) return refuse("invalid escape");
            number = number * 16 + *digit;
        }
        return number;
    }

    const std::string_view text_;
    size_t at_ = 0;
};

}  // namespace

Result<Json5> parse_json5(std::string_view text) {
    return Reader(text).read_document();
}

}  // namespace tavik::mcp
