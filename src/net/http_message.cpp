/*
 * Checks, looks up and words the parts of HTTP messages, and serves a request body made of strings
 * and file stretches. The body is read by absolute position and keeps no cursor, so the transfer
 * that sends it tracks the offset and can start again at any point, for a resend or a redirect.
 * Its size is the sum of the pieces as they were measured when added, and reads are held to those
 * lengths.
 */
#include "net/http_message.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "base/masking.h"
#include "base/text.h"

namespace tavik::net {
namespace {

constexpr std::string_view status_lines[] = {
    "100 Continue",
    "101 Switching Protocols",
    "102 Processing",
    "103 Early Hints",
    "200 OK",
    "201 Created",
    "202 Accepted",
    "203 Non-Authoritative Information",
    "204 No Content",
    "205 Reset Content",
    "206 Partial Content",
    "207 Multi-Status",
    "208 Already Reported",
    "226 IM Used",
    "300 Multiple Choices",
    "301 Moved Permanently",
    "302 Found",
    "303 See Other",
    "304 Not Modified",
    "305 Use Proxy",
    "307 Temporary Redirect",
    "308 Permanent Redirect",
    "400 Bad Request",
    "401 Unauthorized",
    "402 Payment Required",
    "403 Forbidden",
    "404 Not Found",
    "405 Method Not Allowed",
    "406 Not Acceptable",
    "407 Proxy Authentication Required",
    "408 Request Timeout",
    "409 Conflict",
    "410 Gone",
    "411 Length Required",
    "412 Precondition Failed",
    "413 Payload Too Large",
    "414 URI Too Long",
    "415 Unsupported Media Type",
    "416 Range Not Satisfiable",
    "417 Expectation Failed",
    "418 I'm a teapot",
    "421 Misdirected Request",
    "422 Unprocessable Entity",
    "423 Locked",
    "424 Failed Dependency",
    "425 Too Early",
    "426 Upgrade Required",
    "428 Precondition Required",
    "429 Too Many Requests",
    "431 Request Header Fields Too Large",
    "451 Unavailable For Legal Reasons",
    "500 Internal Server Error",
    "501 Not Implemented",
    "502 Bad Gateway",
    "503 Service Unavailable",
    "504 Gateway Timeout",
    "505 HTTP Version Not Supported",
    "506 Variant Also Negotiates",
    "507 Insufficient Storage",
    "508 Loop Detected",
    "510 Not Extended",
    "511 Network Authentication Required",
};

// Needs a position below the range's length, or the subtraction would wrap; `read_at` sees to
// that. With offset 100, length 50, position 30 and a buffer of 64, it asks for 20 bytes at file
// offset 130. pread leaves the shared descriptor's own offset alone, so copies of a range don't
// disturb each other.
Result<size_t> read_range(const FileRange& range, uint64_t position, std::span<char> buffer) {
    const auto wanted = std::min<uint64_t>(buffer.size(), range.length - position);
    const auto count = TEMP_FAILURE_RETRY(pread(range.file->get(), buffer.data(), wanted, range.offset + position));
    if (count < 0) return os_error(errno);
    // Passed on as 0, this would look like the end of the body.
    if (count == 0) return io_error("the file became shorter while it was being sent");
    return count;
}

}  // namespace

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (equals_ignoring_ascii_case(key, name)) return value;
    }
    return std::nullopt;
}

// The bytes are taken as unsigned so that those above 0x7f, as in UTF-8 text, pass; as negative
// chars they would fail the comparison with the space.
bool is_header_value(std::string_view text) {
    return std::ranges::all_of(text, [](unsigned char c) { return c == '\t' || (c >= ' ' && c != 0x7f); });
}

// The space after the number keeps a shorter one from matching: "40 " is not the start of "404 Not
// Found".
std::string status_text(int status) {
    const auto number = fmt::format("{} ", status);
    for (const auto line : status_lines) {
        if (line.starts_with(number)) return std::string(line);
    }
    return number + "<unknown status code>";
}

std::optional<ContentRange> parse_content_range(std::string_view header) {
    const auto value = strip_prefix(trim(header), "bytes ");
    if (!value) return std::nullopt;
    const auto start = parse_number<uint64_t>(value->substr(0, value->find('-')));
    if (!start) return std::nullopt;
    const auto halves = split_once(*value, "/");
    return ContentRange{*start, halves ? parse_number<uint64_t>(halves->second) : std::nullopt};
}

std::string status_and_quote(const HttpResponse& response, const Quoter& quoter, size_t chars) {
    return fmt::format("{}: {}", status_text(response.status), quoter.quote(response.body, chars));
}

Result<FileRange> FileRange::whole(const fs::path& path) {
    auto file = std::make_shared<const UniqueFd>(TRY(open_file(path, O_RDONLY)));
    const auto length = TRY(size_of(*file));
    return FileRange{std::move(file), 0, length};
}

uint64_t RequestBody::size_of(const Piece& piece) {
    const auto* range = std::get_if<FileRange>(&piece);
    return range ? range->length : std::get<std::string>(piece).size();
}

uint64_t RequestBody::size() const {
    uint64_t total = 0;
    for (const auto& piece : pieces_) total += size_of(piece);
    return total;
}

// One call stays within one piece, so it may fill less than the buffer before the end. With pieces
// of 10 and 5 bytes, position 12 passes the first, becomes 2 and yields the last 3 bytes of the
// second. Empty pieces are passed over.
Result<size_t> RequestBody::read_at(uint64_t position, std::span<char> buffer) const {
    for (const auto& piece : pieces_) {
        if (position < size_of(piece)) {
            if (const auto* range = std::get_if<FileRange>(&piece)) return read_range(*range, position, buffer);
            return std::get<std::string>(piece).copy(buffer.data(), buffer.size(), position);
        }
        position -= size_of(piece);
    }
    return 0;
}

}  // namespace tavik::net
