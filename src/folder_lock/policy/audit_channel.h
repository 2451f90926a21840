#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <variant>

#include "base/clock.h"
#include "folder_lock/policy/access_policy.h"

namespace tavik::folder_lock {

using AuditMessage = std::variant<AccessEvent, DenialEvent>;

/// Reports that may wait for the recording thread: a program that reads a tree while the database is slow must not
/// grow the queue without end.
inline constexpr size_t audit_queue_capacity = 16384;

/// Carries what the file systems of mounted folders report to the one thread that records it. Sending never waits
/// for the database nor fails the sender: what a full or closed queue can't take is dropped and counted.
class AuditChannel {
public:
    explicit AuditChannel(size_t capacity = audit_queue_capacity) : capacity_(capacity) {}

    struct Closed {};
    struct TimedOut {};
    using Received = std::variant<AuditMessage, TimedOut, Closed>;

    void send(AuditMessage message);
    /// The next message; Closed only once the channel is closed and everything sent before is taken.
    Received receive(Duration patience);
    /// From now on sends are dropped; what was sent before can still be received.
    void close();

    uint64_t dropped() const { return dropped_.load(); }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<AuditMessage> queue_;
    size_t capacity_;
    bool closed_ = false;
    std::atomic<uint64_t> dropped_ = 0;
};

}  // namespace tavik::folder_lock
