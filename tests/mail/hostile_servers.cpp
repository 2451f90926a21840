/*
 * Runs loopback mail servers that answer clients in broken or endless ways. The base class listens
 * on a port the kernel picks, accepts on one thread and gives each connection its own thread,
 * which passes a Wire to the subclass's converse and hangs up when that returns. One mutex guards
 * the open sockets and the connection threads, so that stopping can wake a thread blocked on a
 * socket before joining it. Subclass constructors start accepting as their last step and subclass
 * destructors stop first, because the threads use subclass members. Two free functions read and
 * reset the process's peak memory through /proc.
 */
#include "mail/hostile_servers.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>

#include "base/encoding.h"
#include "base/text.h"
#include "support/results.h"

namespace tavik::test {
namespace {

/// The first number of a set such as "951:1000" or "17:*".
uint32_t first_of(std::string_view set) {
    // With no separator the search gives npos and the whole set is parsed; a start that can't be
    // parsed counts as 1.
    return parse_number<uint32_t>(set.substr(0, set.find_first_of(":,"))).value_or(1);
}

/// The last quoted string of a LOGIN line, unescaped.
std::string login_password(std::string_view line) {
    const auto close = line.rfind('"');
    const auto open = close == std::string_view::npos ? close : line.rfind(" \"", close);
    if (open == std::string_view::npos) return {};
    std::string password;
    // `open` is the space before the opening quote, so the text begins two further on. In `a LOGIN
    // "me" "pw"` close is 16 and open is 12, and the loop copies 14 and 15.
    for (auto i = open + 2; i < close; ++i) {
        if (line[i] == '\\' && i + 1 < close) ++i;
        password += line[i];
    }
    return password;
}

}  // namespace

HostileServer::HostileServer(const TestCa* ca, bool starttls) : starttls_(starttls) {
    if (ca) {
        const auto issued = ca->issue("mail.test");
        context_.reset(SSL_CTX_new(TLS_server_method()));
        if (SSL_CTX_use_certificate_file(context_.get(), issued.certificate.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_.get(), issued.key.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("no certificate for the hostile server");
    }
    listener_ = UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Port 0 lets the kernel choose; getsockname then writes the chosen port back into this
    // structure.
    sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    socklen_t size = sizeof address;
    if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener_.get(), 16) != 0 ||
        getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        must(Status(os_error(errno)));
    port_ = ntohs(address.sin_port);
}

void HostileServer::start() {
    // The socket has been listening since the constructor, so a client that connects before this
    // thread runs waits in the backlog.
    acceptor_ = std::jthread([this] { accept_all(); });
}

HostileServer::~HostileServer() {
    stop();
}

void HostileServer::stop() {
    stopping_ = true;
    // On Linux this makes a blocked accept4 return an error, which ends accept_all.
    shutdown(listener_.get(), SHUT_RDWR);
    // Assigning an empty jthread joins the old one. After that nothing can add to peers_ or
    // servers_.
    acceptor_ = {};
    decltype(servers_) serving;
    {
        const std::lock_guard lock(mutex_);
        // Shut down but not closed: the descriptor belongs to the connection's own thread, whose
        // blocked read or write now returns.
        for (const int peer : peers_) shutdown(peer, SHUT_RDWR);
        serving = std::move(servers_);
    }
    // Joined without the lock, which each of them takes to forget its socket as it ends.
    serving.clear();
}

bool Wire::start_tls(SSL_CTX* context) {
    // tls_ stays set even when the handshake fails, so the caller must drop the connection on
    // false.
    tls_.reset(SSL_new(context));
    return SSL_set_fd(tls_.get(), socket_) == 1 && SSL_accept(tls_.get()) == 1;
}

bool Wire::write(std::string_view bytes) const {
    if (tls_) return SSL_write(tls_.get(), bytes.data(), static_cast<int>(bytes.size())) > 0;
    // MSG_NOSIGNAL turns a write to a client that hung up into an error instead of a SIGPIPE that
    // would end the test process.
    return send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::optional<std::string> Wire::read_line() {
    char buffer[4096];
    // Bytes after the first CRLF stay in pending_, so two commands that arrive in one read are
    // handed out by two calls, the second without touching the socket.
    for (auto end = pending_.find("\r\n");; end = pending_.find("\r\n")) {
        if (end != std::string::npos) {
            auto line = pending_.substr(0, end);
            pending_.erase(0, end + 2);
            return line;
        }
        const auto got = tls_ ? SSL_read(tls_.get(), buffer, sizeof buffer) : recv(socket_, buffer, sizeof buffer, 0);
        if (got <= 0) return std::nullopt;
        pending_.append(buffer, static_cast<size_t>(got));
    }
}

void HostileServer::accept_all() {
    while (!stopping_) {
        const int peer = accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) return;
        const std::lock_guard lock(mutex_);
        if (stopping_) {
            close(peer);
            return;
        }
        ++connections_;
        // Listed before its thread exists and under the lock serve needs to remove it, so the
        // removal can't come first.
        peers_.push_back(peer);
        servers_.emplace_back([this, peer] { serve(peer); });
    }
}

void HostileServer::serve(int socket) {
    // Declared first and so destroyed last, after the wire has freed its TLS state and the socket
    // has left peers_.
    const UniqueFd owned(socket);
    {
        Wire wire(socket);
        if (!context_ || starttls_ || wire.start_tls(context_.get())) converse(wire);
    }
    // Before the number is closed and can name another file, nobody may shut it down any more.
    const std::lock_guard lock(mutex_);
    std::erase(peers_, socket);
}

HostileImap::HostileImap(const TestCa& ca, Trick trick, uint32_t exists, bool starttls)
    : HostileServer(trick == Trick::Silent ? nullptr : &ca, starttls), trick_(trick), exists_(exists) {
    start();
}

HostileImap::~HostileImap() {
    stop();
}

void HostileImap::converse(Wire& wire) {
    if (!wire.write("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n")) return;
    std::string password;
    while (!stopping()) {
        const auto line = wire.read_line();
        if (!line || !answer(wire, *line, password)) return;
    }
}

// Returns whether the conversation goes on; false makes converse return, which closes the
// connection.
bool HostileImap::answer(Wire& wire, std::string_view line, std::string& password) {
    const auto words = split_whitespace(line);
    if (words.size() < 2) return false;
    const std::string tag(words[0]);
    const auto command = ascii_upper(words[1]);
    const auto done = [&] { return wire.write(tag + " OK done\r\n"); };
    if (trick_ == Trick::Silent) return true;
    if (command == "LOGIN") {
        password = login_password(line);
        return done();
    }
    if (command == "ID") return done();
    if (command == "CAPABILITY") return wire.write("* CAPABILITY IMAP4rev1 STARTTLS\r\n" + tag + " OK done\r\n");
    if (command == "STARTTLS") return wire.write(tag + " OK begin\r\n") && wire.start_tls(tls_context());
    if (command == "LOGOUT") return wire.write("* BYE bye\r\n" + tag + " OK done\r\n") && false;
    if (command == "SELECT") {
        // The response code never closes, so the client can't parse the line and quotes it.
        if (trick_ == Trick::EchoesLogin)
            return wire.write(fmt::format("* NO [ALERT {} {}\r\n", std::string(60, '.'), password));
        if (trick_ == Trick::EndlessSelect) return stream_select(wire);
        return wire.write(
            fmt::format("* {} EXISTS\r\n* OK [UIDVALIDITY 7] valid\r\n{} OK [READ-WRITE] done\r\n", exists_, tag));
    }
    // The set is the fourth word of "a5 UID FETCH 951:1000 (FLAGS)" but the third of a plain
    // FETCH.
    const bool by_uid = command == "UID" && words.size() > 3 && ascii_upper(words[2]) == "FETCH";
    if ((command == "FETCH" || by_uid) && trick_ == Trick::ClosesAtFetch) return false;
    if (command == "FETCH" || by_uid) return stream_fetches(wire, first_of(words[by_uid ? 3 : 2]));
    return done();
}

bool HostileImap::stream_select(Wire& wire) {
    // Each line is 98 bytes, so a chunk holds 669 of them, 65562 bytes.
    const std::string line = fmt::format("* OK [UNSEEN 1] {}\r\n", std::string(80, 'x'));
    std::string chunk;
    while (chunk.size() < chunk_bytes) chunk += line;
    while (!stopping()) {
        if (!wire.write(chunk)) return false;
    }
    return false;
}

bool HostileImap::stream_fetches(Wire& wire, uint32_t first) {
    std::string chunk;
    for (uint64_t n = first; !stopping(); ++n) {
        const auto header = fmt::format("Subject: stray {}\r\nFrom: someone@example.com\r\n\r\n", n);
        // The tripled braces print a literal's length in braces. For message 951 the header has 49
        // bytes, giving {49}; a wrong count would make the client misread what follows.
        chunk += fmt::format("* {0} FETCH (UID {0} FLAGS () RFC822.SIZE 100 BODY[HEADER] {{{1}}}\r\n{2})\r\n",
                             static_cast<uint32_t>(n), header.size(), header);
        ++answers_;
        if (chunk.size() < chunk_bytes) continue;
        if (!wire.write(chunk)) return false;
        chunk.clear();
    }
    return false;
}

EchoingSmtp::~EchoingSmtp() {
    stop();
}

void EchoingSmtp::converse(Wire& wire) {
    if (!wire.write("220 hostile ready\r\n")) return;
    std::string password;
    while (!stopping()) {
        const auto line = wire.read_line();
        if (!line) return;
        const auto upper = ascii_upper(*line);
        std::string reply = "250 ok\r\n";
        if (upper.starts_with("EHLO")) {
            reply = "250-hostile\r\n250 AUTH PLAIN\r\n";
        } else if (upper.starts_with("AUTH PLAIN ")) {
            const auto plain = base64_decode(line->substr(11)).value_or("");
            // The decoded text separates its fields with NUL and the password comes last. Without
            // a NUL, npos + 1 is 0 and the whole text is taken.
            password = plain.substr(plain.rfind('\0') + 1);
            reply = "235 ok\r\n";
        } else if (upper.starts_with("MAIL FROM")) {
            // No reply code: the client quotes the line as it is.
            reply = fmt::format("550:{} {}\r\n", std::string(186, '.'), password);
        }
        if (!wire.write(reply)) return;
    }
}

uint64_t resident_peak_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The kernel gives the figure in kB, hence the shift: 2048 kB becomes 2097152 bytes.
        if (const auto rest = strip_prefix(line, "VmHWM:"))
            return parse_number<uint64_t>(trim(strip_suffix(trim(*rest), "kB").value_or(*rest))).value_or(0) << 10;
    }
    return 0;
}

void forget_resident_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace tavik::test
