#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include <openssl/ssl.h>

#include "support/test_ca.h"

// Mail servers on loopback that misbehave in one way of the test's choosing. Each speaks TLS from the first byte with
// a certificate for "mail.test" from the test's CA, takes any login, and serves every connection until the client
// hangs up.
namespace tavik::test {

/// One client's connection, in TLS or in the clear.
class Wire {
public:
    explicit Wire(int socket) : socket_(socket) {}

    /// Goes on in TLS; false when the handshake failed.
    bool start_tls(SSL_CTX* context);
    bool write(std::string_view bytes) const;
    /// Up to the next CRLF; nothing once the client has gone.
    std::optional<std::string> read_line();

private:
    int socket_;
    std::unique_ptr<SSL, decltype(&SSL_free)> tls_{nullptr, SSL_free};
    std::string pending_;
};

class HostileServer {
public:
    HostileServer(const HostileServer&) = delete;
    virtual ~HostileServer();

    uint16_t port() const { return port_; }
    size_t connections() const { return connections_; }

protected:
    /// In the clear without a CA; with one, in TLS from the first byte unless the client is to ask for it.
    HostileServer(const TestCa* ca, bool starttls = false);
    /// Starts accepting; a subclass calls it once it is whole, and `stop` in its destructor, before it goes.
    void start();
    void stop();
    /// Talks to one client; returns when it is done with it.
    virtual void converse(Wire& wire) = 0;
    bool stopping() const { return stopping_; }
    SSL_CTX* tls_context() const { return context_.get(); }

    /// Lines are written in chunks of about this size, so that an endless answer goes at the speed of the wire.
    static constexpr size_t chunk_bytes = 64 << 10;

private:
    void accept_all();
    void serve(int socket);

    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_{nullptr, SSL_CTX_free};
    const bool starttls_;
    UniqueFd listener_;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_ = false;
    std::atomic<size_t> connections_ = 0;
    std::mutex mutex_;
    std::vector<int> peers_;
    std::vector<std::jthread> servers_;
    std::jthread acceptor_;
};

class HostileImap final : public HostileServer {
public:
    enum class Trick {
        /// Answers SELECT with untagged lines that never end.
        EndlessSelect,
        /// Answers every FETCH with messages under ever new sequence numbers and UIDs, from the first it was asked
        /// for onwards, and never ends the answer.
        EndlessFetch,
        /// Greets in the clear, then answers nothing: a client waits as long as it lets itself.
        Silent,
        /// Answers SELECT with a broken response that repeats the password it was sent, far enough in to straddle
        /// any short cut.
        EchoesLogin,
        /// Closes the connection at the first FETCH, in the middle of a synchronisation.
        ClosesAtFetch,
    };

    /// With `starttls`, it greets in the clear and offers STARTTLS, as a server on any port but 993 must.
    HostileImap(const TestCa& ca, Trick trick, uint32_t exists = 1000, bool starttls = false);
    ~HostileImap() override;

    /// How many message answers it has sent, over all connections.
    uint64_t answers_sent() const { return answers_; }

private:
    void converse(Wire& wire) override;
    bool answer(Wire& wire, std::string_view line, std::string& password);
    bool stream_fetches(Wire& wire, uint32_t first);
    bool stream_select(Wire& wire);

    const Trick trick_;
    const uint32_t exists_;
    std::atomic<uint64_t> answers_ = 0;
};

/// Takes the login, then refuses the sender with a broken reply that repeats the password, past the first 190 bytes.
class EchoingSmtp final : public HostileServer {
public:
    explicit EchoingSmtp(const TestCa& ca) : HostileServer(&ca) { start(); }
    ~EchoingSmtp() override;

private:
    void converse(Wire& wire) override;
};

/// The process's peak resident set since the last `forget_resident_peak`, in bytes.
uint64_t resident_peak_bytes();
/// Starts the peak afresh from what is resident now.
void forget_resident_peak();

}  // namespace tavik::test
