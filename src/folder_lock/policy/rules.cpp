/*
 * Loads a folder's process rules, fills an allowlist that has no enabled rule with fallback
 * programs, and matches glob patterns against paths. folder_policy joins the first two steps: the
 * rules are read, then passed through allowlist_fallback, which asks for the programs only when it
 * needs them. The opener of folders is found through xdg-mime, then its desktop entry, then the
 * real file behind the Exec line. Globs are matched on whole path segments, with "**" handled
 * between segments and the other wildcards inside one.
 */
#include "folder_lock/policy/rules.h"

#include <unistd.h>

#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "base/user_folders.h"

namespace tavik::folder_lock {
namespace {

constexpr Logger logger{"tavik_lib::services::folder_lock::policy"};

// Empty parts are dropped, so "/usr//bin/" gives "usr" and "bin", and a leading slash makes no
// difference to a match. The parts are views into `path`.
std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> parts;
    for (size_t start = 0; start <= path.size();) {
        const auto end = std::min(path.find('/', start), path.size());
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool segment_matches(std::string_view pattern, std::string_view name) {
    // Greedy with one point to return to: the last '*' and where its run ended.
    size_t p = 0, n = 0;
    std::optional<std::pair<size_t, size_t>> star;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p, ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = {p++, n};
        } else if (star) {
            // The last '*' takes one more byte and matching resumes behind it. With "a*b" and
            // "axbb", the star first takes nothing, then "x", then "xb" once the first 'b' proves
            // not to be the end. Earlier stars need no second try.
            p = star->first + 1;
            n = ++star->second;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

/// Table-driven, so that many "**" cost time in proportion to the segments, never a search of every split.
bool segments_match(std::span<const std::string_view> pattern, std::span<const std::string_view> path) {
    // next[j]: the pattern's remaining segments after the current one match the path from segment j on.
    std::vector<char> next(path.size() + 1, 0), current(path.size() + 1, 0);
    // A pattern that is used up matches only a path that is used up.
    next[path.size()] = 1;
    for (size_t i = pattern.size(); i-- > 0;) {
        for (size_t j = path.size() + 1; j-- > 0;) {
            if (pattern[i] == "**") {
                current[j] = next[j] || (j < path.size() && current[j + 1]);
            } else {
                current[j] = j < path.size() && next[j + 1] && segment_matches(pattern[i], path[j]);
            }
        }
        std::swap(next, current);
    }
    return next[0] != 0;
}

std::optional<std::string> real_program(const std::string& program) {
    std::error_code error;
    // A bare name is looked up by find_program; anything with a slash is taken as a path.
    const auto path = program.find('/') == std::string::npos ? find_program(program) : fs::path(program);
    if (!path) return std::nullopt;
    // Symbolic links are resolved because the kernel's name for a running program contains none,
    // and a rule on the link's path would not name it.
    const auto real = fs::canonical(*path, error);
    if (error || !fs::is_regular_file(real, error)) return std::nullopt;
    return real.string();
}

/// The first word of a desktop entry's Exec line that names a program, past `env` and its assignments.
std::optional<std::string> exec_program(std::string_view line) {
    bool after_env = false;
    for (const auto word : split_whitespace(line)) {
        std::string token(word);
        if (token.size() >= 2 && token.front() == '"' && token.back() == '"') token = token.substr(1, token.size() - 2);
        if (token.empty()) continue;
        if (!after_env && exe_file_name(token) == "env") {
            after_env = true;
            continue;
        }
        // Past `env`, options and assignments are skipped: "env LANG=C /usr/bin/app %U" gives
        // "/usr/bin/app".
        if (after_env && (token.starts_with('-') || token.find('=') != std::string::npos)) continue;
        return token;
    }
    return std::nullopt;
}

std::optional<std::string> installed_entry_program(std::string_view desktop_id) {
    std::vector<fs::path> roots;
    if (const auto folders = UserFolders::from_environment()) roots.push_back(folders->data);
    const auto dirs = environment_variable("XDG_DATA_DIRS").value_or("/usr/local/share:/usr/share");
    for (const auto dir : split(dirs, ":")) {
        if (!dir.empty()) roots.emplace_back(std::string(dir));
    }
    // The first folder that has the entry decides, the user's own before the system's, even if
    // that entry names no program.
    for (const auto& root : roots) {
        if (const auto text = read_file(root / "applications" / std::string(desktop_id), 1 << 20)) {
            return desktop_entry_program(*text);
        }
    }
    return std::nullopt;
}

std::optional<std::string> folder_opener() {
    const auto answer =
        run_process({"xdg-mime", {"query", "default", "inode/directory"}}, {.timeout = std::chrono::seconds(5)});
    if (!answer || !answer->status.success()) return std::nullopt;
    const auto id = trim(answer->out);
    // The id becomes part of a file path, so one with a slash could lead out of the applications
    // folder.
    if (id.empty() || id.find('/') != std::string_view::npos) return std::nullopt;
    const auto program = installed_entry_program(id);
    return program ? real_program(*program) : std::nullopt;
}

}  // namespace

std::optional<std::string> desktop_entry_program(std::string_view entry) {
    bool in_entry = false;
    for (const auto raw : split_lines(entry)) {
        const auto line = trim(raw);
        // Other groups, such as "[Desktop Action new-window]", may have Exec lines of their own;
        // only the main group's counts.
        if (line.starts_with('[')) in_entry = line == "[Desktop Entry]";
        if (in_entry && line.starts_with("Exec=")) return exec_program(line.substr(5));
    }
    return std::nullopt;
}

Result<std::vector<ProcessRule>> load_folder_rules(store::Database& db, std::string_view folder_id) {
    // Rules without a folder id apply to every folder. Deny rules come first, then the order is by
    // id. The columns are read by position, so the reads below must keep the table's column order.
    return db.query(
        "SELECT * FROM folder_lock_rules\n"
        "             WHERE deleted_at IS NULL AND enabled = 1\n"
        "               AND (folder_id = ?1 OR folder_id IS NULL)\n"
        "             ORDER BY CASE action WHEN 'deny' THEN 0 ELSE 1 END, id",
        {folder_id}, [](store::Row& row) {
            ProcessRule rule;
            rule.id = row.next<int64_t>();
            rule.folder_id = row.next<std::optional<std::string>>();
            rule.kind = row.next<std::string>() == "signer" ? RuleKind::Signer : RuleKind::ExePath;
            rule.pattern = row.next<std::string>();
            // Any stored action other than "allow" is read as a deny, so an unknown value never
            // lets a program in.
            rule.action = row.next<std::string>() == "allow" ? RuleAction::Allow : RuleAction::Deny;
            rule.enabled = row.next<int64_t>() != 0;
            rule.note = row.next<std::optional<std::string>>();
            return rule;
        });
}

std::vector<std::string> user_fallback_programs() {
    std::vector<std::string> programs;
    const auto add = [&](const std::optional<std::string>& program) {
        // Keeps the first of equal paths, and passes over a lookup that found nothing.
        if (program && std::ranges::find(programs, *program) == programs.end()) programs.push_back(*program);
    };
    add(folder_opener());
    return programs;
}

PolicyRules allowlist_fallback(PolicyMode mode, std::vector<ProcessRule> rules,
                               const std::function<std::vector<std::string>()>& fallback_programs) {
    // One enabled rule is enough to leave the list alone, even if it is a deny.
    if (mode != PolicyMode::Allowlist || std::ranges::any_of(rules, &ProcessRule::enabled)) {
        return {mode, std::move(rules)};
    }
    logger.warn("白名单模式下没有任何启用的规则，兜底放行文件管理器（不再降级为策略关闭）");
    for (auto& program : fallback_programs()) {
        rules.push_back({.pattern = std::move(program), .note = "兜底放行：白名单为空时保证用户仍能打开文件夹"});
    }
    return {mode, std::move(rules)};
}

Result<PolicyRules> folder_policy(store::Database& db, std::string_view folder_id, PolicyMode mode) {
    // A failed load is returned as the error, so it can't pass for an empty allowlist and bring in
    // the fallback.
    return allowlist_fallback(mode, TRY(load_folder_rules(db, folder_id)));
}

bool glob_match_path(std::string_view pattern, std::string_view path) {
    return segments_match(segments(pattern), segments(path));
}

// Without a slash the whole text is the name; after a trailing slash the name is empty.
std::string exe_file_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace tavik::folder_lock
