/*
 * Sends one composed mail over one SMTP connection. smtp_send() checks the envelope, opens the
 * stream and passes it to converse(), which runs the dialogue in the order the protocol demands:
 * greeting, EHLO, an optional TLS upgrade, login, envelope, data. Conversation pairs each line
 * sent with the reply it must get, so a step that is refused ends the sending at once through TRY.
 * Server text is put into errors through the quoter, which masks the login's secrets.
 */
#include "mail/smtp/client.h"

#include <unistd.h>

#include "base/encoding.h"
#include "base/text.h"
#include "mail/imap/command.h"
#include "mail/smtp/reply.h"
#include "mail/stream_failure.h"

namespace tavik::mail {
namespace {

// Bounds a single line of a reply, so that the server cannot make the client collect an endless
// one.
constexpr size_t max_reply_line = 4096;

// The name goes straight into the EHLO line, so nothing but ASCII letters, digits, dots and
// hyphens may pass. A space or line break would change the command.
bool is_safe_host_name(std::string_view name) {
    return !name.empty() && name.size() < 256 && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
}

std::string local_host_name() {
    char name[256] = {};
    // The buffer starts zeroed and its last byte is withheld from gethostname, so the name is
    // terminated even if it was cut short. A name such as "my_pc" fails the check for its
    // underscore and "localhost" is sent instead.
    if (gethostname(name, sizeof name - 1) == 0 && is_safe_host_name(name)) return name;
    return "localhost";
}

/// Lines that begin with a dot get another, and the message ends with the lone dot.
std::string dot_stuffed(std::string_view message) {
    std::string out;
    out.reserve(message.size() + message.size() / 64 + 8);
    // The start of the message counts as the start of a line, so a leading dot is doubled as well.
    // For example "a\r\n.b" becomes "a\r\n..b\r\n.\r\n"; undoubled, a line holding a lone dot
    // would end the mail early.
    bool line_start = true;
    for (const char c : message) {
        if (line_start && c == '.') out += '.';
        out += c;
        line_start = c == '\n';
    }
    // The closing dot must stand on its own line, so a missing final line break is added, but a
    // second one is not, as that would append an empty line to the mail.
    if (!out.ends_with("\r\n")) out += "\r\n";
    out += ".\r\n";
    return out;
}

class Conversation {
public:
    Conversation(net::Stream stream, ServerQuoter quoter) : stream_(std::move(stream)), quoter_(std::move(quoter)) {}

    net::Stream& stream() { return stream_; }

    /// The server's words as an error holds them.
    std::string words(const SmtpReply& reply) const { return quoter_.words(reply.text()); }

    Result<SmtpReply> read_reply() {
        // Lives outside the callback so that the line last read is still at hand when the reply
        // turns out to be malformed. The error then shows that line, masked by the quoter.
        std::string last;
        auto reply = read_smtp_reply([&]() -> Result<std::string> {
            last = TRY(stream_.read_line(max_reply_line).map_error(stream_app_error));
            return last;
        });
        if (!reply && reply.error().text == invalid_reply_text)
            return custom_error("{}: {}", invalid_reply_text, quoter_.words(last));
        return reply;
    }

    /// Sends one line (which may hold a secret, wiped afterwards) and reads the reply; a code outside `expected`
    /// fails with `step` and the server's words.
    Result<SmtpReply> command(std::string_view step, const Secret& line, std::initializer_list<int> expected) {
        TRY(write(line.expose() + "\r\n"));
        return expect(step, expected);
    }
    Result<SmtpReply> command(std::string_view step, std::string_view line, std::initializer_list<int> expected) {
        // Wraps the line as a Secret so that both overloads share one path for writing and
        // checking.
        return command(step, Secret(std::string(line)), expected);
    }

    // Also used alone where no single command line precedes the reply: for the greeting and after
    // the message data.
    Result<SmtpReply> expect(std::string_view step, std::initializer_list<int> expected) {
        auto reply = TRY(read_reply());
        if (std::ranges::find(expected, reply.code) == expected.end())
            return custom_error("{} refused: {}", step, words(reply));
        return reply;
    }

