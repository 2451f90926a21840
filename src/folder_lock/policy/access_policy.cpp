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
    // Read outside the lock, so that the file system's threads don't wait in turn for the kernel's answers.
    const auto image = programs_.image(tid);
    const auto running = image && image->elsewhere ? programs_.running_file(tid) : std::nullopt;
    const auto elsewhere = [&] {
        return AccessDecision::deny(fmt::format("「{}」在另一个挂载命名空间中运行，无法确认它运行的就是规则所指的文件",
                                                exe_file_name(image->path)));
    };
    {
        const std::lock_guard lock(mutex_);
        // The rules may have changed meanwhile: the decision is made under those in force now.
        if (mode_ == PolicyMode::Off) return AccessDecision::allow();
        if (!image) return AccessDecision::deny(fmt::format("无法确认 PID {} 的身份", tid));
        auto decision = verdict_of(image->path);
        if (!decision.allowed() || !image->elsewhere) return decision;
        if (!running) return elsewhere();
        if (known_elsewhere_.contains(known_key(image->path, *running))) return decision;
    }
    // A mount there may have put any file at the path: it is let in only as the file that the path names here.
    const auto named = programs_.file_named(image->path);
    const std::lock_guard lock(mutex_);
    if (mode_ == PolicyMode::Off) return AccessDecision::allow();
    auto decision = verdict_of(image->path);
    if (!decision.allowed()) return decision;
    if (!named || !named->same_file(*running)) return elsewhere();
    if (known_elsewhere_.size() >= remembered_programs) known_elsewhere_.clear();
    known_elsewhere_.insert(known_key(image->path, *running));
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

std::string AccessPolicy::known_key(const std::string& image_path, const ProgramFile& file) {
    // The time of the file's last change is part of it: a number freed and given to another file is not this file.
    return fmt::format("{}:{}:{}:{}", file.device, file.inode, file.changed_ns, image_path);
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
