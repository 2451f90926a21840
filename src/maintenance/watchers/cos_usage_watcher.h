#pragma once

#include <set>

#include "base/scheduler.h"
#include "base/signals.h"
#include "desktop/interface_settings.h"
#include "desktop/notice_list.h"
#include "storage/cos_monitor.h"
#include "vault/user_access.h"

namespace tavik::maintenance {

/// Once switched on, warns when a COS bucket's traffic of the last day is far above its usual: once a day at most.
class CosUsageWatcher {
public:
    CosUsageWatcher(const vault::UserAccess& access, storage::CosMonitor monitor,
                    const desktop::InterfaceSettings& settings, const Signal<desktop::NoticeInput>& noticed)
        : access_(access), monitor_(std::move(monitor)), settings_(settings), noticed_(noticed) {}

    void start(Scheduler& scheduler);

private:
    void check_all(std::stop_token stop);
    /// Adds the credential's secrets, which mask what the service says in the log.
    std::optional<storage::S3Cred> load(const vault::CredentialMeta& credential, vault::RedactionBag& secrets);
    void check(const vault::CredentialMeta& credential, std::string_view day, std::stop_token stop);

    const vault::UserAccess& access_;
    const storage::CosMonitor monitor_;
    const desktop::InterfaceSettings& settings_;
    const Signal<desktop::NoticeInput>& noticed_;
    /// Only the rounds touch these, and they never overlap.
    std::set<std::string> skipped_;
    std::set<std::string> notified_;
};

}  // namespace tavik::maintenance
