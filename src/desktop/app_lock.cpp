/*
 * Keeps an optional password in the settings and locks or unlocks the interface with it. The hash,
 * hint, policy and failure counts are stored as text, while whether the app is locked now lives
 * only in the shared LockFlag. Locking sets that flag, signals the lifecycle and closes the
 * encrypted folders; a successful unlock or the removal of the password goes through release,
 * which undoes the flag and tells the listeners. Attempts through unlock pass the throttle, whose
 * counts are stored and so outlast a restart.
 */
#include "desktop/app_lock.h"

#include "base/log.h"
#include "base/numbers.h"
#include "base/text.h"
#include "crypto/password_hash.h"

namespace tavik::desktop {
namespace {

constexpr Logger logger{"tavik_lib::services::applock"};

// An empty hash means that no password is set, the same as an absent one.
constexpr std::string_view hash_key = "applock.hash";
constexpr std::string_view hint_key = "applock.hint";
constexpr std::string_view fail_count_key = "applock.fail_count";
constexpr std::string_view lock_until_key = "applock.lock_until";
constexpr std::string_view policy_key = "applock.policy";

constexpr size_t min_password_length = 4;

// The count includes the failure just made: the first 4 cost nothing, the 5th locks for 30
// seconds, the 6th for 60, and the 9th and all later ones for 900.
int64_t lock_out_seconds(uint32_t fail_count) {
    constexpr std::array<int64_t, 10> schedule{0, 0, 0, 0, 0, 30, 60, 120, 300, 900};
    return schedule[std::min<size_t>(fail_count, schedule.size() - 1)];
}

}  // namespace

AppLock::AppLock(store::Settings& settings, LockFlag& flag, RevealWindow& reveal_window, const Lifecycle& lifecycle,
                 const Events& events, const Clock& clock)
    : settings_(settings),
      flag_(flag),
      reveal_window_(reveal_window),
      lifecycle_(lifecycle),
      events_(events),
      clock_(clock) {
    // A hash that can't be read counts as no password here, and a policy that can't be read as the
    // defaults, which lock on start.
    flag_.set(is_enabled().value_or(false) && policy().value_or(AppLockPolicy()).lock_on_start);
}

Result<bool> AppLock::is_enabled() const {
    return !TRY(text_of(hash_key)).empty();
}

Result<AppLockStatus> AppLock::status() const {
    AppLockStatus status;
    status.enabled = TRY(is_enabled());
    status.locked = status.enabled && flag_.is_set();
    status.has_hint = !TRY(hint()).empty();
    status.policy = TRY(policy());
    const auto attempts = TRY(throttle());
    status.fail_count = attempts.fail_count;
    // A lock-out that has passed is left out, though its failure count is still reported.
    if (attempts.lock_until > clock_.unix_seconds()) status.locked_until = attempts.lock_until;
    return status;
}

Result<std::string> AppLock::hint() const {
    return text_of(hint_key);
}

Result<AppLockPolicy> AppLock::policy() const {
    // Only text that doesn't parse gives the defaults. A failed read stays an error, and
    // AutoLock::on_session_lock depends on the difference.
    return parse_record<AppLockPolicy>(TRY(text_of(policy_key))).value_or(AppLockPolicy());
}

Status AppLock::set_policy(const AppLockPolicy& policy) {
    return settings_.set(policy_key, dump_record(policy));
}

Status AppLock::setup(const Secret& password, std::string_view hint) {
    if (TRY(is_enabled())) return invalid_input("应用锁已启用，请使用「修改密码」");
    TRY(store_password(password, hint));
    logger.info("应用锁已启用（GUI 层锁定；MCP 不受影响）");
    return {};
}

Status AppLock::change_password(const Secret& old_password, const Secret& new_password, std::string_view hint) {
    if (!TRY(matches_current(old_password))) return permission_denied("原密码错误");
    return store_password(new_password, hint);
}

Status AppLock::disable(const Secret& password) {
    if (!TRY(matches_current(password))) return permission_denied("密码错误");
    TRY(remove_password());
    logger.info("应用锁已停用");
    return {};
}

Status AppLock::remove_password() {
    // The password goes away by storing an empty hash. Only when that succeeds is the interface
    // released, so a failed write leaves the flag as it was.
    TRY(store_hash("", ""));
    release();
    return {};
}

Result<std::vector<ClosedFolder>> AppLock::lock_now() {
    // Comes before the first read that can fail, so the reveal window closes whatever happens
    // next.
    reveal_window_.clear();
    if (!TRY(is_enabled())) return std::vector<ClosedFolder>();
    flag_.set(true);
    lifecycle_.locked.emit();
    // The callback is set from outside after construction, and calling an empty std::function
    // would throw.
    return close_folders ? close_folders() : std::vector<ClosedFolder>();
}

Result<UnlockOutcome> AppLock::unlock(const Secret& password) {
    // Stands when there is no password: the attempt succeeds and still runs release, which clears
    // a flag left set.
    UnlockOutcome outcome{.ok = true, .reason = "not_enabled", .message = "未启用应用锁"};
    if (TRY(is_enabled())) outcome = TRY(verify_with_throttle(password));
    if (outcome.ok) release();
    return outcome;
}

Result<UnlockOutcome> AppLock::verify_with_throttle(const Secret& password) {
    // Holds the read of the counts, the check and the write together. Otherwise two wrong attempts
    // at once could both read 3 and both store 4, and one failure would be lost.
    std::lock_guard lock(attempt_);
    const auto now = clock_.unix_seconds();
    const auto before = TRY(throttle());
    // During a lock-out the password isn't even checked: the right one is refused too, and the
    // count doesn't rise.
    if (before.lock_until > now) {
        return UnlockOutcome{false, "throttled", before.fail_count, before.lock_until,
                             fmt::format("尝试过于频繁，请 {} 秒后重试", before.lock_until - now)};
    }
    if (crypto::verify_password(password, TRY(text_of(hash_key)))) {
        // Success is reported only once the reset is stored; a failed write turns it into an
        // error.
        TRY(store_throttle({}));
        return UnlockOutcome{.ok = true, .message = "验证成功"};
    }

    // The count goes on from the stored one after a lock-out has ended, so a failure after the 30
    // seconds is the 6th and costs 60. Saturating keeps it from wrapping to zero, which would
    // start the schedule again.
    UnlockOutcome outcome{false, "wrong_password", saturating_add(before.fail_count, 1), std::nullopt, "密码错误"};
    if (const auto seconds = lock_out_seconds(outcome.fail_count); seconds > 0) {
        outcome.locked_until = now + seconds;
        outcome.message = fmt::format("密码错误，尝试过多，请 {} 秒后重试", seconds);
    }
    // A stored time of 0 stands for no lock-out, since it is never later than now.
    TRY(store_throttle({outcome.fail_count, outcome.locked_until.value_or(0)}));
    return outcome;
}

Result<std::string> AppLock::text_of(std::string_view key) const {
    return TRY(settings_.get(key)).value_or("");
}

Result<bool> AppLock::matches_current(const Secret& password) const {
    const auto hash = TRY(text_of(hash_key));
    if (hash.empty()) return invalid_input("尚未启用应用锁");
    return crypto::verify_password(password, hash);
}

Status AppLock::store_password(const Secret& password, std::string_view hint) {
    if (char_count(password.expose()) < min_password_length) {
        return invalid_input("密码至少需要 {} 位", min_password_length);
    }
    return store_hash(TRY(crypto::hash_password(password)), trim(hint));
}

// Every change of the hash also clears the failure count and any lock-out, so a new password
// starts afresh.
Status AppLock::store_hash(std::string_view hash, std::string_view hint) {
    TRY(settings_.set(hash_key, hash));
    TRY(settings_.set(hint_key, hint));
    return store_throttle({});
}

// Counts that are absent or not numbers are read as 0, meaning no failures and no lock-out.
Result<AppLock::Throttle> AppLock::throttle() const {
    const auto fail_count = TRY(text_of(fail_count_key));
    const auto lock_until = TRY(text_of(lock_until_key));
    return Throttle{parse_number<uint32_t>(fail_count).value_or(0), parse_number<int64_t>(lock_until).value_or(0)};
}

Status AppLock::store_throttle(Throttle throttle) {
    TRY(settings_.set(fail_count_key, std::to_string(throttle.fail_count)));
    return settings_.set(lock_until_key, std::to_string(throttle.lock_until));
}

void AppLock::release() {
    flag_.set(false);
    lifecycle_.unlocked.emit();
    events_.emit("applock://unlocked");
}

// The handlers refer to the lock without owning it, so it must outlive the table.
void register_app_lock_commands(CommandTable& table, AppLock& lock) {
    table.sync("applock_status", {}, [&] { return lock.status(); });
    table.sync("applock_get_hint", {}, [&] { return lock.hint(); });
    table.sync("applock_get_policy", {}, [&] { return lock.policy(); });
    table.sync("applock_set_policy", {"policy"}, [&](AppLockPolicy policy) { return lock.set_policy(policy); });
    table.sync("applock_setup", {"password", "hint"},
               [&](Secret password, std::string hint) { return lock.setup(password, hint); });
    table.sync("applock_change_password", {"oldPassword", "newPassword", "hint"},
               [&](Secret old_password, Secret new_password, std::string hint) {
                   return lock.change_password(old_password, new_password, hint);
               });
    table.sync("applock_disable", {"password"}, [&](Secret password) { return lock.disable(password); });
    table.sync("applock_unlock", {"password"}, [&](Secret password) { return lock.unlock(password); });
    table.sync("applock_lock", {}, [&] {
        return lock.lock_now().map([](const std::vector<ClosedFolder>& closed) {
            auto ids = Json::array();
            for (const auto& folder : closed) ids.push_back(folder.id);
            return ids;
        });
    });
}

}  // namespace tavik::desktop
