// A mail server's responses, read as the session reads them: lines, literals, then the parse.
#include "fuzz.h"
#include "mail/imap/response.h"

namespace tavik::fuzzing {
namespace {

// Serves the input as a server's byte stream: a successful read takes its bytes off the front of
// rest_, a failed one leaves rest_ as it was.
class Lines final : public mail::imap::ByteSource {
public:
    explicit Lines(std::string_view bytes) : rest_(bytes) {}

    Result<std::string> read_line(size_t max_bytes) override {
        const auto end = rest_.find("\r\n");
        if (end == std::string_view::npos) return custom_error("cut");
        if (end > max_bytes) return custom_error("too long");
        std::string line(rest_.substr(0, end));
        // Drops the CRLF too: for "a\r\nb", end is 1, the line is "a" and "b" remains.
        rest_.remove_prefix(end + 2);
        return line;
    }
    Result<std::string> read_exactly(size_t count) override {
        if (count > rest_.size()) return custom_error("cut");
        std::string bytes(rest_.substr(0, count));
        rest_.remove_prefix(count);
        return bytes;
    }
    bool empty() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

}  // namespace

// The parser first gets the raw input, including bytes that the reads below would refuse.
void fuzz(std::string_view input) {
    (void)mail::imap::parse_response(input);
    Lines source(input);
    const mail::imap::ResponseLimits limits{.line_bytes = 4096, .literal_bytes = 1 << 16};
    while (!source.empty()) {
        const auto bytes = mail::imap::read_response_bytes(source, limits);
        // A failed read consumes nothing, so going on could meet the same unfinished tail forever.
        if (!bytes) break;
        (void)mail::imap::parse_response(*bytes);
    }
}

}  // namespace tavik::fuzzing
