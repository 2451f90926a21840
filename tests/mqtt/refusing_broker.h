#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "base/files.h"

namespace tavik::test {

/// A broker of a few packets on a loopback port that accepts every connection and refuses, in its SUBACK, the
/// subscription of the filters it is given: what mosquitto never does, for it grants what its ACL denies.
class RefusingBroker {
public:
    explicit RefusingBroker(std::set<std::string> refused);
    ~RefusingBroker();

    uint16_t port() const { return port_; }
    std::string profile() const;
    /// Connections that it took.
    int connections() const { return connections_; }

private:
    void serve();
    void answer(int peer) const;

    std::set<std::string> refused_;
    UniqueFd socket_;
    uint16_t port_ = 0;
    std::atomic<int> connections_ = 0;
    std::mutex peers_mutex_;
    std::vector<int> peers_;
    std::jthread serving_;
};

}  // namespace tavik::test
