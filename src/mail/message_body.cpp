/*
 * Takes a raw message apart into text, HTML, attachments and the parts that HTML can refer to by
 * Content-ID, and converts between the two forms of body. parse_message lets GMime build the part
 * tree, and a Walker goes through it once, keeping the first plain and the first HTML text; if one
 * is missing it is derived from the other. inline_cid_images can then be given the HTML and the
 * collected parts, to replace cid: references with the data itself.
 */
#include "mail/message_body.h"

#include <gmime/gmime.h>

#include <map>

#include "base/encoding.h"
#include "base/text.h"
#include "mail/gobject.h"

namespace tavik::mail {
namespace {

// 8,388,608 bytes, measured before base64. The encoding adds a third, so a part at the limit puts
// about 11.2 million characters into the HTML.
constexpr size_t largest_inline_part = 8 << 20;

std::string stream_bytes(GMimeStream* stream) {
    // The array belongs to the stream, so the bytes are copied out while the stream is alive.
    // Copying by length keeps zero bytes, which binary attachments contain.
    auto* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    return {reinterpret_cast<const char*>(array->data), array->len};
}

std::string decoded_content(GMimePart* part) {
    auto* wrapper = g_mime_part_get_content(part);
    if (!wrapper) return {};
    Owned<GMimeStream> stream(g_mime_stream_mem_new());
    // Writing through the wrapper undoes the transfer encoding, such as base64. The charset isn't
    // converted here.
    g_mime_data_wrapper_write_to_stream(wrapper, stream.get());
    return stream_bytes(stream.get());
}

std::string raw_text(GMimeObject* object) {
    Owned<GMimeStream> stream(g_mime_stream_mem_new());
    // Writes headers and parts as they stand, still encoded, so an attached message can be saved
    // as a complete message.
    g_mime_object_write_to_stream(object, nullptr, stream.get());
    return stream_bytes(stream.get());
}

std::optional<std::string> mime_of(GMimeObject* object) {
    auto* type = g_mime_object_get_content_type(object);
    if (!type || !g_mime_content_type_get_media_type(type)) return std::nullopt;
    const std::string media = g_mime_content_type_get_media_type(type);
    const char* sub = g_mime_content_type_get_media_subtype(type);
    // Without a subtype only the media type comes back, as in "image". part() looks for the slash
    // to tell this from a full type.
    if (!sub || !*sub) return media;
    return fmt::format("{}/{}", media, sub);
}

bool is_type(GMimeObject* object, const char* media, const char* sub) {
    auto* type = g_mime_object_get_content_type(object);
    return type && g_mime_content_type_is_type(type, media, sub);
}

std::string content_id_of(GMimeObject* object) {
    const char* header = g_mime_object_get_header(object, "Content-ID");
    if (!header) return {};
    // The header wraps the id in angle brackets, while a cid: reference in HTML leaves them out;
    // without them the two can be compared. No header gives an empty id, which part() reads as
    // none.
    std::string_view id = header;
    while (!id.empty() && id.front() == '<') id.remove_prefix(1);
    while (!id.empty() && id.back() == '>') id.remove_suffix(1);
    return std::string(trim(id));
}

/// Walks the tree in order. An attached message is one attachment: its own parts are not ours.
class Walker {
public:
    // Keeps a reference, so the ParsedMessage must outlive the walker.
    explicit Walker(ParsedMessage& parsed) : parsed_(parsed) {}

    void walk(GMimeObject* object) {
        // Containers are descended into depth first, which settles which text counts as the first
        // one. An object of none of the three kinds is passed over.
        if (GMIME_IS_MULTIPART(object)) {
            auto* multipart = GMIME_MULTIPART(object);
            for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
                walk(g_mime_multipart_get_part(multipart, i));
        } else if (GMIME_IS_MESSAGE_PART(object)) {
            auto* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
            parsed_.attachments.push_back({.filename = filename_of(object),
                                           .mime = mime_of(object),
                                           .content = inner ? raw_text(GMIME_OBJECT(inner)) : std::string()});
        } else if (GMIME_IS_PART(object)) {
            part(object);
        }
    }

