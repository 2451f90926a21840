/*
 * Rewrites stored data where fixed SQL is not enough or where the number of changed rows is worth
 * logging. Each public function is one migration step that takes the open database, reads or
 * deletes what it finds and returns the first database failure through TRY. The private helpers
 * are pure text functions that work out the new value, and the steps write it back only where it
 * differs. None of the steps opens a transaction itself, so a failure halfway leaves it to the
 * caller to undo the rows already changed.
 */
#include "store/data_migrations.h"

#include "base/text.h"
#include "store/migration_steps.h"

namespace tavik::store {
namespace {

constexpr auto& logger = schema_logger;

// One row of a two-column query. The fields are filled in column order, so the SELECT must name
// the identifying column first: a row id for the allow lists, a config key for the addresses.
struct KeyedText {
    std::string key;
    std::string text;
};
TAVIK_RECORD(KeyedText, key, text)

constexpr std::string_view merged_operations[] = {
    "commits_list",   "branches_list", "tags_list",   "repo_list",    "repo_search",   "repo_get",
    "user_info",      "pulls_list",    "file_get",    "file_put",     "file_delete",   "issue_update",
    "pr_create",      "pr_merge",      "repo_update", "issue_create", "issue_comment", "release_create",
    "release_delete", "repo_delete",   "issues_list", "repo_create",
};

// Maps a forge's own tool name to the shared one, and gives back every other name unchanged.
// gitee_repo_get and github_repo_get both become git_repo_get, while a forge tool whose operation
// is not in merged_operations keeps its prefix. A result starts with git_, which none of the three
// prefixes matches, so a second pass changes nothing.
std::string merged_tool_name(const std::string& name) {
    for (const auto* forge : {"gitee_", "github_", "gitcode_"}) {
        const auto operation = strip_prefix(name, forge);
        if (operation && is_one_of(*operation, merged_operations)) return fmt::format("git_{}", *operation);
    }
    return name;
}

/// Nothing when no name changes.
std::optional<std::vector<std::string>> merge_tool_names(const std::vector<std::string>& names) {
    std::vector<std::string> merged;
    bool rewritten = false;
    for (const auto& name : names) {
        auto new_name = merged_tool_name(name);
        // Compared before the move below, which may empty new_name.
        rewritten |= new_name != name;
        // Several forges can fold into one name, so repeats are dropped and the first position is
        // kept: gitee_repo_get, ssh_run, github_repo_get becomes git_repo_get, ssh_run. A list
        // that has repeats but no name to change still yields nothing and stays as stored.
        if (!is_one_of(new_name, merged)) merged.push_back(std::move(new_name));
    }
    return rewritten ? std::optional(merged) : std::nullopt;
}

// Applies merge_tool_names to the allowed_capabilities of each row in one table. The table name is
// put into the SQL as text, since SQLite cannot bind an identifier, so it must be a constant from
// the code and never input.
Status rewrite_allow_lists(Database& db, std::string_view table) {
    const auto select =
        fmt::format("SELECT id, allowed_capabilities FROM {} WHERE allowed_capabilities IS NOT NULL", table);
    int rewritten = 0;
    // The query collects its rows before the loop starts, so the updates below do not change a
    // table that is still being read. Rows with NULL, which hold no list, are left out by the
    // SELECT.
    for (const auto& [id, text] : TRY(db.query<KeyedText>(select))) {
        // Text that is not an array of strings is logged and left as it is. One unreadable row
        // does not fail the step and with it the whole migration.
        const auto names = parse_record<std::vector<std::string>>(text);
        if (!names) {
            logger.warn("{}.allowed_capabilities 不是字符串数组，跳过: id={}", table, id);
        } else if (const auto merged = merge_tool_names(*names)) {
            TRY(db.execute(fmt::format("UPDATE {} SET allowed_capabilities = ?1 WHERE id = ?2", table), {merged, id}));
            ++rewritten;
        }
    }
    if (rewritten > 0) logger.info("  {}: {} 行白名单已改写为合并后的工具名", table, rewritten);
    return {};
}

// Completes a model service address that lacks a version. host/api/ becomes host/api/v1, host/v4/
// becomes host/v4, and an address that ends in chat/completions or messages gains nothing. The
// caller trims the text and keeps blank values away: an empty address would come out as /v1.
std::string with_version_segment(std::string_view address) {
    // A closing "#" was how a person asked for the address to be taken literally.
    if (const auto literal = strip_suffix(address, "#")) return std::string(strip_end(*literal, "/"));
    const auto base = strip_end(address, "/");
    // Takes the last path segment. Without any slash rfind gives npos, and adding one wraps to 0,
    // so the whole text is looked at.
    const auto version = strip_prefix(base.substr(base.rfind('/') + 1), "v");
    // The emptiness test is needed because all_of is true for an empty range: without it a last
    // segment of just v would pass as a version.
    const bool complete = base.ends_with("chat/completions") || base.ends_with("messages") ||
                          (version && !version->empty() && std::ranges::all_of(*version, is_ascii_digit));
    return fmt::format("{}{}", base, complete ? "" : "/v1");
}

}  // namespace

// Brings mcp_tokens to the column name visible_credential_names, whatever state the table is in. A
// table that was created with the new name only gets a debug line, and if neither column is found
// nothing happens.
Status rename_visible_credentials_column(Database& db) {
    const auto columns = TRY(db.query<std::string>("SELECT name FROM pragma_table_info('mcp_tokens')"));
    const bool has_old = is_one_of("visible_credential_ids", columns);
    const bool has_new = is_one_of("visible_credential_names", columns);
    // A rename would fail here because the new name is taken. The new column wins, and the values
    // of the old one are dropped without being copied over.
    if (has_old && has_new) {
        logger.warn("mcp_tokens 同时存在 visible_credential_ids 与 visible_credential_names 两列，丢弃旧列");
        TRY(db.execute_batch("ALTER TABLE mcp_tokens DROP COLUMN visible_credential_ids;"));
    } else if (has_old) {
        TRY(db.execute_batch(
            "ALTER TABLE mcp_tokens RENAME COLUMN visible_credential_ids TO visible_credential_names;"));
        logger.info("已重命名 mcp_tokens.visible_credential_ids → visible_credential_names");
    } else if (has_new) {
        logger.debug("mcp_tokens 表已使用新列名 visible_credential_names，跳过 rename");
    }
    return {};
}

// Removes for good the credentials that were only marked as deleted. Rows with a NULL deleted_at
// are live and stay; the count that execute returns is used for the log alone.
Status purge_soft_deleted_credentials(Database& db) {
    const auto purged = TRY(db.execute("DELETE FROM vault_credentials WHERE deleted_at IS NOT NULL"));
    if (purged > 0)
        logger.warn("v7→v8: 物理删除了 {} 条历史软删除凭据（含『__deleted__』改名残留 + 真正的软删除死行）", purged);
    return {};
}

// Both tables keep an allow list of tool names. The column in mcp_tokens is added by step 29, so
// this can only run after it. A failure in the first table returns before the second is touched.
Status migrate_tool_names_v34(Database& db) {
    TRY(rewrite_allow_lists(db, "mcp_tokens"));
    return rewrite_allow_lists(db, "vault_credentials");
}

// Gives the stored base_url of each model profile its version segment. The address is rewritten in
// place under the same key.
Status migrate_llm_base_url_v36(Database& db) {
    int rewritten = 0;
    for (const auto& [key, stored] :
         TRY(db.query<KeyedText>("SELECT key, value FROM app_config WHERE key LIKE 'llm.profile.%.base_url'"))) {
        // A blank value means no address and is kept exactly as stored. Others are trimmed first,
        // since a trailing space would hide the closing slash or # that with_version_segment looks
        // for.
        const auto completed = is_blank(stored) ? stored : with_version_segment(trim(stored));
        // Unchanged rows are skipped, so their updated_at keeps its value and they are not
        // counted.
        if (completed == stored) continue;
        TRY(db.execute("UPDATE app_config SET value = ?1, updated_at = datetime('now','localtime') WHERE key = ?2",
                       {completed, key}));
        logger.info("  base_url 补全版本段: {} -> {}", stored, completed);
        ++rewritten;
    }
    if (rewritten > 0) logger.info("  共改写 {} 条模型服务的 base_url", rewritten);
    return {};
}

// Merges mail rows filed under INBOX into inbox. Where both spellings hold the same account and
// uid, the inbox row is kept. With INBOX 7, INBOX 8 and inbox 7 in one account, INBOX 7 is deleted
// and INBOX 8 renamed, which logs one of each.
Status migrate_inbox_case_v37(Database& db) {
    // The INBOX rows that have an inbox counterpart. The fragment starts at FROM so that it can
    // follow both SELECT id and DELETE, which makes the two statements pick the same messages.
    constexpr std::string_view twins = R"sql(
        FROM mail_messages WHERE folder = 'INBOX' AND EXISTS (
            SELECT 1 FROM mail_messages k
            WHERE k.account_id = mail_messages.account_id AND k.folder = 'inbox' AND k.uid = mail_messages.uid))sql";
    // Attachments go first: they are found through the messages, and once those are deleted the
    // subquery would match nothing. Deleting them explicitly also means the step does not depend
    // on the foreign key's cascade.
    TRY(db.execute(fmt::format("DELETE FROM mail_attachments WHERE message_id IN (SELECT id {})", twins)));
    const auto deleted = TRY(db.execute(fmt::format("DELETE {}", twins)));
    // Must come after the delete. The table is unique over account_id, folder and uid, so renaming
    // a row whose counterpart still exists would fail.
    const auto renamed = TRY(db.execute("UPDATE mail_messages SET folder = 'inbox' WHERE folder = 'INBOX'"));
    if (deleted + renamed > 0) logger.info("  删除重复 INBOX 行 {} 条，改键保留 {} 条", deleted, renamed);
    return {};
}

}  // namespace tavik::store
