#include <netinet/in.h>
#include <sys/socket.h>

#include <random>
#include <thread>

#include "base/text.h"
#include "mail/oauth/sign_in.h"
#include "mail/sending.h"
#include "mail/smtp/client.h"

// What outside parties hand the sending side, mutated at random: SMTP replies, the browser's callback requests,
// token answers and ID tokens, and the texts a mail is composed of. Nothing may crash, hang or let a line break
// start a header. TAVIK_FUZZ_SEED replays a run, TAVIK_FUZZ_ROUNDS sets its length.
namespace tavik::test {
namespace {

using namespace mail;

class Mutator {
public:
    Mutator() : seed_(setting("TAVIK_FUZZ_SEED").value_or(std::random_device()())) {
        std::printf("seed %llu\n", static_cast<unsigned long long>(seed_));
        random_.seed(seed_);
    }

    size_t below(size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(random_); }

    /// A valid sample with bytes flipped, cut, repeated, or control characters and line breaks put in.
    std::string mutate(std::string text) {
        static constexpr std::string_view nasty[] = {"\r",     "\n",   "\r\n",       std::string_view("\0", 1),
                                                     "\x01",   ".",    "=?utf-8?b?", "\"",
                                                     "<",      ">",    ",",          "%",
                                                     "%0d%0a", "\xff", "\xe4\xbd",   "  ",
                                                     "250-",   "334 ", "&",          "?"};
        for (size_t steps = 1 + below(6); steps > 0; --steps) {
            const auto at = text.empty() ? 0 : below(text.size() + 1);
            switch (below(5)) {
                case 0:
                    if (!text.empty() && at < text.size()) text[at] = static_cast<char>(below(256));
                    break;
                case 1:
                    text.insert(at, nasty[below(std::size(nasty))]);
                    break;
                case 2:
                    text.resize(at);
                    break;
                case 3:
                    text.insert(at, text.substr(at, below(64)));
                    break;
                default:
                    text.insert(at, std::string(1 + below(1200), static_cast<char>(32 + below(95))));
            }
        }
        return text;
    }

    int64_t rounds() const { return static_cast<int64_t>(setting("TAVIK_FUZZ_ROUNDS").value_or(3000)); }

private:
    static std::optional<uint64_t> setting(const char* name) {
        const auto text = environment_variable(name);
        if (!text) return std::nullopt;
        try {
            return std::stoull(*text);
        } catch (...) {
            return std::nullopt;
        }
    }

    uint64_t seed_;
    std::mt19937_64 random_;
};

/// Answers each connection with the reply that the test hands it, then hangs up.
class ReplyServer {
public:
    ReplyServer() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
        socklen_t length = sizeof address;
        if (bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(socket_.get(), 8) != 0 ||
            getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no reply server");
        port_ = ntohs(address.sin_port);
    }

    uint16_t port() const { return port_; }