    // Unset means that no such body was met. An empty text part still sets its field, and
    // parse_message goes by presence, not by length.
    std::optional<std::string> first_text;
    std::optional<std::string> first_html;

private:
    static std::optional<std::string> filename_of(GMimeObject* object) {
        // An attached message isn't a GMimePart, so its name is read from the parameters:
        // "filename" of the disposition wins over "name" of the content type.
        if (!GMIME_IS_PART(object)) {
            const char* name = g_mime_object_get_content_type_parameter(object, "name");
            if (auto* disposition = g_mime_object_get_content_disposition(object))
                if (const char* given = g_mime_content_disposition_get_parameter(disposition, "filename")) name = given;
            if (!name) return std::nullopt;
            return to_utf8_lossy(name);
        }
        const char* name = g_mime_part_get_filename(GMIME_PART(object));
        if (!name) return std::nullopt;
        return to_utf8_lossy(name);
    }

    // Sorts one leaf of the tree. It may become the body, a Content-ID part, an attachment, or
    // both of the last two when it has an id and a file name.
    void part(GMimeObject* object) {
        auto* mime_part = GMIME_PART(object);
        const bool attached = g_mime_part_is_attachment(mime_part);
        const auto id = content_id_of(object);
        const bool text = is_type(object, "text", "plain");
        const bool html = is_type(object, "text", "html");
        // A text file marked as an attachment never becomes the body. A second text of a kind
        // already found finds its slot taken and goes on below as an ordinary part.
        if (!attached && (text || html) && GMIME_IS_TEXT_PART(object)) {
            auto& slot = text ? first_text : first_html;
            if (!slot) {
                // GMime returns a newly allocated string, converted from the part's charset; it is
                // copied into the slot before it is freed.
                char* decoded = g_mime_text_part_get_text(GMIME_TEXT_PART(object));
                slot = to_utf8_lossy(decoded ? decoded : "");
                g_free(decoded);
                return;
            }
        }
        auto content = decoded_content(mime_part);
        if (!id.empty()) {
            auto type = mime_of(object);
            // inline_cid_images writes this type into a data: URL, which needs both halves, so an
            // incomplete type is replaced by the generic one.
            if (!type || type->find('/') == std::string::npos) type = "application/octet-stream";
            // The content is copied, not moved, because the same bytes may still be needed for the
            // attachment below.
            parsed_.content_id_parts.push_back({id, *type, content});
            // An inline picture with no name is part of the body, not something to save.
            if (!attached && !g_mime_part_get_filename(mime_part)) return;
        }
        // A further body text without a name isn't offered for saving. An unnamed part of another
        // type is, with its filename unset.
        if (!attached && !g_mime_part_get_filename(mime_part) && (text || html)) return;
        parsed_.attachments.push_back(
            {.filename = filename_of(object), .mime = mime_of(object), .content = std::move(content)});
    }

