#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "store/database.h"

// Process rules: which programs may open a mounted folder's files. A program is named by the path of its
// executable, compared exactly (paths on this system keep their letter case).
namespace tavik::folder_lock {

enum class PolicyMode { Off, Allowlist };
TAVIK_ENUM(PolicyMode, "off", "allowlist")

enum class RuleKind { ExePath, Signer };
TAVIK_ENUM(RuleKind, "exe_path", "signer")

enum class RuleAction { Allow, Deny };
TAVIK_ENUM(RuleAction, "allow", "deny")

/// Signatures of executables can't be checked here, so a signer rule matches no program: it can only narrow.
struct ProcessRule {
    int64_t id = -1;                       ///< -1 for the built-in fallback.
    std::optional<std::string> folder_id;  ///< None for a rule of every folder.
    RuleKind kind = RuleKind::ExePath;
    std::string pattern;
    RuleAction action = RuleAction::Allow;
    bool enabled = true;
    std::optional<std::string> note;

    bool operator==(const ProcessRule&) const = default;
};
TAVIK_CAMEL_RECORD(ProcessRule, id, folder_id, kind, pattern, action, enabled, note)

/// The live, enabled rules of the folder and the global ones: deny rules first, each group by id.
Result<std::vector<ProcessRule>> load_folder_rules(store::Database& db, std::string_view folder_id);

/// The real path of the program that opens folders on the user's desktop, when it can be found. Never a shell: a
/// script runs as its interpreter, so letting a shell in would let in every script and every command run through
/// it. A user who wants their shell in adds it as a rule of their own.
std::vector<std::string> user_fallback_programs();

/// The program that a desktop entry's Exec line starts, past `env` and its assignments.
std::optional<std::string> desktop_entry_program(std::string_view entry);

struct PolicyRules {
    PolicyMode mode = PolicyMode::Off;
    std::vector<ProcessRule> rules;
};

/// An allow-list without one enabled rule would shut the user out of their own folder: it lets in the fallback
/// programs instead (asked for only then). The mode is never lowered to off.
PolicyRules allowlist_fallback(
    PolicyMode mode, std::vector<ProcessRule> rules,
    const std::function<std::vector<std::string>()>& fallback_programs = user_fallback_programs);

/// The policy of a folder in that mode: its rules, after the fallback.
Result<PolicyRules> folder_policy(store::Database& db, std::string_view folder_id, PolicyMode mode);

/// Segments split on '/': "**" spans any number of them, none included; within one, '*' stands for any run of
/// bytes and '?' for exactly one byte. Letter case counts.
bool glob_match_path(std::string_view pattern, std::string_view path);

/// The last component, or the whole text when there is none.
std::string exe_file_name(std::string_view path);

}  // namespace tavik::folder_lock