    Status write(std::string_view bytes) { return stream_.write(bytes).map_error(stream_app_error); }

private:
    net::Stream stream_;
    const ServerQuoter quoter_;
};

// A token login uses XOAUTH2 or fails; it does not fall back to a password mechanism. A password
// login prefers PLAIN, which takes one command, to LOGIN, which takes three. The server's offer
// must be the one made over TLS, which converse() sees to.
Status authenticate(Conversation& conversation, const SmtpExtensions& offered, const SmtpLogin& login) {
    if (login.auth.kind == MailAuth::Kind::AccessToken) {
        if (!offered.offers("XOAUTH2")) return custom_error("No compatible authentication mechanism was found");
        const auto initial = TRY(imap::xoauth2_initial_response(login.address, login.auth.secret));
        const Secret line("AUTH XOAUTH2 " + initial.expose());
        TRY(conversation.write(line.expose() + "\r\n"));
        const auto reply = TRY(conversation.read_reply());
        if (reply.code == 235) return {};
        // 334 here is not a request for more credentials but a refusal in two steps. The exchange
        // has to be finished before the server gives its readable reason, and this branch ends in
        // an error whatever that last reply is.
        if (reply.code == 334) {
            // The challenge is the server's error in JSON; an empty line asks for its final reply.
            TRY(conversation.write("\r\n"));
            const auto final_reply = TRY(conversation.read_reply());
            return custom_error("authentication refused: {}", conversation.words(final_reply));
        }
        return custom_error("authentication refused: {}", conversation.words(reply));
    }
    const auto& password = login.auth.secret.expose();
    // The length is given because the literal holds a NUL, at which a view built from the bare
    // pointer would stop. NUL is refused in the address since PLAIN uses it to separate its
    // fields.
    constexpr std::string_view refused = std::string_view("\r\n\0", 3);
    if (login.address.find_first_of(refused) != std::string::npos ||
        password.find_first_of(std::string_view("\r\n", 2)) != std::string::npos)
        return invalid_input("SMTP 登录名或授权码不能含换行");
    if (offered.offers("PLAIN")) {
        // PLAIN's three fields are an empty authorisation identity, the user name and the
        // password, with a NUL before each of the last two.
        const Secret plain(fmt::format("{}{}{}{}", '\0', login.address, '\0', password));
        TRY(conversation.command("authentication", Secret("AUTH PLAIN " + base64_encode(plain.expose())), {235}));
        return {};
    }
    if (offered.offers("LOGIN")) {
        // The server asks for the name and the password in turn, each with a 334, and both travel
        // in base64. Only the reply to the password may be 235.
        TRY(conversation.command("authentication", "AUTH LOGIN", {334}));
        TRY(conversation.command("authentication", base64_encode(login.address), {334}));
        TRY(conversation.command("authentication", Secret(base64_encode(password)), {235}));
        return {};
    }
    return custom_error("No compatible authentication mechanism was found");
}

/// Envelope addresses come from parsed mailboxes; what would break the command line is refused all the same.
Status check_envelope_address(std::string_view address) {
    // The address stands between angle brackets in the command: '>' would close it early and a
    // space would begin a parameter. The explicit length of six keeps the NUL and what follows it
    // in the set.
    if (address.empty() || address.find_first_of(std::string_view("\r\n\0<> ", 6)) != std::string_view::npos)
        return invalid_input("邮箱地址 '{}' 无效: {}", address, "invalid character in address");
    return {};
}

Status converse(Conversation conversation, const SmtpLogin& login, const ComposedMessage& message, bool upgrade,
                const SmtpOptions& options) {
    const auto name = options.greeting_name.empty() ? local_host_name() : options.greeting_name;

    TRY(conversation.expect("greeting", {220}));
    auto offered = smtp_extensions(TRY(conversation.command("EHLO", "EHLO " + name, {250})));
    if (upgrade) {
        // There is no fallback to plain text: without the upgrade the login is never sent.
        if (!offered.starttls) return custom_error("STARTTLS is not available on the server");
        TRY(conversation.command("STARTTLS", "STARTTLS", {220}));
        TRY(conversation.stream().start_tls().map_error(stream_app_error));
        // What was offered in the clear counts for nothing.
        offered = smtp_extensions(TRY(conversation.command("EHLO", "EHLO " + name, {250})));
    }
    TRY(authenticate(conversation, offered, login));
    TRY(conversation.command("sender", fmt::format("MAIL FROM:<{}>", message.sender), {250}));
    // One refused recipient ends the sending before DATA, so no recipient gets the mail. 251 also
    // counts as accepted: the server will forward it.
    for (const auto& recipient : message.recipients)
        TRY(conversation.command("recipient", fmt::format("RCPT TO:<{}>", recipient), {250, 251}));
    TRY(conversation.command("data", "DATA", {354}));
    // The data has no reply of its own per line; the server answers once, after the lone dot that
    // dot_stuffed() adds.
    TRY(conversation.write(dot_stuffed(message.bytes)));
    TRY(conversation.expect("message", {250}));
    // The mail is accepted: a server that hangs up instead of answering QUIT changes nothing.
    (void)conversation.command("QUIT", "QUIT", {221});
    return {};
}

}  // namespace

Status smtp_send(const net::Dialer& dialer, const SmtpLogin& login, const ComposedMessage& message,
                 std::stop_token stop, const SmtpOptions& options) {
    // The envelope is checked before dialling, so a bad address costs no connection and leaves no
    // half-finished dialogue on the server.
    TRY(check_envelope_address(message.sender));
    for (const auto& recipient : message.recipients) TRY(check_envelope_address(recipient));

    // The port alone decides: at the STARTTLS port the stream opens in the clear and converse()
    // upgrades it, at any other, such as 465, TLS starts with the connection.
    const bool upgrade = login.port == options.starttls_port;
    auto opened = dialer.open({.host = login.host,
                               .port = login.port,
                               .tls = !upgrade,
                               .connect_timeout = options.connect_timeout,
                               .idle_timeout = options.read_timeout,
                               .stop = stop});
    if (!opened) {
        const auto error = stream_app_error(opened.error());
        // Tested first, so that a cancelled connection attempt is not reported as a failure to
        // reach the host.
        if (stop.stop_requested()) return fail(error);
        return custom_error("连接 {}:{} 失败: {}", login.host, login.port, error.text);
    }
    // The server's words go into errors, and a server may repeat what it was sent: the conversation quotes them.
    return converse(Conversation(std::move(*opened), ServerQuoter(login.address, login.auth, options.quoter)), login,
                    message, upgrade, options);
}

}  // namespace tavik::mail
