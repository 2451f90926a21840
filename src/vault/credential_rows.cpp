#include "vault/credential_rows.h"

namespace tavik::vault {
namespace {

using store::Blob;
using Text = std::optional<std::string>;
using Time = std::optional<int64_t>;

constexpr std::string_view meta_columns =
    "id, name, kind, account, remark, tags, folder_id, allowed_capabilities, expires_at, created_at, updated_at, "
    "last_used_at, use_count";

std::string select_rows(std::string_view rest) {
    return fmt::format("SELECT {}, value_encrypted, nonce FROM vault_credentials WHERE deleted_at IS NULL {}",
                       meta_columns, rest);
}

std::string select_meta(std::string_view rest) {
    return fmt::format("SELECT {} FROM vault_credentials WHERE deleted_at IS NULL {}", meta_columns, rest);
}

CredentialKind read_kind(store::Row& row) {
    return enum_from_name<CredentialKind>(row.next<std::string>()).value_or(CredentialKind::Custom);
}

std::optional<std::vector<std::string>> read_list(const Text& stored) {
    return stored ? stored_list(*stored) : std::nullopt;
}

// Forgiving, so that one odd row, perhaps from a newer version, can't hide the whole vault.
CredentialMeta read_meta(store::Row& row) {
    CredentialMeta meta{
        .id = row.next<std::string>(),
        .name = row.next<std::string>(),
        .kind = read_kind(row),
        .account = row.next<Text>(),
        .remark = row.next<Text>(),
        .tags = read_list(row.next<Text>()),
        .folder_id = row.next<Text>(),
    };
    const auto allowed = row.next<Text>();
    meta.allowed_capabilities = read_list(allowed);
    meta.allowed_capabilities_unreadable = allowed && !meta.allowed_capabilities;
    meta.expires_at = row.next<Time>();
    meta.created_at = row.next<int64_t>();
    meta.updated_at = row.next<int64_t>();
    meta.last_used_at = row.next<Time>();
    meta.use_count = row.next<int64_t>();
    return meta;
}

CredentialRow read_row(store::Row& row) {
    return {read_meta(row), {row.next<std::string>(), row.next<std::string>()}};
}

// Equal values in the order they were added, whichever the direction: each direction of each key has an index in
// that order, so a page is read from it rather than sorted. Names are unique and need no second key.
std::string order_of(const CredentialQuery& query) {
    const auto direction = query.ascending ? "ASC" : "DESC";
    if (query.sort_by == CredentialSortKey::Name) return fmt::format("ORDER BY name {}", direction);
    return fmt::format("ORDER BY {} {}, rowid ASC", enum_name(query.sort_by), direction);
}

}  // namespace

std::optional<std::vector<std::string>> stored_list(std::string_view stored) {
    return ok(parse_record<std::vector<std::string>>(stored));
}

Result<std::optional<CredentialRow>> CredentialRows::by_name(std::string_view name) const {
    return db_.query_one(select_rows("AND name = ?1"), {name}, read_row);
}

Result<std::optional<CredentialRow>> CredentialRows::by_id(std::string_view id) const {
    return db_.query_one(select_rows("AND id = ?1"), {id}, read_row);
}

Result<CredentialRow> CredentialRows::named(std::string_view name) const {
    auto row = TRY(by_name(name));
    if (!row) return not_found("凭据 '{}' 不存在", name);
    return std::move(*row);
}

Result<std::vector<CredentialRow>> CredentialRows::all() const {
    // Equal times in the order they were added, as the listings have them, whichever way the engine reads.
    return db_.query(select_rows("ORDER BY updated_at DESC, rowid ASC"), {}, read_row);
}

Status CredentialRows::visit_entries_of_kind(CredentialKind kind, EntryLabels labels,
                                             const std::function<void(const CredentialEntryView&)>& visit) const {
    using View = std::optional<std::string_view>;
    const bool with_labels = labels == EntryLabels::Read;
    // Unsorted, so that the engine doesn't copy every sealed value through a sort before the first is opened.
    const auto sql = fmt::format(
        "SELECT rowid, {}value_encrypted, nonce FROM vault_credentials WHERE deleted_at IS NULL AND +kind = ?1 "
        "ORDER BY rowid",
        with_labels ? "id, name, account, remark, tags, updated_at, " : "");
    return db_.for_each(sql, {kind}, [&](store::Row& row) {
        CredentialEntryView entry{.row = row.next<int64_t>()};
        if (with_labels) {
            entry.id = row.next<std::string_view>();
            entry.name = row.next<std::string_view>();
            entry.account = row.next<View>();
            entry.remark = row.next<View>();
            entry.tags = row.next<View>();
            entry.updated_at = row.next<int64_t>();
        }
        entry.ciphertext = row.next<std::string_view>();
        entry.nonce = row.next<std::string_view>();
        visit(entry);
    });
}

Result<CredentialLabels> CredentialRows::labels_at(int64_t row) const {
    auto labels = TRY(db_.query_one<CredentialLabels>(
        "SELECT id, name, account, remark, updated_at FROM vault_credentials WHERE rowid = ?1 AND deleted_at IS NULL",
        {row}));
    if (!labels) return database_error("No credential at row {}", row);
    return std::move(*labels);
}

Result<std::vector<CredentialMeta>> CredentialRows::list() const {
    return search({});
}

Result<std::vector<CredentialKind>> CredentialRows::kinds() const {
    // Each kind found leads to the next through the index, so this reads a few entries for each kind however many
    // credentials there are: the gate asks after changes, and a pass over every credential made a vault of 100,000
    // cost a pass for each one created.
    return db_.query(R"sql(
        WITH RECURSIVE present(kind) AS (
            SELECT min(kind) FROM vault_credentials WHERE deleted_at IS NULL
            UNION ALL
            SELECT (SELECT min(kind) FROM vault_credentials WHERE deleted_at IS NULL AND kind > present.kind)
            FROM present WHERE present.kind IS NOT NULL)
        SELECT kind FROM present WHERE kind IS NOT NULL)sql",
                     {}, read_kind);
}

