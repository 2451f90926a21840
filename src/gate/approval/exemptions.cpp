/*
 * Keeps the standing approvals in one map behind a mutex. No timer removes an expired entry: it
 * goes when it is next used or when the list is next read. Announcements are sent after the lock
 * is released, so a listener that calls back in does not block on the mutex.
 */
#include "gate/approval/exemptions.h"

#include <algorithm>

namespace tavik::gate {
namespace {

bool has_expired(const Exemption& exemption, Duration now) {
    // A deadline equal to `now` has already passed.
    return exemption.deadline && *exemption.deadline <= now;
}

}  // namespace

void Exemptions::insert(const std::string& key, Exemption exemption) {
    std::unique_lock lock(mutex_);
    by_key_.insert_or_assign(key, std::move(exemption));
    lock.unlock();
    announce_change();
}

bool Exemptions::use(const std::string& key) {
    std::unique_lock lock(mutex_);
    const auto found = by_key_.find(key);
    if (found == by_key_.end()) return false;

    auto& uses = found->second.remaining_uses;
    const bool stands = !has_expired(found->second, clock_.uptime());
    // An unlimited exemption is left as it was, so there is nothing to announce.
    if (stands && !uses) return true;
    if (stands && *uses > 1) {
        --*uses;
    } else {
        // Expired entries and last uses both end here; a last use still allows its call, because
        // `stands` was settled before the erase.
        by_key_.erase(found);
    }
    lock.unlock();
    announce_change();
    return stands;
}

std::vector<ExemptInfo> Exemptions::list() {
    const auto now = clock_.uptime();
    std::lock_guard lock(mutex_);
    std::erase_if(by_key_, [&](const auto& entry) { return has_expired(entry.second, now); });

    std::vector<ExemptInfo> standing;
    for (const auto& [key, exemption] : by_key_) {
        standing.push_back({key, exemption.capability, exemption.label, std::nullopt, exemption.remaining_uses});
        // Rounded down: 90.5 seconds left shows as 90.
        if (exemption.deadline) standing.back().expires_in_secs = (*exemption.deadline - now) / 1s;
    }
    std::ranges::stable_sort(standing, {}, [](const ExemptInfo& info) {
        // Entries without a deadline sort last, and ties keep the map's key order.
        return info.expires_in_secs.value_or(std::numeric_limits<uint64_t>::max());
    });
    return standing;
}

bool Exemptions::revoke(const std::string& key) {
    std::unique_lock lock(mutex_);
    const bool removed = by_key_.erase(key) > 0;
    lock.unlock();
    if (removed) announce_change();
    return removed;
}

void Exemptions::clear() {
    std::unique_lock lock(mutex_);
    by_key_.clear();
    lock.unlock();
    announce_change();
}

void Exemptions::announce_change() const {
    events_.emit("vault://approval-exempt-changed");
}

}  // namespace tavik::gate
