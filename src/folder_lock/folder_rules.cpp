/*
 * Stores process rules in the database and turns them into the policy of mounted folders. `add`
 * and `remove` change a row and then call `reapply`, which goes through `evaluate` for one folder
 * or for all mounted ones. `update_policy` stores the mode, plants allow rules through
 * `probe_auto_allow` when the mode is an allow-list, and evaluates once at the end. `evaluate`
 * reads the mode and the rules back from storage, so a change must be written before it is called.
 */
#include "folder_lock/folder_rules.h"

#include "base/log.h"
#include "base/text.h"

namespace tavik::folder_lock {
namespace {

constexpr Logger logger{"tavik_lib::services::folder_lock::service"};

// Matched on the path that the kernel reports for a running program, after links: alternatives such as vim
// resolve to the program they chose.
const std::vector<RuleTemplate> templates = {
    {"**/nautilus", "文件（Nautilus）", "system"},
    {"**/dolphin", "Dolphin", "system"},
    {"**/thunar", "Thunar", "system"},
    {"**/nemo", "Nemo", "system"},
    {"**/caja", "Caja", "system"},
    {"**/pcmanfm*", "PCManFM", "system"},
    {"**/bash", "Bash", "shell"},
    {"**/dash", "dash（sh）", "shell"},
    {"**/zsh", "Zsh", "shell"},
    {"**/fish", "fish", "shell"},
    {"/usr/bin/ls", "ls", "coreutils"},
    {"/usr/bin/cat", "cat", "coreutils"},
    {"/usr/bin/cp", "cp", "coreutils"},
    {"/usr/bin/mv", "mv", "coreutils"},
    {"/usr/bin/rm", "rm", "coreutils"},
    {"/usr/bin/mkdir", "mkdir", "coreutils"},
    {"/usr/bin/touch", "touch", "coreutils"},
    {"/usr/bin/stat", "stat", "coreutils"},
    {"/usr/bin/head", "head", "coreutils"},
    {"/usr/bin/tail", "tail", "coreutils"},
    {"**/libreoffice/program/soffice.bin", "LibreOffice", "office"},
    {"**/gnome-text-editor", "文本编辑器（GNOME）", "office"},
    {"**/gedit", "gedit", "office"},
    {"**/kate", "Kate", "office"},
    {"**/mousepad", "Mousepad", "office"},
    {"**/evince", "文档查看器（Evince）", "viewer"},
    {"**/okular", "Okular", "viewer"},
    {"**/eog", "图像查看器（Eye of GNOME）", "viewer"},
    {"**/vlc", "VLC", "viewer"},
    {"**/mpv", "mpv", "viewer"},
    {"**/file-roller", "归档管理器（File Roller）", "archive"},
    {"**/ark", "Ark", "archive"},
    {"**/7z*", "7-Zip", "archive"},
    {"**/bsdtar", "bsdtar", "archive"},
    {"**/vim*", "Vim", "dev"},
    {"**/nvim", "Neovim", "dev"},
    {"**/emacs*", "Emacs", "dev"},
    {"**/nano", "nano", "dev"},
    {"**/code/code", "Visual Studio Code", "dev"},
    {"**/git", "Git", "dev"},
    {"**/git-core/git*", "Git（子命令）", "dev"},
    {"**/make", "make", "dev"},
    {"**/gcc/**/cc1*", "GCC 编译器", "dev"},
    {"**/python3*", "Python", "runtime"},
    {"**/node", "Node.js", "runtime"},
    {"**/java", "Java 运行时", "runtime"},
    {"**/tracker-miner-fs*", "文件索引（Tracker）", "indexer"},
    {"**/tracker-extract*", "内容提取（Tracker）", "indexer"},
    {"**/baloo_file*", "文件索引（Baloo）", "indexer"},
};

/// A concrete path that the pattern is meant to name, so that rules written another way are found too.
std::string probe_path(std::string_view pattern) {
    std::string path(pattern);
    if (path.starts_with("**/")) path = "/probe/" + path.substr(3);
    std::vector<std::string> parts;
    for (const auto part : split(path, "/")) {
        if (part == "**") {
            parts.emplace_back("probe");
            continue;
        }
        std::string concrete(part);
        std::ranges::replace(concrete, '*', 'X');
        std::ranges::replace(concrete, '?', 'X');
        parts.push_back(std::move(concrete));
    }
    return (path.starts_with('/') ? "/" : "") + join(parts, "/");
}

bool covers(const ProcessRule& rule, RuleAction action, std::string_view pattern, const std::string& probe) {
    return rule.enabled && rule.kind == RuleKind::ExePath && rule.action == action &&
           (rule.pattern == pattern || glob_match_path(rule.pattern, probe));
}

// No scene reads as Documents, in step with `update_policy`, which picks the `office` group for
// anything but Code.
std::string_view scene_name(std::optional<LockScene> scene) {
    return scene == LockScene::Code ? "Code" : "Documents";
}

}  // namespace

std::span<const RuleTemplate> rule_templates() {
    return templates;
}

Result<int64_t> FolderRules::add(NewRule rule) {
    // Trimmed before the test, so a pattern of blanks alone is refused as empty.
    const auto pattern = trim(rule.pattern);
    if (pattern.empty()) return invalid_input("规则内容不能为空");
    if (rule.kind == RuleKind::Signer) {
        return invalid_input("本系统无法校验程序的签名，签名规则不会命中任何程序；请改用程序路径规则");
    }
    TRY(db_.execute(
        "INSERT INTO folder_lock_rules (folder_id, kind, pattern, action, note) VALUES (?1, ?2, ?3, ?4, ?5)",
        {rule.folder_id, rule.kind, pattern, rule.action, rule.note}));
    // SQLite keeps this value per connection, so it must be read on the connection of the insert
    // and before another insert there.
    const auto id = TRY(db_.query_one<int64_t>("SELECT last_insert_rowid()"));
    reapply(rule.folder_id);
    return id.value_or(0);
}

Result<bool> FolderRules::remove(int64_t id) {
    // The rule's own folder, not the caller's: a global rule took part in every mounted folder's policy.
    const auto owner = TRY(db_.query_one<std::optional<std::string>>(
        "SELECT folder_id FROM folder_lock_rules WHERE id = ?1 AND deleted_at IS NULL", {id}));
    // The row is only marked as deleted. The test on `deleted_at` makes a second removal of the
    // same id change no row, and the result is then false.
    const auto removed = TRY(db_.execute(
        "UPDATE folder_lock_rules SET deleted_at = datetime('now','localtime') WHERE id = ?1 AND deleted_at IS NULL",
        {id}));
    // Two levels of optional: the outer one is empty when no live rule has this id, and nothing is
    // refreshed; the inner one is empty for a global rule, which `reapply` takes as every mounted
    // folder.
    if (owner) reapply(*owner);
    return removed > 0;
}

// Judges by the `rules` passed in and doesn't read the table again. It also leaves the running
// policy alone, so the caller has to evaluate after its last call.
Result<bool> FolderRules::probe_auto_allow(std::string_view folder_id, const std::vector<ProcessRule>& rules,
                                           std::string_view pattern) {
    const auto probe = probe_path(pattern);
    if (std::ranges::any_of(rules, [&](const auto& rule) { return covers(rule, RuleAction::Allow, pattern, probe); })) {
        return false;
    }
    // An explicit refusal by the user wins: planting an allow rule beside it would put two
    // opposite rules on one program.
    if (std::ranges::any_of(rules, [&](const auto& rule) { return covers(rule, RuleAction::Deny, pattern, probe); })) {
        logger.info("「{}」已被显式拒绝，不自动放行 [{}]", pattern, folder_id);
        return false;
    }
    TRY(db_.execute(
        "INSERT INTO folder_lock_rules (folder_id, kind, pattern, action, note) VALUES (?1, ?2, ?3, ?4, ?5)",
        {folder_id, RuleKind::ExePath, pattern, RuleAction::Allow, "auto_allow"}));
    return true;
}

Result<LockedFolder> FolderRules::update_policy(std::string_view id, PolicyMode mode,
                                                const std::vector<ExcludeRule>& rules, bool decoys,
                                                std::optional<LockScene> scene) {
    // Loaded only so that an unknown id fails before anything is written.
    TRY(ledger_.get(id));
    TRY(ledger_.update_policy(id, mode, rules, decoys));
    if (mode == PolicyMode::Allowlist) {
        // Read before anything is planted. The test for an empty list below therefore means that
        // the folder came here without rules, even if the loop has just added some for the
        // fallback programs.
        const auto existing = TRY(load_folder_rules(db_, id));
        for (const auto& program : fallback_programs_()) TRY(probe_auto_allow(id, existing, program));
        if (existing.empty()) {
            const auto group = scene == LockScene::Code ? "dev" : "office";
            for (const auto& preset : templates) {
                if (preset.group != group || !TRY(probe_auto_allow(id, {}, preset.pattern))) continue;
                logger.info("首次开启白名单（{} 场景），预置放行「{}」[{}]", scene_name(scene), preset.label, id);
            }
        }
    }
    // Comes after the last insert, so that one refresh takes in the new mode and all planted
    // rules.
    evaluate(std::string(id));
    return ledger_.get(id);
}

void FolderRules::evaluate(const std::string& folder_id) {
    volumes_.refresh_policy(folder_id, [&]() -> std::optional<PolicyRules> {
        // A read error and a folder that isn't there are treated alike: no rules are handed over.
        const auto folder = ledger_.load(folder_id);
        if (!folder || !*folder) return std::nullopt;
        auto rules = load_folder_rules(db_, folder_id);
        if (!rules) {
            logger.warn("刷新进程规则失败 [{}]，保持卷上原有策略不变（不降级）: {}", folder_id,
                        rules.error().message());
            return std::nullopt;
        }
        return allowlist_fallback((*folder)->policy_mode, std::move(*rules), fallback_programs_);
    });
}

void FolderRules::reapply(const std::optional<std::string>& folder_id) {
    if (folder_id) return evaluate(*folder_id);
    for (const auto& id : volumes_.mounted_folder_ids()) evaluate(id);
}

}  // namespace tavik::folder_lock