Result<bool> CredentialRows::has_kind(CredentialKind kind) const {
    return TRY(db_.query_one<bool>(
                   "SELECT EXISTS (SELECT 1 FROM vault_credentials WHERE deleted_at IS NULL AND kind = ?1)", {kind}))
        .value_or(false);
}

Result<std::vector<CredentialMeta>> CredentialRows::expiring_by(int64_t time) const {
    return db_.query(select_meta("AND expires_at IS NOT NULL AND expires_at <= ?1 ORDER BY expires_at ASC"), {time},
                     read_meta);
}

Result<std::vector<CredentialMeta>> CredentialRows::search(const CredentialQuery& query) const {
    const auto rest = fmt::format(
        "AND (?1 IS NULL OR kind = ?1) AND (name LIKE ?2 OR remark LIKE ?2 OR account LIKE ?2) {}", order_of(query));
    return db_.query(select_meta(rest), {query.kind, fmt::format("%{}%", query.name_contains.value_or(""))}, read_meta);
}

Result<CredentialPage> CredentialRows::search_page(const CredentialQuery& query, const CredentialPaging& paging) const {
    // Only the conditions that are asked for, so that the engine sees which index serves the order and the count.
    std::string where = "deleted_at IS NULL";
    store::Params params;
    const auto condition = [&](std::string_view text, store::Param param) {
        params.push_back(std::move(param));
        where += fmt::format(" AND {}", fmt::format(fmt::runtime(text), params.size()));
    };
    if (query.kind) condition("kind = ?{}", *query.kind);
    if (query.name_contains) {
        condition("(name LIKE ?{0} OR remark LIKE ?{0} OR account LIKE ?{0})",
                  fmt::format("%{}%", *query.name_contains));
    }
    if (paging.names) {
        condition("name IN (SELECT value FROM json_each(?{}))",
                  std::vector<std::string>(paging.names->begin(), paging.names->end()));
    }

    // Of every credential, or of one kind, the number is kept as they are written; words and names are counted.
    const auto total =
        TRY(query.name_contains || paging.names
                ? db_.query_one<int64_t>(fmt::format("SELECT count(*) FROM vault_credentials WHERE {}", where), params)
                : db_.query_one<int64_t>(
                      "SELECT coalesce(sum(live), 0) FROM vault_credential_counts WHERE ?1 IS NULL OR kind = ?1",
                      {query.kind}))
            .value_or(0);
    auto page_params = params;
    page_params.emplace_back(paging.limit ? std::max<int64_t>(*paging.limit, 0) : int64_t{-1});
    page_params.emplace_back(std::max<int64_t>(paging.offset.value_or(0), 0));
    const auto sql = fmt::format("SELECT {} FROM vault_credentials WHERE {} {} LIMIT ?{} OFFSET ?{}", meta_columns,
                                 where, order_of(query), page_params.size() - 1, page_params.size());
    auto rows = TRY(db_.query(sql, page_params, read_meta));
    return CredentialPage{std::move(rows), total};
}

Status CredentialRows::insert(const CredentialRow& row) const {
    TRY(db_.execute(fmt::format("INSERT INTO vault_credentials ({}, value_encrypted, nonce) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
                                meta_columns),
                    {row.id, row.name, row.kind, row.account, row.remark, row.tags, row.folder_id,
                     row.allowed_capabilities, row.expires_at, row.created_at, row.updated_at, row.last_used_at,
                     row.use_count, Blob{row.value.ciphertext}, Blob{row.value.nonce}}));
    return {};
}

Status CredentialRows::update(const CredentialRow& row) const {
    // An unreadable list stays as it is: writing NULL in its place would allow every capability.
    TRY(db_.execute(
        R"sql(
        UPDATE vault_credentials
        SET name = ?2, kind = ?3, value_encrypted = ?4, nonce = ?5, account = ?6, remark = ?7,
            allowed_capabilities = iif(?12, allowed_capabilities, ?8), expires_at = ?9, updated_at = ?10, tags = ?11
        WHERE id = ?1 AND deleted_at IS NULL)sql",
        {row.id, row.name, row.kind, Blob{row.value.ciphertext}, Blob{row.value.nonce}, row.account, row.remark,
         row.allowed_capabilities, row.expires_at, row.updated_at, row.tags, row.allowed_capabilities_unreadable}));
    return {};
}

Result<bool> CredentialRows::remove(std::string_view id) const {
    return TRY(db_.execute("DELETE FROM vault_credentials WHERE id = ?1", {id})) > 0;
}

// Each column that an update names has its orders of the listing written again, even with the value they had: the
// last use, in the second of the last, changes none of its four and is left out.
Status CredentialRows::touch_usage(std::string_view id, int64_t now) const {
    return db_.transaction([&]() -> Status {
        TRY(db_.execute("UPDATE vault_credentials SET use_count = use_count + 1 WHERE id = ?1 AND deleted_at IS NULL",
                        {id}));
        TRY(
            db_.execute("UPDATE vault_credentials SET last_used_at = ?2 "
                        "WHERE id = ?1 AND deleted_at IS NULL AND last_used_at IS NOT ?2",
                        {id, now}));
        return {};
    });
}

}  // namespace tavik::vault
