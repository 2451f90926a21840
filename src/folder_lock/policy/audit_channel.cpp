/*
 * Senders and the receiver share one queue under a mutex; a send either queues its message and
 * wakes a waiter, or only raises the atomic drop counter after the lock is released.
 */
#include "folder_lock/policy/audit_channel.h"

namespace tavik::folder_lock {

void AuditChannel::send(AuditMessage message) {
    {
        const std::lock_guard lock(mutex_);
        if (!closed_ && queue_.size() < capacity_) {
            queue_.push_back(std::move(message));
            arrived_.notify_one();
            return;
        }
    }
    dropped_.fetch_add(1);
}

AuditChannel::Received AuditChannel::receive(Duration patience) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, patience, [&] { return !queue_.empty() || closed_; })) return TimedOut{};
    // Only a close ends the wait with nothing queued, so messages left over at the close are
    // handed out first.
    if (queue_.empty()) return Closed{};
    auto message = std::move(queue_.front());
    queue_.pop_front();
    return message;
}

void AuditChannel::close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    arrived_.notify_all();
}

}  // namespace tavik::folder_lock