    ParsedMessage& parsed_;
};

bool ends_reference(char c) {
    // These can border a reference in a quoted or unquoted attribute or in a CSS url(). The cast
    // matters because isspace is undefined for negative values, which bytes of UTF-8 text can have
    // as plain char.
    return c == '"' || c == '\'' || c == '<' || c == '>' || c == '(' || c == ')' || c == '=' ||
           std::isspace(static_cast<unsigned char>(c));
}

const std::map<std::string_view, std::string_view>& named_references() {
    // Built on the first call and only read afterwards. Names match by exact case, and
    // character_reference reports an unlisted one as no reference.
    static const std::map<std::string_view, std::string_view> names = {
        {"amp", "&"},       {"lt", "<"},          {"gt", ">"},        {"quot", "\""},    {"apos", "'"},
        {"nbsp", "\u00a0"}, {"copy", "©"},        {"reg", "®"},       {"trade", "™"},    {"hellip", "…"},
        {"mdash", "—"},     {"ndash", "–"},       {"lsquo", "‘"},     {"rsquo", "’"},    {"ldquo", "“"},
        {"rdquo", "”"},     {"laquo", "«"},       {"raquo", "»"},     {"middot", "·"},   {"bull", "•"},
        {"times", "×"},     {"divide", "÷"},      {"deg", "°"},       {"euro", "€"},     {"yen", "¥"},
        {"pound", "£"},     {"cent", "¢"},        {"sect", "§"},      {"para", "¶"},     {"ensp", "\u2002"},
        {"emsp", "\u2003"}, {"thinsp", "\u2009"}, {"zwnj", "\u200c"}, {"zwj", "\u200d"}, {"shy", "\u00ad"},
    };
    return names;
}

/// The reference at `text`'s start ("&amp;", "&#39;"), decoded; none leaves it as written.
std::optional<std::pair<std::string, size_t>> character_reference(std::string_view text) {
    const auto end = text.find(';');
    // The semicolon must stand at index 2 to 32. This rejects "&;" and keeps a bare ampersand from
    // pairing with a semicolon much further on.
    if (end == std::string_view::npos || end < 2 || end > 32) return std::nullopt;
    const auto name = text.substr(1, end - 1);
    if (name.front() == '#') {
        const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
        const auto digits = name.substr(hex ? 2 : 1);
        // Eight digits, even FFFFFFFF in hex, fit in 32 bits, so the sum below can't overflow.
        if (digits.empty() || digits.size() > 8) return std::nullopt;
        uint32_t code = 0;
        for (const char c : digits) {
            const auto digit =
                hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c));
            if (!digit) return std::nullopt;
            // For "&#x41;" the value is 4, then 4 * 16 + 1 = 65, the letter A. Letters map to 10
            // to 15 after lowercasing.
            code = code * (hex ? 16 : 10) + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                                      ? c - '0'
                                                                      : std::tolower(c) - 'a' + 10);
        }
        // Zero, surrogates and values beyond U+10FFFF become the replacement character, so
        // append_utf8 gets only valid code points.
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
        std::string out;
        append_utf8(out, code);
        // The second value is the length from the ampersand through the semicolon, 5 for "&#39;",
        // by which html_to_text advances.
        return std::pair{out, end + 1};
    }
    const auto& names = named_references();
    const auto found = names.find(name);
    if (found == names.end()) return std::nullopt;
    return std::pair{std::string(found->second), end + 1};
}

}  // namespace

std::optional<ParsedMessage> parse_message(std::string_view raw) {
    // Has to run before the first GMime call below.
    initialise_gmime();
    Owned<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
    Owned<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    // The input is read as one message, not as an mbox that holds several.
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    Owned<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    // Only a message that GMime can't construct gives nullopt. One without a usable body still
    // gives a result, with text and html unset.
    if (!message) return std::nullopt;

    ParsedMessage parsed;
    Walker walker(parsed);
    if (auto* body = g_mime_message_get_mime_part(message.get())) walker.walk(body);
    if (walker.first_text) {
        parsed.text = walker.first_text;
    } else if (walker.first_html) {
        parsed.text = html_to_text(*walker.first_html);
    }
    if (walker.first_html) {
        parsed.html = walker.first_html;
    } else if (walker.first_text) {
        parsed.html = text_to_html(*walker.first_text);
    }
    return parsed;
}

std::string text_to_html(std::string_view text) {
    std::string html = "<html><body>";
    for (const char c : text) {
        // Carriage returns are dropped, so CRLF and a lone newline each make exactly one break.
        if (c == '\n') {
            html += "<br/>";
        } else if (c == '<') {
            html += "&lt;";
        } else if (c != '\r') {
            html += c;
        }
    }
    return html + "</body></html>";
}

