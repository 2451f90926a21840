/*
 * Reads IMAP responses from a byte source and parses them. read_response_bytes gathers one
 * response with the literals it announces, within the size limits; parse_response then splits it
 * into tag, condition or name, and data. Tokens is the cursor for this: its methods share one
 * position, so the order of calls decides what each of them sees. Malformed input ends in an
 * error, not in a partial response.
 */
#include "mail/imap/response.h"

#include "base/text.h"

namespace tavik::mail::imap {
namespace {

constexpr std::string_view crlf = "\r\n";

/// Names what is wrong and quotes nothing: the session quotes the server's words, with the secrets it knows masked.
auto refused(std::string_view why, std::string_view) {
    return custom_error("IMAP 服务器回应无法解析（{}）", why);
}

/// The size of the literal that ends the line, if it ends with one: "{12}" or the non-synchronising "{12+}".
std::optional<size_t> literal_size(std::string_view line) {
    if (line.empty() || line.back() != '}') return std::nullopt;
    const auto open = line.rfind('{');
    if (open == std::string_view::npos) return std::nullopt;
    // Leaves out both braces: "{12+}" has 5 bytes with the brace at 0, so 3 remain, "12+", and
    // then the plus goes.
    auto digits = line.substr(open + 1, line.size() - open - 2);
    if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
    return imap_number<size_t>(digits);
}

/// Reads values from the part of a response after its tag and name.
class Tokens {
public:
    // Holds only a view, so the bytes must outlive this object.
    explicit Tokens(std::string_view bytes) : bytes_(bytes) {}

    bool done() { return skip_spaces() >= bytes_.size(); }

    Result<std::vector<Value>> all() {
        std::vector<Value> values;
        while (!done()) values.push_back(TRY(value(0)));
        return values;
    }

    /// The next word, up to a space.
    std::string_view word() {
        skip_spaces();
        // Without a further space the word runs to the end of the bytes. An empty word means that
        // nothing was left.
        const auto end = std::min(bytes_.find(' ', at_), bytes_.size());
        const auto word = bytes_.substr(at_, end - at_);
        at_ = end;
        return word;
    }

    /// What is left after the spaces.
    std::string_view rest() {
        skip_spaces();
        return bytes_.substr(std::min(at_, bytes_.size()));
    }

    /// "[code text]" at the start of a status response's text, if there is one.
    Result<std::string> response_code() {
        skip_spaces();
        // The code is optional, so its absence is an empty string and not an error.
        if (at_ >= bytes_.size() || bytes_[at_] != '[') return std::string();
        const auto close = bytes_.find(']', at_);
        if (close == std::string_view::npos) return refused("响应码没有结束", bytes_);
        auto code = std::string(bytes_.substr(at_ + 1, close - at_ - 1));
        at_ = close + 1;
        return code;
    }

private:
    // Nested parentheses recurse through value() and list(); this bound keeps a server's answer
    // from using up the stack.
    static constexpr size_t max_depth = 64;

    size_t skip_spaces() {
        while (at_ < bytes_.size() && bytes_[at_] == ' ') ++at_;
        return at_;
    }

    // Needs a byte at the position once spaces are skipped, for it reads one without a check.
    // all() and list() both make sure of that before they call.
    Result<Value> value(size_t depth) {
        skip_spaces();
        const char first = bytes_[at_];
        if (first == '(') return list(depth);
        if (first == '"') return quoted();
        if (first == '{') return literal();
        // list() takes its own closing parenthesis, so one that turns up here was never opened.
        if (first == ')') return refused("多余的右括号", bytes_);
        // The bytes that would stop an atom at once are dealt with above, so at least one byte is
        // taken and the loop in all() moves on.
        auto text = atom();
        // Only the bare word is Nil; "NIL" in quotes has already come back as a String.
        if (ascii_upper(text) == "NIL") return Value{Value::Kind::Nil, {}, {}};
        return Value{Value::Kind::Atom, std::move(text), {}};
    }

    Result<Value> list(size_t depth) {
        // The outermost list has depth 0, so 64 levels pass and the 65th is refused.
        if (depth >= max_depth) return refused("括号嵌套过深", bytes_);
        ++at_;
        Value list{Value::Kind::List, {}, {}};
        while (skip_spaces() < bytes_.size() && bytes_[at_] != ')') list.items.push_back(TRY(value(depth + 1)));
        if (at_ >= bytes_.size()) return refused("括号没有闭合", bytes_);
        ++at_;
        return list;
    }

    Result<Value> quoted() {
        std::string text;
        for (++at_; at_ < bytes_.size(); ++at_) {
            const char c = bytes_[at_];
            if (c == '"') {
                ++at_;
                return Value{Value::Kind::String, std::move(text), {}};
            }
            // The byte after a backslash is taken as it stands, so an escaped quote doesn't end
            // the string.
            if (c == '\\' && at_ + 1 < bytes_.size()) ++at_;
            text += bytes_[at_];
        }
        return refused("引号没有闭合", bytes_);
    }

