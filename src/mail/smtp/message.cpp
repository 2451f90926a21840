/*
 * Builds the mail to be sent in two steps. build_attachment_part() copies the input and reads the
 * attached files into memory; build_mime_message() then parses the addresses, assembles the tree
 * of MIME parts and writes it out as bytes with CRLF line ends. The second step also yields the
 * envelope, which is kept apart from the headers so that blind copies appear in the envelope
 * alone. The GMime objects are held in Owned handles: a container takes its own reference when a
 * part is added, so a handle may go out of scope afterwards. Any invalid address fails the whole
 * message.
 */
#include "mail/smtp/message.h"

#include <gmime/gmime.h>

#include "base/files.h"
#include "base/text.h"
#include "mail/gobject.h"

namespace tavik::mail {
namespace {

struct TypeByExtension {
    std::string_view extension;
    std::string_view type;
};

// Searched from the top with a lowercased extension, so the entries must be in lower case to be
// found.
constexpr TypeByExtension content_types[] = {
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"bmp", "image/bmp"},
    {"svg", "image/svg+xml"},
    {"txt", "text/plain"},
    {"log", "text/plain"},
    {"md", "text/markdown"},
    {"html", "text/html"},
    {"htm", "text/html"},
    {"csv", "text/csv"},
    {"json", "application/json"},
    {"xml", "application/xml"},
    {"zip", "application/zip"},
    {"rar", "application/vnd.rar"},
    {"7z", "application/x-7z-compressed"},
    {"gz", "application/gzip"},
    {"tgz", "application/gzip"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"mp4", "video/mp4"},
};
constexpr std::string_view unknown_type = "application/octet-stream";
/// What a path of the envelope holds at most (RFC 5321), less its angle brackets.
constexpr size_t max_address_bytes = 254;

bool is_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// NUL is included because the text is later passed on as a C string, which would end there and
// hide the rest from the parser. The literal's length is given for the same reason.
bool has_line_break(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

/// The name that the Content-Disposition carries. A control character in a file's name would only break its header.
std::string attachment_name(std::string_view path) {
    // Keeps what follows the last slash: "/tmp/a\tb.pdf" gives "a_b.pdf", while a path ending in a
    // slash has nothing left and gives "attachment".
    const auto slash = path.find_last_of('/');
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (name.empty()) return "attachment";
    for (auto& c : name) {
        // The cast keeps UTF-8 names whole: where char is signed, their bytes are negative and
        // would otherwise count as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    }
    return name;
}

/// The parser's error for a text that is not exactly one mailbox with a user and a domain.
std::optional<std::string> mailbox_problem(InternetAddressList* list) {
    if (!list || internet_address_list_length(list) == 0) return "no mailbox found";
    if (internet_address_list_length(list) > 1) return "more than one mailbox";
    auto* address = internet_address_list_get_address(list, 0);
    if (!INTERNET_ADDRESS_IS_MAILBOX(address)) return "a group is not a mailbox";
    const std::string_view addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
    // The last '@' divides user from domain: "@example" is missing its user and "ann@" its domain.
    const auto at = addr.rfind('@');
    if (at == std::string_view::npos || at == 0) return "missing user";
    if (at + 1 == addr.size()) return "missing domain";
    if (addr.find_first_of(" \t<>()[],;:\\\"") != std::string_view::npos) return "invalid character in address";
    if (addr.size() > max_address_bytes) return "address too long";
    return std::nullopt;
}

/// One mailbox parsed from `text` exactly as given, appended to `into`; its bare address joins the envelope.
Status add_mailbox(InternetAddressList* into, std::string_view text, std::vector<std::string>* envelope) {
    std::optional<std::string> problem;
    Owned<InternetAddressList> parsed;
    // Checked before parsing, because the parser gets a C string and might also accept a folded
    // line as ordinary white space.
    if (has_line_break(text)) {
        problem = "line break in address";
    } else {
        parsed.reset(internet_address_list_parse(nullptr, std::string(text).c_str()));
        problem = mailbox_problem(parsed.get());
    }
    if (problem) return invalid_input("邮箱地址 '{}' 无效: {}", text, *problem);
    auto* parsed_mailbox = internet_address_list_get_address(parsed.get(), 0);
    // The domain in its ASCII form; a local part beyond ASCII would need SMTPUTF8, which we don't speak.
    const std::string address = internet_address_mailbox_get_idn_addr(INTERNET_ADDRESS_MAILBOX(parsed_mailbox));
    if (!is_ascii(address)) return invalid_input("邮箱地址 '{}' 无效: {}", text, "non-ASCII user name");
    const auto* name = internet_address_get_name(parsed_mailbox);
    // A fresh mailbox is built rather than reusing the parsed one, so that header and envelope
    // carry the same ASCII address. The display name is optional and is made valid UTF-8.
    Owned<InternetAddress> mailbox(
        internet_address_mailbox_new(name ? to_utf8_lossy(name).c_str() : nullptr, address.c_str()));
    if (envelope) envelope->push_back(address);
    if (into) internet_address_list_add(into, mailbox.get());
    return {};
}

/// A leaf whose transfer encoding follows its bytes: 7bit when they may travel as they are, else quoted-printable or
/// base64, whichever is shorter. No part needs 8BITMIME.
Owned<GMimePart> leaf(std::string_view type, std::string_view subtype, std::string_view bytes) {
    Owned<GMimePart> part(g_mime_part_new_with_type(std::string(type).c_str(), std::string(subtype).c_str()));
    // The memory stream copies the bytes, so the caller's buffer, often a temporary, need not
    // outlive this call.
    Owned<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    Owned<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part.get(), content.get());
    // Must come after the content is set, since the choice is made by scanning it. The wrapper
    // above says the bytes are not yet encoded; this sets how they are encoded when the message is
    // written.
    g_mime_part_set_content_encoding(part.get(),
                                     g_mime_part_get_best_content_encoding(part.get(), GMIME_ENCODING_CONSTRAINT_7BIT));
    return part;
}

/// The part says UTF-8, so that is what it holds.
Owned<GMimePart> text_leaf(std::string_view subtype, std::string_view text) {
    auto part = leaf("text", subtype, to_utf8_lossy(text));
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(part.get()), "charset", "utf-8");
    return part;
}

// Returns the plain part alone when there is no HTML or it is empty, else both parts under
// multipart/alternative.
Owned<GMimeObject> text_body(const OutgoingMail& mail) {
    auto plain = text_leaf("plain", mail.body_text);
    if (!mail.body_html || mail.body_html->empty()) return Owned<GMimeObject>(GMIME_OBJECT(plain.release()));
    Owned<GMimeMultipart> alternative(g_mime_multipart_new_with_subtype("alternative"));
    // Plain text goes first and HTML last: a reader shows the last alternative it can display, so
    // the reverse order would hide the HTML.
    g_mime_multipart_add(alternative.get(), GMIME_OBJECT(plain.get()));
    g_mime_multipart_add(alternative.get(), GMIME_OBJECT(text_leaf("html", *mail.body_html).get()));
    return Owned<GMimeObject>(GMIME_OBJECT(alternative.release()));
}

/// RFC 2045's token, printable ASCII but the specials, as long as RFC 6838 lets a type's name be.
bool is_mime_token(std::string_view text) {
    return !text.empty() && text.size() <= 127 && std::ranges::all_of(text, [](char c) {
        return c > 0x20 && c < 0x7f && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
    });
}

Owned<GMimePart> attachment_leaf(const OutgoingAttachment& attachment) {
    // The type is split at the first slash. Without a slash the subtype is empty, fails the token
    // check and the part becomes application/octet-stream. So does "text/plain; charset=x", whose
    // subtype would hold a semicolon and a space.
    const auto slash = attachment.content_type.find('/');
    const auto type = attachment.content_type.substr(0, slash);
    const auto subtype = slash == std::string::npos ? std::string() : attachment.content_type.substr(slash + 1);
    auto part = is_mime_token(type) && is_mime_token(subtype) ? leaf(type, subtype, attachment.bytes)
                                                              : leaf("application", "octet-stream", attachment.bytes);
    g_mime_object_set_disposition(GMIME_OBJECT(part.get()), "attachment");
    g_mime_part_set_filename(part.get(), to_utf8_lossy(attachment.file_name).c_str());
    return part;
}

// With attachments the tree is mixed(text, attachment, ...), the text first so that readers show
// it as the body. Without them the text itself is the root, and no needless container is added.
Owned<GMimeObject> whole_body(const OutgoingMail& mail) {
    auto text = text_body(mail);
    if (mail.attachments.empty()) return text;
    Owned<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    g_mime_multipart_add(mixed.get(), text.get());
    for (const auto& attachment : mail.attachments)
        g_mime_multipart_add(mixed.get(), GMIME_OBJECT(attachment_leaf(attachment).get()));
    return Owned<GMimeObject>(GMIME_OBJECT(mixed.release()));
}

}  // namespace

