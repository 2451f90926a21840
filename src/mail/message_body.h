#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A whole message as the reader shows it. The same parser serves the first read and every download, so that an
// attachment's place in the list names the same part each time.
namespace tavik::mail {

struct ParsedAttachment {
    std::optional<std::string> filename;
    std::optional<std::string> mime;
    std::string content;  ///< Decoded; an attached message's raw text.
};

/// A part that the HTML may show through "cid:".
struct ContentIdPart {
    std::string content_id;
    std::string type;
    std::string content;
};

struct ParsedMessage {
    std::optional<std::string> text;
    std::optional<std::string> html;
    std::vector<ParsedAttachment> attachments;
    std::vector<ContentIdPart> content_id_parts;
};

/// None when the bytes are no message.
std::optional<ParsedMessage> parse_message(std::string_view raw);

/// A plain-text body shown as HTML: only "<" is escaped, line feeds become breaks.
std::string text_to_html(std::string_view text);
/// An HTML-only body shown as text: tags, the head, styles, scripts and comments go, references are decoded, breaks and
/// paragraph ends become line feeds.
std::string html_to_text(std::string_view html);

/// Replaces `reference` where it stands whole, as an attribute value or a CSS url() does, so that "cid:img1" never
/// touches "cid:img10" and a URL never touches a longer one.
std::string replace_reference(std::string_view html, std::string_view reference, std::string_view replacement);

/// Shows the parts that the HTML refers to by content id, of 1 byte to 8 MiB, as data URLs.
std::string inline_cid_images(std::string html, const std::vector<ContentIdPart>& parts);

}  // namespace tavik::mail
