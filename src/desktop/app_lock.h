#pragma once

#include "base/lifecycle.h"
#include "commands/command_table.h"
#include "commands/events.h"
#include "crypto/secret.h"
#include "desktop/lock_flag.h"
#include "desktop/reveal_window.h"
#include "store/settings.h"

namespace tavik::desktop {

struct AppLockPolicy {
    uint32_t idle_minutes = 10;  ///< Never, when zero.
    bool lock_on_hide = true;    ///< Carried out by the pages.
    bool lock_on_start = true;
    bool lock_on_system_lock = true;
};
TAVIK_CAMEL_RECORD(AppLockPolicy, idle_minutes, lock_on_hide, lock_on_start, lock_on_system_lock)

struct UnlockOutcome {
    bool ok = false;
    std::string reason;
    uint32_t fail_count = 0;
    std::optional<int64_t> locked_until;
    std::string message;
};
TAVIK_CAMEL_RECORD(UnlockOutcome, ok, reason, fail_count, locked_until, message)

struct AppLockStatus {
    bool enabled = false;
    bool locked = false;
    bool has_hint = false;
    AppLockPolicy policy;
    uint32_t fail_count = 0;
    std::optional<int64_t> locked_until;
};
TAVIK_CAMEL_RECORD(AppLockStatus, enabled, locked, has_hint, policy, fail_count, locked_until)

/// An encrypted folder that locking the app closed.
struct ClosedFolder {
    std::string id;
    std::string display_name;
};

/// The optional password that locks the interface, with its hint, its policy and its lock-outs.
class AppLock {
public:
    /// Starts locked when there is a password and the policy says so.
    AppLock(store::Settings& settings, LockFlag& flag, RevealWindow& reveal_window, const Lifecycle& lifecycle,
            const Events& events, const Clock& clock);

    Result<bool> is_enabled() const;
    Result<AppLockStatus> status() const;
    Result<std::string> hint() const;
    /// The defaults, when none is stored or it can't be understood.
    Result<AppLockPolicy> policy() const;
    Status set_policy(const AppLockPolicy& policy);

    Status setup(const Secret& password, std::string_view hint);
    Status change_password(const Secret& old_password, const Secret& new_password, std::string_view hint);
    Status disable(const Secret& password);
    /// For a caller that has made sure of the user in some other way.
    Status remove_password();

    /// Closes the reveal window, even when there is no password to lock with; with one, also every open encrypted
    /// folder that can be closed. Tells the pages nothing.
    Result<std::vector<ClosedFolder>> lock_now();
    Result<UnlockOutcome> unlock(const Secret& password);
    /// Wrong passwords count towards one lock-out, whatever they were offered for.
    Result<UnlockOutcome> verify_with_throttle(const Secret& password);

    /// Closes the open encrypted folders; set by the folder service, and never fails.
    std::function<std::vector<ClosedFolder>()> close_folders;

private:
    struct Throttle {
        uint32_t fail_count = 0;
        int64_t lock_until = 0;
    };

    Result<std::string> text_of(std::string_view key) const;
    Result<bool> matches_current(const Secret& password) const;
    Status store_password(const Secret& password, std::string_view hint);
    Status store_hash(std::string_view hash, std::string_view hint);
    Result<Throttle> throttle() const;
    Status store_throttle(Throttle throttle);
    void release();

    store::Settings& settings_;
    LockFlag& flag_;
    RevealWindow& reveal_window_;
    const Lifecycle& lifecycle_;
    const Events& events_;
    const Clock& clock_;
    std::mutex attempt_;
};

void register_app_lock_commands(CommandTable& table, AppLock& lock);

}  // namespace tavik::desktop
