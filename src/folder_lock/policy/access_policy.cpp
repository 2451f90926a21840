#include "folder_lock/policy/access_policy.h"

#include <fcntl.h>

namespace tavik::folder_lock {

AccessKind access_kind_of_open(int open_flags) {
    return (open_flags & O_ACCMODE) == O_WRONLY ? AccessKind::Write : AccessKind::Read;
}

void AccessPolicy::set(PolicyMode mode, std::vector<ProcessRule> rules) {
    const std::lock_guard lock(mutex_);
    mode_ = mode;
    rules_ = std::move(rules);
    cache_.clear();
}

PolicyMode AccessPolicy::mode() const {
    const std::lock_guard lock(mutex_);
    return mode_;
}

AccessDecision AccessPolicy::decide(pid_t tid) {
    if (mode() == PolicyMode::Off) return AccessDecision::allow();
    // Read outside the lock, so that the file system's threads don't wait in turn for the kernel's answers.
    const auto process = identity_(tid);
    const std::lock_guard lock(mutex_);
    // The rules may have changed meanwhile: the decision is made under those in force now.
    if (mode_ == PolicyMode::Off) return AccessDecision::allow();
    if (!process) return AccessDecision::deny(fmt::format("无法确认 PID {} 的身份", tid));
    if (const auto found = cache_.find(process->pid); found != cache_.end() &&
                                                      found->second.image_path == process->image_path &&
                                                      found->second.start_time == process->start_time) {
        return found->second.decision;
    }
    auto decision = judge(*process);
    cache_.insert_or_assign(process->pid, Cached{process->image_path, process->start_time, decision});
    return decision;
}

AccessDecision AccessPolicy::judge(const ProcessIdentity& process) const {
    bool matched = false;
    for (const auto& rule : rules_) {
        // A signature can't be checked here, so a signer rule never vouches for a program.
        if (!rule.enabled || rule.kind == RuleKind::Signer) continue;
        if (!glob_match_path(rule.pattern, process.image_path)) continue;
        matched = true;
        if (rule.action == RuleAction::Deny) {
            return AccessDecision::deny(
                fmt::format("「{}」被拒绝规则命中：{}", exe_file_name(process.image_path), rule.pattern));
        }
    }
    if (matched) return AccessDecision::allow();
    return AccessDecision::deny(fmt::format("「{}」不在白名单中", exe_file_name(process.image_path)));
}

}  // namespace tavik::folder_lock