    /// Serves one connection on a thread: `greeting` at once, `ehlo` after the first line that comes.
    std::jthread serve(std::string greeting, std::string ehlo) const {
        return std::jthread([this, greeting = std::move(greeting), ehlo = std::move(ehlo)] {
            const UniqueFd connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            (void)::send(connection.get(), greeting.data(), greeting.size(), MSG_NOSIGNAL);
            char buffer[512];
            if (::recv(connection.get(), buffer, sizeof buffer, 0) > 0)
                (void)::send(connection.get(), ehlo.data(), ehlo.size(), MSG_NOSIGNAL);
            ::shutdown(connection.get(), SHUT_RDWR);
        });
    }

private:
    UniqueFd socket_;
    uint16_t port_ = 0;
};

/// A browser's visit: the bytes, then whatever comes back until the server hangs up. Failures don't matter.
void visit(uint16_t port, std::string_view bytes) {
    const UniqueFd connection(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const timeval patience{.tv_sec = 5};
    setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
    if (::connect(connection.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    (void)::send(connection.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    char buffer[4096];
    while (::recv(connection.get(), buffer, sizeof buffer, 0) > 0) {
    }
}

TEST(SendingFuzz, DISABLED_SurvivesWhatServersBrowsersAndAgentsSend) {
    Mutator mutator;
    const auto rounds = mutator.rounds();

    // SMTP replies in the clear, before any secret would be sent.
    const ReplyServer server;
    net::AppProxy proxy;
    const net::Dialer dialer(proxy);
    const ComposedMessage message{.bytes = "Subject: x\r\n\r\nbody", .sender = "me@x.test", .recipients = {"a@x.test"}};
    for (int64_t round = 0; round < rounds / 4; ++round) {
        const auto serving = server.serve(mutator.mutate("220 mail.test ESMTP\r\n"),
                                          mutator.mutate("250-mail.test\r\n250-AUTH PLAIN LOGIN\r\n250 STARTTLS\r\n"));
        const auto sent =
            smtp_send(dialer, {.host = "127.0.0.1", .port = server.port(), .address = "me@x.test"}, message, {},
                      {.connect_timeout = 2s, .read_timeout = 200ms, .starttls_port = server.port()});
        ASSERT_FALSE(sent);
    }

    // The browser's requests to the callback server: only the right state with a code ends it with that code.
    for (int64_t round = 0; round < rounds / 4; ++round) {
        UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
        ASSERT_EQ(::listen(listener.get(), 8), 0);
        ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
        const auto request = mutator.mutate("GET /?code=the-code&state=right HTTP/1.1\r\nHost: localhost\r\n\r\n");
        std::jthread browser([&, port = ntohs(address.sin_port)] {
            visit(port, request);
            // Whatever that was, a proper redirect still ends the wait, if the wait goes on.
            visit(port, "GET /?code=final&state=right HTTP/1.1\r\n\r\n");
        });
        const auto code = await_oauth_callback(listener.get(), "right", 5s, {});
        // A visit still queued is refused at once, not left waiting.
        listener = UniqueFd();
        if (code && *code != "final") {
            EXPECT_NE(request.find("state=right"), std::string::npos) << request;
        }
    }

    // Token records and ID tokens.
    for (int64_t round = 0; round < rounds; ++round) {
        (void)read_oauth_tokens(mutator.mutate(
            R"({"provider":"microsoft","refresh_token":"r","access_token":"a","expires_at":1,"email":null})"));
        (void)id_token_email(mutator.mutate("eyJhbGciOiJub25lIn0.eyJlbWFpbCI6ImFAYi50ZXN0In0.c2ln"));
        (void)form_decode(mutator.mutate("code=a%20b&state=x+y&error_description=%E4%BD%A0"));
    }

    // Whatever the subject, the names and the file names, the message is ASCII, its lines fit SMTP, and its header
    // block names only the headers we write.
    for (int64_t round = 0; round < rounds; ++round) {
        const OutgoingMail mail{.from_address = "me@mail.test",
                                .display_name = mutator.mutate("我 Me"),
                                .to = {mutator.mutate("Zhang San <zhang@example.com>")},
                                .cc = {mutator.mutate("li@example.com")},
                                .subject = mutator.mutate("你好 there"),
                                .body_text = mutator.mutate("plain words\n.\nmore"),
                                .attachments = {{mutator.mutate("报告.pdf"), mutator.mutate("application/pdf"),
                                                 mutator.mutate("%PDF-1.4")}}};
        const auto composed = build_mime_message(mail, 1'700'000'000);
        if (!composed) continue;
        const auto& bytes = composed->bytes;
        const auto odd =
            std::ranges::find_if(bytes, [](char c) { return static_cast<unsigned char>(c) >= 0x80 || c == 0; });
        ASSERT_EQ(odd, bytes.end()) << debug_quoted(bytes.substr(std::max<size_t>(odd - bytes.begin(), 80) - 80, 160));
        const auto head = bytes.substr(0, bytes.find("\r\n\r\n"));
        for (const auto line : split(bytes, "\r\n")) ASSERT_LE(line.size(), 998u) << debug_quoted(line.substr(0, 120));
        for (const auto line : split(head, "\r\n")) {
            if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
            const auto name = line.substr(0, line.find(':'));
            static constexpr std::string_view ours[] = {
                "Date", "From", "Subject", "To", "Cc", "MIME-Version", "Content-Type", "Content-Transfer-Encoding"};
            ASSERT_NE(std::ranges::find(ours, name), std::end(ours)) << head;
        }
    }
}

}  // namespace
}  // namespace tavik::test
