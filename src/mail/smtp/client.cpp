#include "mail/smtp/client.h"

#include <unistd.h>

#include "base/encoding.h"
#include "base/text.h"
#include "mail/imap/command.h"
#include "mail/stream_failure.h"

namespace tavik::mail {
namespace {

constexpr size_t max_reply_line = 4096;
/// A server that never ends its reply is not waited on for ever.
constexpr size_t max_reply_lines = 256;

struct Reply {
    int code = 0;
    std::vector<std::string> lines;

    /// "535 5.7.8 Authentication credentials invalid", as the advice reads it.
    std::string text() const {
        std::string joined = std::to_string(code);
        for (const auto& line : lines) joined += " " + line;
        return to_utf8_lossy(joined);
    }
};

bool is_safe_host_name(std::string_view name) {
    return !name.empty() && name.size() < 256 && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
}

std::string local_host_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0 && is_safe_host_name(name)) return name;
    return "localhost";
}

/// What EHLO offered: the extension keywords and the AUTH mechanisms, upper-cased.
struct Extensions {
    bool starttls = false;
    std::vector<std::string> mechanisms;

    bool offers(std::string_view mechanism) const {
        return std::ranges::find(mechanisms, mechanism) != mechanisms.end();
    }
};

Extensions extensions_of(const Reply& ehlo) {
    Extensions found;
    for (size_t i = 1; i < ehlo.lines.size(); ++i) {
        const auto line = ascii_upper(ehlo.lines[i]);
        const auto words = split_whitespace(line);
        if (words.empty()) continue;
        if (words[0] == "STARTTLS") found.starttls = true;
        // Old servers write "AUTH=LOGIN PLAIN".
        if (words[0] == "AUTH" || words[0].starts_with("AUTH=")) {
            if (words[0].size() > 5) found.mechanisms.emplace_back(words[0].substr(5));
            for (size_t w = 1; w < words.size(); ++w) found.mechanisms.emplace_back(words[w]);
        }
    }
    return found;
}

/// Lines that begin with a dot get another, and the message ends with the lone dot.
std::string dot_stuffed(std::string_view message) {
    std::string out;
    out.reserve(message.size() + message.size() / 64 + 8);
    bool line_start = true;
    for (const char c : message) {
        if (line_start && c == '.') out += '.';
        out += c;
        line_start = c == '\n';
    }
    if (!out.ends_with("\r\n")) out += "\r\n";
    out += ".\r\n";
    return out;
}

class Conversation {
public:
    explicit Conversation(net::Stream stream) : stream_(std::move(stream)) {}

    net::Stream& stream() { return stream_; }

    Result<Reply> read_reply() {
        Reply reply;
        for (size_t count = 0; count < max_reply_lines; ++count) {
            const auto line = TRY(stream_.read_line(max_reply_line).map_error(stream_app_error));
            const bool well_formed = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                                     std::isdigit(static_cast<unsigned char>(line[1])) &&
                                     std::isdigit(static_cast<unsigned char>(line[2])) &&
                                     (line.size() == 3 || line[3] == ' ' || line[3] == '-');
            if (!well_formed) return custom_error("invalid SMTP reply: {}", to_utf8_lossy(line.substr(0, 200)));
            const int code = std::stoi(line.substr(0, 3));
            if (count > 0 && code != reply.code)
                return custom_error("invalid SMTP reply: {} after {}", code, reply.code);
            reply.code = code;
            reply.lines.push_back(line.size() > 4 ? line.substr(4) : std::string());
            if (line.size() == 3 || line[3] == ' ') return reply;
        }
        return custom_error("invalid SMTP reply: more than {} lines", max_reply_lines);
    }

    /// Sends one line (which may hold a secret, wiped afterwards) and reads the reply; a code outside `expected`
    /// fails with `step` and the server's words.
    Result<Reply> command(std::string_view step, const Secret& line, std::initializer_list<int> expected) {
        TRY(write(line.expose() + "\r\n"));
        return expect(step, expected);
    }
    Result<Reply> command(std::string_view step, std::string_view line, std::initializer_list<int> expected) {
        return command(step, Secret(std::string(line)), expected);
    }

    Result<Reply> expect(std::string_view step, std::initializer_list<int> expected) {
        auto reply = TRY(read_reply());
        if (std::ranges::find(expected, reply.code) == expected.end())
            return custom_error("{} refused: {}", step, reply.text());
        return reply;
    }

    Status write(std::string_view bytes) { return stream_.write(bytes).map_error(stream_app_error); }

private:
    net::Stream stream_;
};

