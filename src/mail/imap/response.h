#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/text.h"

// The server's side of IMAP, parsed from bytes alone so that it can be tested without a server.
namespace tavik::mail::imap {

/// A number as IMAP writes it: decimal digits only.
template <class T>
std::optional<T> imap_number(std::string_view text) {
    if (text.empty() || text.front() == '+') return std::nullopt;
    return parse_number<T>(text);
}

/// One value of a response: an atom (numbers and flags included), a quoted string or literal, NIL, or a list.
struct Value {
    enum class Kind { Atom, String, Nil, List };

    Kind kind = Kind::Nil;
    std::string text;
    std::vector<Value> items;

    bool is_atom(std::string_view word) const;
};

enum class Condition { Ok, No, Bad, Bye, Preauth };

struct Response {
    enum class Kind { Tagged, Untagged, Continuation };

    Kind kind = Kind::Untagged;
    std::string tag;  ///< Tagged only.

    /// Status responses: OK, NO, BAD, BYE or PREAUTH, with the response code's text (inside the brackets) and text.
    std::optional<Condition> condition;
    std::string code;
    std::string text;  ///< Also a continuation's text.

    /// Data responses: "* 12 FETCH (...)" has the number 12 and the name FETCH; "* LIST (...)" only the name.
    std::optional<uint32_t> number;
    std::string name;  ///< Upper case.
    std::vector<Value> data;
};

/// What a response may hold at most; past it the response is refused, not cut.
struct ResponseLimits {
    size_t line_bytes = 1 << 20;
    size_t literal_bytes = 64 << 20;
};

/// Where the bytes come from: a stream, or a string in tests.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    /// A line without its CRLF.
    virtual Result<std::string> read_line(size_t max_bytes) = 0;
    virtual Result<std::string> read_exactly(size_t count) = 0;
};

/// Reads one whole response: its lines, with each literal's bytes in place after its "{n}\r\n".
Result<std::string> read_response_bytes(ByteSource& source, const ResponseLimits& limits = {});

/// Parses one response as `read_response_bytes` gave it.
Result<Response> parse_response(std::string_view bytes);

}  // namespace tavik::mail::imap
