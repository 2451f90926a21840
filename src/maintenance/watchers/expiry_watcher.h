#pragma once

#include <set>

#include "base/scheduler.h"
#include "base/signals.h"
#include "desktop/interface_settings.h"
#include "desktop/notice_list.h"
#include "vault/credential_rows.h"

namespace tavik::maintenance {

/// Both lists run from the earliest expiry to the latest.
struct ExpiringCredentials {
    std::vector<vault::CredentialMeta> expired;
    std::vector<vault::CredentialMeta> expiring_soon;
    int64_t within_secs = 0;
};
TAVIK_RECORD(ExpiringCredentials, expired, expiring_soon, within_secs)

/// Warns of each credential that has expired or soon will, once in a run of the program.
class ExpiryWatcher {
public:
    ExpiryWatcher(const vault::CredentialRows& rows, const desktop::InterfaceSettings& settings,
                  const Signal<desktop::NoticeInput>& noticed, const Clock& clock)
        : rows_(rows), settings_(settings), noticed_(noticed), clock_(clock) {}

    void start(Scheduler& scheduler);

    /// Looks a week ahead unless told otherwise, and warns nobody.
    Result<ExpiringCredentials> expiring(std::optional<int64_t> within_days = std::nullopt) const;

private:
    void check();
    void announce(const vault::CredentialMeta& credential);

    const vault::CredentialRows& rows_;
    const desktop::InterfaceSettings& settings_;
    const Signal<desktop::NoticeInput>& noticed_;
    const Clock& clock_;
    /// Only the rounds touch it, and they never overlap.
    std::set<std::string> announced_;
};

}  // namespace tavik::maintenance
