#include "folder_lock/policy/access_policy.h"

#include <fcntl.h>

namespace tavik::folder_lock {
namespace {

constexpr size_t remembered_programs = 4096;

}  // namespace

AccessKind access_kind_of_open(int open_flags) {
    return (open_flags & O_ACCMODE) == O_WRONLY ? AccessKind::Write : AccessKind::Read;
}

void AccessPolicy::set(PolicyMode mode, std::vector<ProcessRule> rules) {
    const std::lock_guard lock(mutex_);
    mode_ = mode;
    rules_ = std::move(rules);
    verdicts_.clear();
    known_elsewhere_.clear();
}

PolicyMode AccessPolicy::mode() const {
    const std::lock_guard lock(mutex_);
    return mode_;
}

AccessDecision AccessPolicy::decide(pid_t tid) {
    if (mode() == PolicyMode::Off) return AccessDecision::allow();
    // Read outside the lock, so that the file system's threads don't wait in turn for the kernel's answers. While a
    // request waits for its answer its thread can't exec (the exec waits for it), so what is read of it holds together.
    const auto file = programs_.running_file(tid);
    const auto key = file ? file_key(*file) : std::string();
    std::optional<Named> named;
    {
        const std::lock_guard lock(mutex_);
        if (mode_ == PolicyMode::Off) return AccessDecision::allow();
        if (!file) return AccessDecision::deny(fmt::format("无法确认 PID {} 的身份", tid));
        if (const auto found = names_.find(key); found != names_.end()) named = found->second;
    }
    if (!named) {
        auto path = programs_.image(tid);
        if (!path) return AccessDecision::deny(fmt::format("无法确认 PID {} 的身份", tid));
        named = Named{std::move(*path), file->mount != 0 && programs_.mount_is_ours(file->mount)};
        // A file with several names, or none left, may go by another the next time.
        if (file->links == 1) {
            const std::lock_guard lock(mutex_);
            if (names_.size() >= remembered_programs) names_.clear();
            names_.emplace(key, *named);
        }
    }
    const auto elsewhere = [&] {
        return AccessDecision::deny(fmt::format("「{}」运行的文件来自另一个挂载命名空间，无法确认它就是规则所指的文件",
                                                exe_file_name(named->path)));
    };
    const auto known = key + named->path;
    {
        const std::lock_guard lock(mutex_);
        // The rules may have changed meanwhile: the decision is made under those in force now.
        if (mode_ == PolicyMode::Off) return AccessDecision::allow();
        auto decision = verdict_of(named->path);
        if (!decision.allowed() || named->ours || known_elsewhere_.contains(known)) return decision;
    }
    // A mount there may have put any file at the path: it is let in only as the file that the path leads to here.
    const auto here = programs_.file_named(named->path);
    const std::lock_guard lock(mutex_);
    if (mode_ == PolicyMode::Off) return AccessDecision::allow();
    auto decision = verdict_of(named->path);
    if (!decision.allowed()) return decision;
    if (!here || !here->same_file(*file)) return elsewhere();
    if (known_elsewhere_.size() >= remembered_programs) known_elsewhere_.clear();
    known_elsewhere_.insert(known);
    return decision;
}

AccessDecision AccessPolicy::verdict_of(const std::string& image_path) {
    if (const auto found = verdicts_.find(image_path); found != verdicts_.end()) return found->second;
    auto decision = judge(image_path);
    // Programs are few; a flood of new paths starts the memory again rather than growing it.
    if (verdicts_.size() >= remembered_programs) verdicts_.clear();
    verdicts_.emplace(image_path, decision);
    return decision;
}

std::string AccessPolicy::file_key(const ProgramFile& file) {
    // The time of the file's last change is part of it: a number freed and given to another file is not this file.
    // So is the mount's number that is never given again, where the kernel has one: a mount made where another went
    // gets its plain number, and may show the same file under another path.
    return fmt::format("{}:{}:{}:{}:{}:", file.device, file.inode, file.changed_ns, file.mount, file.unique_mount);
}

AccessDecision AccessPolicy::judge(const std::string& image_path) const {
    bool matched = false;
    for (const auto& rule : rules_) {
        // A signature can't be checked here, so a signer rule never vouches for a program.
        if (!rule.enabled || rule.kind == RuleKind::Signer) continue;
        if (!glob_match_path(rule.pattern, image_path)) continue;
        matched = true;
        if (rule.action == RuleAction::Deny) {
            return AccessDecision::deny(
                fmt::format("「{}」被拒绝规则命中：{}", exe_file_name(image_path), rule.pattern));
        }
    }
    if (matched) return AccessDecision::allow();
    return AccessDecision::deny(fmt::format("「{}」不在白名单中", exe_file_name(image_path)));
}

}  // namespace tavik::folder_lock
