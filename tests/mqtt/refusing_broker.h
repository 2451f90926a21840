#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/files.h"

namespace tavik::test {

/// A broker of a few packets on a loopback port that accepts every connection and refuses, in its SUBACK, the
/// subscription of the filters it is given: what mosquitto never does, for it grants what its ACL denies. One that
/// hangs up instead takes the login and the SUBSCRIBE, then closes without an answer.
class RefusingBroker {
public:
    explicit RefusingBroker(std::set<std::string> refused, bool hangs_up = false);
    ~RefusingBroker();

    uint16_t port() const { return port_; }
    std::string profile() const;
    /// Connections that it took.
    int connections() const { return connections_; }
    /// When it took each one.
    std::vector<std::chrono::steady_clock::time_point> connected_at() const {
        std::lock_guard lock(peers_mutex_);
        return connected_at_;
    }

private:
    void serve();
    void answer(int peer) const;

    std::set<std::string> refused_;
    const bool hangs_up_;
    UniqueFd socket_;
    uint16_t port_ = 0;
    std::atomic<int> connections_ = 0;
    mutable std::mutex peers_mutex_;
    std::vector<int> peers_;
    std::vector<std::chrono::steady_clock::time_point> connected_at_;
    std::jthread serving_;
};

}  // namespace tavik::test