Status authenticate(Conversation& conversation, const Extensions& offered, const SmtpLogin& login) {
    if (login.auth.kind == MailAuth::Kind::AccessToken) {
        if (!offered.offers("XOAUTH2")) return custom_error("No compatible authentication mechanism was found");
        const auto initial = TRY(imap::xoauth2_initial_response(login.address, login.auth.secret));
        const Secret line("AUTH XOAUTH2 " + initial.expose());
        TRY(conversation.write(line.expose() + "\r\n"));
        const auto reply = TRY(conversation.read_reply());
        if (reply.code == 235) return {};
        if (reply.code == 334) {
            // The challenge is the server's error in JSON; an empty line asks for its final reply.
            TRY(conversation.write("\r\n"));
            const auto final_reply = TRY(conversation.read_reply());
            return custom_error("authentication refused: {}", final_reply.text());
        }
        return custom_error("authentication refused: {}", reply.text());
    }
    const auto& password = login.auth.secret.expose();
    constexpr std::string_view refused = std::string_view("\r\n\0", 3);
    if (login.address.find_first_of(refused) != std::string::npos ||
        password.find_first_of(std::string_view("\r\n", 2)) != std::string::npos)
        return invalid_input("SMTP 登录名或授权码不能含换行");
    if (offered.offers("PLAIN")) {
        const Secret plain(fmt::format("{}{}{}{}", '\0', login.address, '\0', password));
        TRY(conversation.command("authentication", Secret("AUTH PLAIN " + base64_encode(plain.expose())), {235}));
        return {};
    }
    if (offered.offers("LOGIN")) {
        TRY(conversation.command("authentication", "AUTH LOGIN", {334}));
        TRY(conversation.command("authentication", base64_encode(login.address), {334}));
        TRY(conversation.command("authentication", Secret(base64_encode(password)), {235}));
        return {};
    }
    return custom_error("No compatible authentication mechanism was found");
}

/// Envelope addresses come from parsed mailboxes; what would break the command line is refused all the same.
Status check_envelope_address(std::string_view address) {
    if (address.empty() || address.find_first_of(std::string_view("\r\n\0<> ", 6)) != std::string_view::npos)
        return invalid_input("邮箱地址 '{}' 无效: {}", address, "invalid character in address");
    return {};
}

}  // namespace

Status smtp_send(const net::Dialer& dialer, const SmtpLogin& login, const ComposedMessage& message,
                 std::stop_token stop, const SmtpOptions& options) {
    TRY(check_envelope_address(message.sender));
    for (const auto& recipient : message.recipients) TRY(check_envelope_address(recipient));

    const bool upgrade = login.port == options.starttls_port;
    auto opened = dialer.open({.host = login.host,
                               .port = login.port,
                               .tls = !upgrade,
                               .connect_timeout = options.connect_timeout,
                               .idle_timeout = options.read_timeout,
                               .stop = stop});
    if (!opened) {
        const auto error = stream_app_error(opened.error());
        if (stop.stop_requested()) return fail(error);
        return custom_error("连接 {}:{} 失败: {}", login.host, login.port, error.text);
    }
    Conversation conversation(std::move(*opened));
    const auto name = options.greeting_name.empty() ? local_host_name() : options.greeting_name;

    TRY(conversation.expect("greeting", {220}));
    auto offered = extensions_of(TRY(conversation.command("EHLO", "EHLO " + name, {250})));
    if (upgrade) {
        if (!offered.starttls) return custom_error("STARTTLS is not available on the server");
        TRY(conversation.command("STARTTLS", "STARTTLS", {220}));
        TRY(conversation.stream().start_tls().map_error(stream_app_error));
        // What was offered in the clear counts for nothing.
        offered = extensions_of(TRY(conversation.command("EHLO", "EHLO " + name, {250})));
    }
    TRY(authenticate(conversation, offered, login));
    TRY(conversation.command("sender", fmt::format("MAIL FROM:<{}>", message.sender), {250}));
    for (const auto& recipient : message.recipients)
        TRY(conversation.command("recipient", fmt::format("RCPT TO:<{}>", recipient), {250, 251}));
    TRY(conversation.command("data", "DATA", {354}));
    TRY(conversation.write(dot_stuffed(message.bytes)));
    TRY(conversation.expect("message", {250}));
    // The mail is accepted: a server that hangs up instead of answering QUIT changes nothing.
    (void)conversation.command("QUIT", "QUIT", {221});
    return {};
}

}  // namespace tavik::mail
