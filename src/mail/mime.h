#pragma once

#include <optional>
#include <string>
#include <string_view>

// The one MIME parser, for synchronised headers and, later, for bodies and attachments alike.
namespace tavik::mail {

/// What the message list shows of a header block; encoded words come out decoded.
struct HeaderSummary {
    std::optional<std::string> from_addr;
    std::optional<std::string> from_name;
    std::optional<std::string> first_to;
    std::optional<std::string> subject;
    std::optional<std::string> message_id;
    /// Unix seconds, the zone's offset applied.
    std::optional<int64_t> date;
};

/// A block that can't be read gives an empty summary. A plain block (ASCII fields, each of those shown at most once) is
/// read field by field with the parser's own decoders; any other goes through the whole message parser. Both give the
/// same summary.
HeaderSummary parse_header_block(std::string_view block);

/// The summary as the whole message parser gives it, which the plain reading must match.
HeaderSummary parse_header_block_as_message(std::string_view block);

}  // namespace tavik::mail