    Result<Value> literal() {
        const auto close = bytes_.find('}', at_);
        if (close == std::string_view::npos) return refused("字面量长度没有结束", bytes_);
        const auto size = literal_size(bytes_.substr(at_, close - at_ + 1));
        if (!size || bytes_.substr(close + 1, crlf.size()) != crlf) return refused("字面量长度无效", bytes_);
        // For "{5}\r\nhello" the brace closes at 2, the data starts at 5, and the position ends up
        // at 10. The data is copied by length, so quotes, parentheses and line breaks in it mean
        // nothing.
        const auto start = close + 1 + crlf.size();
        // Compares with the bytes that remain instead of adding to `start`, since a huge size
        // could make that sum wrap round.
        if (bytes_.size() - std::min(start, bytes_.size()) < *size) return refused("字面量不完整", bytes_);
        at_ = start + *size;
        return Value{Value::Kind::String, std::string(bytes_.substr(start, *size)), {}};
    }

    /// Up to a space or a parenthesis, but a section such as BODY[HEADER.FIELDS (FROM)] is one atom.
    std::string atom() {
        const auto start = at_;
        size_t brackets = 0;
        for (; at_ < bytes_.size(); ++at_) {
            const char c = bytes_[at_];
            if (c == '[') ++brackets;
            // A closing bracket without an opening one is ordinary text and must not take the
            // unsigned count below zero.
            if (c == ']' && brackets > 0) --brackets;
            if (brackets == 0 && (c == ' ' || c == '(' || c == ')' || c == '"' || c == '{')) break;
        }
        return std::string(bytes_.substr(start, at_ - start));
    }

    std::string_view bytes_;
    size_t at_ = 0;
};

std::optional<Condition> condition_of(std::string_view word) {
    const auto upper = ascii_upper(word);
    if (upper == "OK") return Condition::Ok;
    if (upper == "NO") return Condition::No;
    if (upper == "BAD") return Condition::Bad;
    if (upper == "BYE") return Condition::Bye;
    if (upper == "PREAUTH") return Condition::Preauth;
    return std::nullopt;
}

Status read_status(Tokens& tokens, Response& response, std::string_view bytes) {
    response.code = TRY(tokens.response_code());
    response.text = std::string(tokens.rest());
    // Literal sizes at a line's end have their CRLF put back by read_response_bytes, which is how
    // a carriage return gets into the text.
    if (response.text.find('\r') != std::string::npos) return refused("状态文本里有字面量", bytes);
    return {};
}

}  // namespace

bool Value::is_atom(std::string_view word) const {
    return kind == Kind::Atom && equals_ignoring_ascii_case(text, word);
}

Result<std::string> read_response_bytes(ByteSource& source, const ResponseLimits& limits) {
    std::string bytes = TRY(source.read_line(limits.line_bytes));
    for (auto size = literal_size(bytes); size; size = literal_size(bytes)) {
        // Tested before anything is read, so a server can't make us take in a huge literal just by
        // announcing it.
        if (*size > limits.literal_bytes) return refused("字面量过大", bytes);
        // The line came without its CRLF, and Tokens::literal() insists on one between size and
        // data.
        bytes += crlf;
        bytes += TRY(source.read_exactly(*size));
        const auto more = TRY(source.read_line(limits.line_bytes));
        // Many literals, each within its own limit, could still add up; this bounds the whole
        // response.
        if (bytes.size() + more.size() > limits.literal_bytes + limits.line_bytes) return refused("回应过长", bytes);
        bytes += more;
    }
    return bytes;
}

Result<Response> parse_response(std::string_view bytes) {
    Response response;
    // A continuation request has no tag, name or data, only text: "+ idling" gives "idling".
    if (bytes.starts_with("+")) {
        response.kind = Response::Kind::Continuation;
        response.text = std::string(trim(bytes.substr(1)));
        return response;
    }
    Tokens tokens(bytes);
    const auto tag = tokens.word();
    if (tag.empty()) return refused("空行", bytes);
    if (tag == "*") {
        response.kind = Response::Kind::Untagged;
    } else {
        response.kind = Response::Kind::Tagged;
        response.tag = std::string(tag);
    }

    const auto first = tokens.word();
    if (first.empty()) return refused("缺少回应名", bytes);
    // Conditions are settled before any values are read, because free text follows them: a lone
    // quote or parenthesis there would make tokens.all() fail.
    if (auto condition = condition_of(first)) {
        response.condition = condition;
        TRY(read_status(tokens, response, bytes));
        return response;
    }
    // A tagged response closes a command, so it has to say how the command went.
    if (response.kind == Response::Kind::Tagged) return refused("带标签的回应不是 OK/NO/BAD", bytes);

    // "* 12 FETCH (...)" gives number 12, name FETCH and one list as data; "* LIST ..." has no
    // number, and its first word is the name.
    if (auto number = imap_number<uint32_t>(first)) {
        response.number = number;
        // Put in upper case so that readers can compare names with a plain ==.
        response.name = ascii_upper(tokens.word());
        if (response.name.empty()) return refused("缺少回应名", bytes);
    } else {
        response.name = ascii_upper(first);
    }
    response.data = TRY(tokens.all());
    return response;
}

}  // namespace tavik::mail::imap
