#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "support/server_connection.h"

// An IMAP server on loopback that misbehaves in one way of the test's choosing: it logs anyone in, speaks TLS from the
// first byte with a self-signed certificate for "mail.test", and serves every connection until the client hangs up.
namespace tavik::test {

class HostileImap {
public:
    enum class Trick {
        /// Answers SELECT with untagged lines that never end.
        EndlessSelect,
        /// Answers every FETCH with messages under ever new sequence numbers and UIDs, from the first it was asked
        /// for onwards, and never ends the answer.
        EndlessFetch,
        /// Logs in, then answers nothing more.
        SilentAfterLogin,
        /// Refuses SELECT with the login it was sent repeated in its words, far enough in to straddle any short cut.
        EchoesLogin,
    };

    explicit HostileImap(Trick trick, uint32_t exists = 1000);
    ~HostileImap();

    uint16_t port() const { return port_; }
    /// For the client's trust: the certificate is its own root.
    fs::path certificate() const { return identity_.certificate(); }
    size_t connections() const { return connections_; }
    /// How many message answers it has sent, over all connections.
    uint64_t answers_sent() const { return answers_; }

private:
    void accept_all();
    void serve(int socket);
    bool answer(SSL* tls, std::string_view line);
    bool stream_fetches(SSL* tls, uint32_t first);
    bool stream_select(SSL* tls);

    const Trick trick_;
    const uint32_t exists_;
    TlsIdentity identity_{"mail.test"};
    UniqueFd listener_;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_ = false;
    std::atomic<size_t> connections_ = 0;
    std::atomic<uint64_t> answers_ = 0;
    std::mutex mutex_;
    std::vector<int> peers_;
    std::vector<std::jthread> servers_;
    std::jthread acceptor_;
};

}  // namespace tavik::test

namespace tavik::test {

/// The process's peak resident set since the last `forget_resident_peak`, in bytes.
uint64_t resident_peak_bytes();
/// Starts the peak afresh from what is resident now.
void forget_resident_peak();

}  // namespace tavik::test
