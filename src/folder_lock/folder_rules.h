#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "folder_lock/ledger.h"
#include "folder_lock/policy/mounted_volumes.h"
#include "folder_lock/policy/rules.h"

// The process rules of encrypted folders: adding and removing them, the templates of common programs, the allow
// rules planted when a folder first turns to an allow-list, and the refresh of the policy of mounted folders.
namespace tavik::folder_lock {

enum class LockScene { Documents, Code };
TAVIK_ENUM(LockScene, "documents", "code")

/// A program offered as a rule, by the real path of its executable.
struct RuleTemplate {
    std::string pattern;
    std::string label;
    std::string group;
};
TAVIK_RECORD(RuleTemplate, pattern, label, group)

std::span<const RuleTemplate> rule_templates();

struct NewRule {
    std::optional<std::string> folder_id;  ///< None for every folder.
    RuleKind kind = RuleKind::ExePath;
    std::string pattern;
    RuleAction action = RuleAction::Allow;
    std::optional<std::string> note;
};

class FolderRules {
public:
    /// `fallback_programs` are the user's file manager, which an allow-list keeps working.
    FolderRules(store::Database& db, FolderLedger& ledger, MountedVolumes& volumes,
                std::function<std::vector<std::string>()> fallback_programs = user_fallback_programs)
        : db_(db), ledger_(ledger), volumes_(volumes), fallback_programs_(std::move(fallback_programs)) {}

    /// The new rule's id. The pattern is stored trimmed; signer rules are refused, since nothing here can check a
    /// signature.
    Result<int64_t> add(NewRule rule);
    /// Whether a live rule was removed. The policies it took part in are refreshed: its folder's, or every mounted
    /// folder's for a global rule.
    Result<bool> remove(int64_t id);

    /// Stores the mode, exclude rules and decoy switch; the first switch to an allow-list plants allow rules for
    /// the user's own programs and, for a folder without rules, the templates of its scene.
    Result<LockedFolder> update_policy(std::string_view id, PolicyMode mode, const std::vector<ExcludeRule>& rules,
                                       bool decoys, std::optional<LockScene> scene);

    /// Adds an allow rule for the pattern unless one of `rules` already allows or denies what it names.
    Result<bool> probe_auto_allow(std::string_view folder_id, const std::vector<ProcessRule>& rules,
                                  std::string_view pattern);

    /// Rebuilds the policy of the folder if it is mounted. A failure keeps the running policy, never a looser one.
    void evaluate(const std::string& folder_id);
    /// The folder's, or with none every mounted folder's.
    void reapply(const std::optional<std::string>& folder_id);

private:
    store::Database& db_;
    FolderLedger& ledger_;
    MountedVolumes& volumes_;
    std::function<std::vector<std::string>()> fallback_programs_;
};

}  // namespace tavik::folder_lock