std::string_view content_type_for(std::string_view file_name) {
    // The part after the last dot decides, in any case: "Report.PDF" is application/pdf and
    // "a.tar.gz" is application/gzip. A name without a dot, or with an unlisted ending, gets the
    // unknown type.
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos) return unknown_type;
    const auto extension = ascii_lower(file_name.substr(dot + 1));
    for (const auto& [known, type] : content_types) {
        if (extension == known) return type;
    }
    return unknown_type;
}

Result<OutgoingMail> build_attachment_part(const MailAccount& account, const SendMailInput& input) {
    OutgoingMail mail{.from_address = account.email,
                      .display_name = account.display_name,
                      .to = input.to,
                      .cc = input.cc,
                      .bcc = input.bcc,
                      .subject = input.subject,
                      .body_text = input.body_text,
                      .body_html = input.body_html};
    for (const auto& path : input.attachments) {
        // A single file that cannot be read fails the whole mail, so nothing is sent with an
        // attachment silently left out.
        auto bytes = TRY_OR(read_file(fs::path(path)), custom_error("读取附件 '{}' 失败: {}", path, error.text));
        auto name = attachment_name(path);
        // Looked up before the name is moved into the list below. The view points into the static
        // table, not into the name, so it survives that move.
        const auto type = content_type_for(name);
        mail.attachments.push_back({std::move(name), std::string(type), std::move(bytes)});
    }
    return mail;
}

