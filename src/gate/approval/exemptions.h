#pragma once

#include <map>
#include <mutex>

#include "base/clock.h"
#include "commands/events.h"

namespace tavik::gate {

struct Exemption {
    std::string capability;
    std::string label;
    std::optional<uint32_t> remaining_uses;  ///< Unlimited when absent.
    std::optional<Duration> deadline;        ///< An uptime; until the program exits when absent.
};

struct ExemptInfo {
    std::string key;
    std::string capability;
    std::string label;
    std::optional<uint64_t> expires_in_secs;
    std::optional<uint32_t> remaining_uses;
};
TAVIK_RECORD(ExemptInfo, key, capability, label, expires_in_secs, remaining_uses)

/// Standing approvals, by capability name or by the key of a narrower scope. They are never stored.
class Exemptions {
public:
    Exemptions(const Clock& clock, const Events& events) : clock_(clock), events_(events) {}

    void insert(const std::string& key, Exemption exemption);
    /// Whether an exemption of that key stands; if so, one of its uses is taken.
    bool use(const std::string& key);

    /// Those that end soonest come first.
    std::vector<ExemptInfo> list();
    bool revoke(const std::string& key);
    void clear();

private:
    void announce_change() const;

    const Clock& clock_;
    const Events& events_;

    std::mutex mutex_;
    std::map<std::string, Exemption> by_key_;
};

}  // namespace tavik::gate
