/*
 * Chooses a credential for a push that names none by trying rules in a fixed order and stopping at
 * the first that decides. The URL's host gives the kind of token, and the vault's rows are cut
 * down to candidates of that kind which this call may use. The workspace default, the repository's
 * owner, the last successful push and a lone candidate are then tried in turn. A name read from
 * the workspace or audit tables counts only if it is also a current candidate. A failed query ends
 * the choice with its error and doesn't fall through to the next rule.
 */
#include "git/push_credential.h"

#include "base/text.h"
#include "git/remote_url.h"

namespace tavik::git {
namespace {

using Credentials = std::vector<vault::CredentialMeta>;

struct WorkspaceDefault {
    std::string path;
    std::optional<std::string> credential_name;
};
TAVIK_RECORD(WorkspaceDefault, path, credential_name)

struct PastPush {
    std::string credential_names;
    std::string command;
};
TAVIK_RECORD(PastPush, credential_names, command)

bool same_repo_path(std::string_view a, std::string_view b) {
    // A blank stored path matches nothing, even when the other path is blank too. Otherwise the
    // paths are compared as text, so "/w/app/" equals "/w/app" but a symbolic link to it does not.
    return !is_blank(a) && strip_end(a, "/") == strip_end(b, "/");
}

Result<std::optional<std::string>> workspace_default(store::Database& db, std::string_view repo_path) {
    // The deleted_at test stands in the join, not in a WHERE clause, so a workspace whose default
    // was deleted still gives a row, with a null name.
    const auto workspaces = TRY(db.query<WorkspaceDefault>(
        "SELECT w.path, c.name FROM vault_workspaces w "
        "LEFT JOIN vault_credentials c ON c.id = w.default_credential_id AND c.deleted_at IS NULL "
        "ORDER BY w.updated_at DESC"));
    for (const auto& workspace : workspaces) {
        // The most recently updated row for the path decides, even if it has no default; an older
        // row for the same path isn't consulted.
        if (same_repo_path(workspace.path, repo_path)) return workspace.credential_name;
    }
    return std::nullopt;
}

bool is_push_of(std::string_view command, std::string_view repo_path, std::string_view url) {
    // Splitting at the last " push " keeps a path that holds those words whole: "git -C /w/a push
    // b push --porcelain URL" gives "/w/a push b" and "--porcelain URL". The URL must then be a
    // word of its own, so ".../app" is not found in ".../app2".
    const auto sides = rsplit_once(strip_prefix(command, "git -C ").value_or(""), " push ");
    return sides && same_repo_path(sides->first, repo_path) && is_one_of(url, split_whitespace(sides->second));
}

/// The audit log is the only memory of earlier pushes.
Result<std::optional<std::string>> last_push_credential(store::Database& db, std::string_view repo_path,
                                                        std::string_view url) {
    // The limit counts successful pushes of all repositories, so one whose last push lies further
    // back than 200 has no remembered credential. The rowid settles the order of entries made at
    // the same time.
    const auto pushes = TRY(
        db.query<PastPush>("SELECT COALESCE(credential_names, ''), response_summary FROM vault_audit_logs "
                           "WHERE capability_name = 'git_push' AND status = 'success' AND response_summary IS NOT NULL "
                           "ORDER BY created_at DESC, rowid DESC LIMIT 200"));
    for (const auto& push : pushes) {
        if (!is_push_of(push.command, repo_path, url)) continue;
        const auto names = parse_record<std::vector<std::string>>(push.credential_names);
        // A matching push with no readable name is passed over, and the search goes on to older
        // ones.
        if (names && !names->empty()) return names->front();
    }
    return std::nullopt;
}

Result<Credentials> usable_credentials(const GitTools& tools, const gate::ExecContext& call,
                                       vault::CredentialKind kind) {
    auto credentials = TRY(vault::CredentialRows(tools.db).list());
    // The clock is read once, so every credential is judged against the same moment.
    std::erase_if(credentials, [&, now = tools.clock.unix_seconds()](const auto& credential) {
        return credential.kind != kind || credential.is_expired(now) || !call.access.can_see(credential.name) ||
               !vault::capability_allowed_for_credential(credential, call.capability);
    });
    return credentials;
}

bool names_candidate(const Credentials& candidates, const std::optional<std::string>& name) {
    return std::ranges::any_of(candidates, [&](const auto& candidate) { return candidate.name == name; });
}

Credentials with_account(Credentials candidates, const std::optional<std::string>& owner) {
    std::erase_if(candidates, [&](const auto& candidate) {
        // With no owner every candidate is dropped, and the owner rule can't decide. A blank
        // account can't match, as an owner is never blank.
        return !owner || !equals_ignoring_ascii_case(non_blank(candidate.account).value_or(""), *owner);
    });
    return candidates;
}

std::string candidate_list(const Credentials& candidates) {
    std::vector<std::string> entries;
    for (const auto& candidate : candidates) {
        const auto account = non_blank(candidate.account);
        entries.push_back(account ? fmt::format("「{}」（{}）", candidate.name, *account)
                                  : fmt::format("「{}」", candidate.name));
    }
    return join(entries, "、");
}

std::string owner_note(const std::optional<std::string>& owner, size_t matches) {
    if (!owner) return "";
    // The count here is never 1, since a single match has already been chosen before the message
    // is built.
    if (matches > 0) return fmt::format("仓库 owner 是「{}」，有 {} 条凭据账号都与之一致。", *owner, matches);
    return fmt::format("仓库 owner 是「{}」，没有账号与之完全一致的凭据（组织仓库或账号存的是简称）。", *owner);
}

}  // namespace

Result<ChosenCredential> choose_push_credential(const GitTools& tools, const gate::ExecContext& call,
                                                std::string_view repo_path, std::string_view url) {
    // Lower case is needed because `forge_of_host` compares the host exactly.
    const auto host = ascii_lower(https_host_of(url));
    const auto kind = forge_of_host(host);
    if (!kind) {
        return invalid_input("无法按远程主机「{}」判断平台（只认 {}），请显式传 credential_name。", host,
                             known_forge_hosts());
    }
    const auto candidates = TRY(usable_credentials(tools, call, *kind));

    const auto preset = TRY(workspace_default(tools.db, repo_path));
    if (names_candidate(candidates, preset)) return ChosenCredential{*preset, "工作区默认凭据"};

    const auto owner = repository_owner_of(url);
    const auto owners = with_account(candidates, owner);
    // Two accounts that match decide nothing, so the choice passes to the last push.
    if (owners.size() == 1) return ChosenCredential{owners.front().name, "仓库 owner 与凭据账号一致"};

    const auto last = TRY(last_push_credential(tools.db, repo_path, url));
    if (names_candidate(candidates, last)) return ChosenCredential{*last, "该仓库上次推送成功所用"};

    // This comes after the other rules so that the reason given is the most specific one that
    // holds.
    if (candidates.size() == 1) return ChosenCredential{candidates.front().name, "该平台唯一可用凭据"};
    if (candidates.empty()) {
        return not_found(
            "金库里没有能用于 {} 推送的 {} 凭据（已排除：已过期、凭据白名单不含 {}、不在当前 token 可见范围内的）。"
            "请在 Tavik 里添加 / 续期，或显式传 credential_name。",
            host, enum_name(*kind), call.capability);
    }
    return invalid_input(
        "有 {} 条 {} 凭据都能用于 {}：{}。{}Tavik 不替你猜，请显式传 credential_name 指定其一"
        "（推成功一次后，同一仓库下次可省略）。",
        candidates.size(), enum_name(*kind), host, candidate_list(candidates), owner_note(owner, owners.size()));
}

}  // namespace tavik::git