Result<ComposedMessage> build_mime_message(const OutgoingMail& mail, int64_t unix_seconds) {
    // Comes before the first GMime object is created, as the library must be initialised by then.
    initialise_gmime();
    // A line break in the subject is refused rather than folded, as it could start another header
    // line.
    if (has_line_break(mail.subject)) return invalid_input("邮件主题不能含有换行符");
    Owned<GMimeMessage> message(g_mime_message_new(true));
    ComposedMessage composed;

    // An empty display name is treated like a missing one, leaving the bare address. Name and
    // address are joined as text so that the sender passes through the same parser as the
    // recipients.
    const auto from = mail.display_name && !mail.display_name->empty()
                          ? fmt::format("{} <{}>", *mail.display_name, mail.from_address)
                          : mail.from_address;
    std::vector<std::string> sender;
    TRY(add_mailbox(g_mime_message_get_from(message.get()), from, &sender));
    // add_mailbox() appends exactly one address when it succeeds, so front() is valid here.
    composed.sender = sender.front();

    g_mime_message_set_subject(message.get(), to_utf8_lossy(mail.subject).c_str(), "utf-8");
    for (const auto& to : mail.to) TRY(add_mailbox(g_mime_message_get_to(message.get()), to, &composed.recipients));
    for (const auto& cc : mail.cc) TRY(add_mailbox(g_mime_message_get_cc(message.get()), cc, &composed.recipients));
    // The recipients are collected in the order to, cc, bcc without removing duplicates: an
    // address given in both to and cc is in the envelope twice.
    for (const auto& bcc : mail.bcc) TRY(add_mailbox(nullptr, bcc, &composed.recipients));

    // The date header shows the machine's local zone. GLib returns null for a time outside the
    // years it can represent, which is reported below instead of being passed on.
    std::unique_ptr<GDateTime, decltype(&g_date_time_unref)> date(g_date_time_new_from_unix_local(unix_seconds),
                                                                  &g_date_time_unref);
    if (!date) return custom_error("构建邮件失败: {}", "the time has no date");
    g_mime_message_set_date(message.get(), date.get());

    // Every message gets MIME-Version: its text part declares a charset and may be quoted-printable, which a reader
    // only decodes in a MIME message.
    g_mime_message_set_mime_part(message.get(), whole_body(mail).get());

    std::unique_ptr<GMimeFormatOptions, decltype(&g_mime_format_options_free)> format(g_mime_format_options_new(),
                                                                                      &g_mime_format_options_free);
    // SMTP lines end in CRLF, and the default on Unix would be a bare LF.
    g_mime_format_options_set_newline_format(format.get(), GMIME_NEWLINE_FORMAT_DOS);
    // The returned string belongs to the caller and has to be released with g_free, which the
    // deleter does on every way out.
    std::unique_ptr<char, decltype(&g_free)> text(g_mime_object_to_string(GMIME_OBJECT(message.get()), format.get()),
                                                  &g_free);
    if (!text) return custom_error("构建邮件失败: {}", "the message could not be written");
    composed.bytes = text.get();
    return composed;
}

}  // namespace tavik::mail