std::string html_to_text(std::string_view html) {
    std::string text;
    // Whitespace is held back until more text follows. A run becomes one space, and spaces at the
    // start, at the end or around a line break disappear.
    bool pending_space = false;
    const auto put = [&](std::string_view piece) {
        if (pending_space && !text.empty() && text.back() != '\n') text += ' ';
        pending_space = false;
        text += piece;
    };
    size_t i = 0;
    while (i < html.size()) {
        const char c = html[i];
        if (html.substr(i, 4) == "<!--") {
            const auto end = html.find("-->", i + 4);
            // An unclosed comment takes the rest of the input with it, as does an unclosed tag
            // below; either way the loop ends.
            i = end == std::string_view::npos ? html.size() : end + 3;
        } else if (c == '<') {
            const auto end = html.find('>', i);
            const auto tag = to_lower(html.substr(i + 1, end == std::string_view::npos ? html.npos : end - i - 1));
            i = end == std::string_view::npos ? html.size() : end + 1;
            // For a closing tag the search starts behind the slash, so "/p" stays whole instead of
            // being cut to nothing. "p class=x" gives "p" and "br/" gives "br".
            const auto name = tag.substr(0, tag.find_first_of(" \t\r\n/>", tag.starts_with('/') ? 1 : 0));
            // What these hold is never shown, wherever they stand.
            if (name == "head" || name == "style" || name == "script") {
                const auto closing = to_lower(html.substr(i)).find("</" + name);
                // Stops at the closing tag, not behind it. The next round reads that tag like any
                // other, and its name adds nothing to the text. Without one the rest is skipped.
                i = closing == std::string::npos ? html.size() : i + closing;
            } else if (name == "br" || name == "/p") {
                pending_space = false;
                text += '\n';
            }
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            pending_space = true;
            ++i;
        } else if (c == '&') {
            // A decoded character counts as text, so a no-break space is kept and not folded into
            // the held space. For an unknown "&foo;" only the ampersand is put here, and the rest
            // follows as ordinary characters.
            if (auto decoded = character_reference(html.substr(i))) {
                put(decoded->first);
                i += decoded->second;
            } else {
                put("&");
                ++i;
            }
        } else {
            // One byte at a time is enough: the bytes of a multi-byte character follow each other
            // directly, with no space put between them.
            put(std::string_view(&html[i], 1));
            ++i;
        }
    }
    return text;
}

std::string replace_reference(std::string_view html, std::string_view reference, std::string_view replacement) {
    // An empty reference would match at every position without moving `from` forward, and the loop
    // would never end.
    if (reference.empty()) return std::string(html);
    std::string out;
    size_t from = 0;
    while (true) {
        const auto at = html.find(reference, from);
        if (at == std::string_view::npos) break;
        const auto after = at + reference.size();
        // Both neighbours must be delimiters or an end of the text. Otherwise "cid:img1" would
        // also be replaced inside "cid:img10".
        const bool starts_whole = at == 0 || ends_reference(html[at - 1]);
        const bool ends_whole = after == html.size() || ends_reference(html[after]);
        out.append(html.substr(from, at - from));
        out.append(starts_whole && ends_whole ? replacement : reference);
        // The search goes on in the input behind the match, so inserted text is never searched.
        from = after;
    }
    out.append(html.substr(from));
    return out;
}

std::string inline_cid_images(std::string html, const std::vector<ContentIdPart>& parts) {
    for (const auto& part : parts) {
        if (part.content_id.empty()) continue;
        const auto reference = "cid:" + part.content_id;
        // Tested first, so a part that the HTML doesn't mention is never encoded.
        if (html.find(reference) == std::string::npos) continue;
        // A part that is empty or over the limit leaves its reference as it was. If another part
        // has the same id, it then gets its turn at it.
        if (part.content.empty() || part.content.size() > largest_inline_part) continue;
        html = replace_reference(html, reference,
                                 fmt::format("data:{};base64,{}", part.type, base64_encode(part.content)));
    }
    return html;
}

}  // namespace tavik::mail
