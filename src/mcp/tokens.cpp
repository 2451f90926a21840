/*
 * Stores the scoped tokens in the `mcp_tokens` table and finds them again. The plain token is
 * hashed with SHA-256 both when it is created and when it is looked up, so the table holds no
 * usable token. Rows come back through `read_token`, where a list that is absent lifts a
 * restriction and one that can't be parsed tightens it. Names are checked against the credential
 * and capability stores before a token is inserted.
 */
#include "mcp/tokens.h"

#include "base/encoding.h"
#include "base/lists.h"
#include "base/log.h"
#include "base/random.h"
#include "base/text.h"
#include "crypto/digest.h"
#include "store/database.h"
#include "vault/credential_rows.h"

namespace tavik::mcp {
namespace {

using Names = std::vector<std::string>;

constexpr Logger logger{"tavik_lib::database::mcp_token_dao"};
constexpr size_t token_bytes = 32;

// `read_token` takes the columns by position, so their order here must match its `next` calls. The
// hash is left out and thus stays in the database.
std::string select_tokens(std::string_view rest) {
    return fmt::format(
        "SELECT id, name, visible_credential_names, allowed_capabilities, ip_allowlist, revoked, created_at, "
        "last_used_at FROM mcp_tokens {}",
        rest);
}

// Three outcomes to keep apart: NULL gives an absent list, which means no restriction; readable
// text gives the list; unreadable text gives an error, which must not be taken for NULL.
Result<AllowList> next_list(store::Row& row) {
    const auto text = row.next<std::optional<std::string>>();
    if (!text) return std::nullopt;
    return TRY(parse_record<Names>(*text));
}

/// A list that can't be read allows nothing.
McpTokenInfo read_token(store::Row& row) {
    // Braces evaluate their initializers from left to right, so the id is read before the name.
    McpTokenInfo token{.id = row.next<std::string>(), .name = row.next<std::string>()};
    token.visible_credential_names = next_list(row).value_or(Names());

    const auto capabilities = next_list(row);
    if (!capabilities)
        logger.error("mcp_tokens.allowed_capabilities 解析失败，按「全部拒绝」处理: {}", capabilities.error().text);
    token.allowed_capabilities = capabilities.value_or(Names());

    const auto addresses = next_list(row);
    token.ip_allowlist = addresses.value_or(Names());
    token.ip_allowlist_unreadable = !addresses;

    token.revoked = row.next<bool>();
    token.created_at = row.next<int64_t>();
    token.last_used_at = row.next<std::optional<int64_t>>();
    return token;
}

/// Trimmed and sorted, each entry once.
AllowList tidied(const AllowList& list) {
    // The set both sorts and removes duplicates: " b", "a", "b" become "a", "b". A list of blanks
    // alone ends up empty and so turns into no restriction.
    std::set<std::string> entries;
    for (const auto& entry : list.value_or(Names())) {
        if (!is_blank(entry)) entries.emplace(trim(entry));
    }
    return unless_empty(AllowList(Names(entries.begin(), entries.end())));
}

}  // namespace

Secret random_token_b64() {
    return Secret(base64url_encode(Secret::random(token_bytes).expose()));
}

Result<std::vector<McpTokenInfo>> McpTokens::list() const {
    // `created_at` counts whole seconds, so `rowid` settles the order of tokens made within the
    // same one.
    return db_.query(select_tokens("ORDER BY revoked, created_at DESC, rowid DESC"), {}, read_token);
}

Result<std::optional<McpTokenInfo>> McpTokens::find_active(std::string_view token) const {
    return db_.query_one(select_tokens("WHERE token_hash = ?1 AND revoked = 0"), {crypto::sha256_hex(token)},
                         read_token);
}

Result<McpTokenCreated> McpTokens::create(const McpTokenCreateInput& input, Secret token) {
    McpTokenInfo info{.id = new_uuid(),
                      .name = std::string(trim(input.name)),
                      .visible_credential_names = unless_empty(input.visible_credential_names),
                      .allowed_capabilities = tidied(input.allowed_capabilities),
                      .ip_allowlist = tidied(input.ip_allowlist),
                      .created_at = clock_.unix_seconds()};
    // Runs on the tidied values and before the insert, so a refused token leaves no row behind.
    TRY(check_names(info));
    TRY(db_.execute(
        "INSERT INTO mcp_tokens (id, name, token_hash, visible_credential_names, allowed_capabilities, ip_allowlist, "
        "revoked, created_at, last_used_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, ?7, NULL)",
        {info.id, info.name, crypto::sha256_hex(token.expose()), info.visible_credential_names,
         info.allowed_capabilities, info.ip_allowlist, info.created_at}));
    return McpTokenCreated{std::move(token), std::move(info)};
}

// `IS NOT` also holds for NULL, where `<>` would not, so the first use of a new token is recorded.
// Of three calls within one second, the first updates the row and the other two match none.
Status McpTokens::record_use(std::string_view id) {
    // A busy agent calls many times a second; only the first of those calls has to wait for the disk.
    TRY(db_.execute("UPDATE mcp_tokens SET last_used_at = ?1 WHERE id = ?2 AND last_used_at IS NOT ?1",
                    {clock_.unix_seconds(), id}));
    return {};
}

// A second revocation matches no row and answers false. The row itself stays, and `list` still
// shows it.
Result<bool> McpTokens::revoke(std::string_view id) {
    return TRY(db_.execute("UPDATE mcp_tokens SET revoked = 1 WHERE id = ?1 AND revoked = 0", {id})) > 0;
}

Result<bool> McpTokens::remove(std::string_view id) {
    return TRY(db_.execute("DELETE FROM mcp_tokens WHERE id = ?1", {id})) > 0;
}

Status McpTokens::check_names(const McpTokenInfo& token) const {
    if (token.name.empty()) return invalid_input("token 名称不能为空");
    for (const auto& name : token.visible_credential_names.value_or(Names())) {
        // `TRY` passes on a failed read as its own error; the message here is for a name that was
        // looked up and not found.
        if (!TRY(credentials_.by_name(name))) return invalid_input("凭据名不存在或已删除: {}", name);
    }
    for (const auto& name : token.allowed_capabilities.value_or(Names())) {
        if (!TRY(capabilities_.select_by_name(name))) return invalid_input("能力不存在: {}", name);
    }
    return {};
}

}  // namespace tavik::mcp
