#pragma once

#include <set>

#include "crypto/cipher.h"
#include "store/database.h"
#include "vault/credential_kind.h"

namespace tavik::vault {

/// A credential without its value. Times are Unix seconds.
struct CredentialMeta {
    std::string id;
    std::string name;
    CredentialKind kind = CredentialKind::Custom;
    std::optional<std::string> account;
    std::optional<std::string> remark;
    std::optional<std::vector<std::string>> tags;
    std::optional<std::string> folder_id;
    /// Absent or empty: every capability. Ask `capability_allowed_for_credential`.
    std::optional<std::vector<std::string>> allowed_capabilities;
    std::optional<int64_t> expires_at;
    int64_t created_at = 0;
    int64_t updated_at = 0;
    std::optional<int64_t> last_used_at;
    int64_t use_count = 0;

    /// A list is stored but can't be read, so nobody knows what it allowed.
    bool allowed_capabilities_unreadable = false;

    bool is_expired(int64_t now) const { return expires_at && *expires_at <= now; }
};
TAVIK_RECORD(CredentialMeta, id, name, kind, account, remark, tags, folder_id, allowed_capabilities, expires_at,
             created_at, updated_at, last_used_at, use_count)

struct CredentialRow : CredentialMeta {
    crypto::Sealed value;
};

/// A credential as a list to choose from shows it, with its value still sealed, seen where the database holds it: it
/// lasts until the visit that is given it returns.
struct CredentialEntryView {
    /// Where `labels_at` finds it again.
    int64_t row = 0;
    std::string_view id;
    std::string_view name;
    std::optional<std::string_view> account;
    std::optional<std::string_view> remark;
    /// As stored: `stored_list` reads it.
    std::optional<std::string_view> tags;
    int64_t updated_at = 0;
    std::string_view ciphertext;
    std::string_view nonce;
};

/// Whether a visit reads the labels of each credential and when it changed, or only its value: reading them takes
/// about as long as the rest of the row.
enum class EntryLabels { Read, Left };

/// What a list shows of a credential, and when it was last changed.
struct CredentialLabels {
    std::string id;
    std::string name;
    std::optional<std::string> account;
    std::optional<std::string> remark;
    int64_t updated_at = 0;
};
TAVIK_RECORD(CredentialLabels, id, name, account, remark, updated_at)

/// A stored list of texts, or nothing if it can't be read.
std::optional<std::vector<std::string>> stored_list(std::string_view stored);

/// The names are those of the columns.
enum class CredentialSortKey { UpdatedAt, CreatedAt, UseCount, LastUsedAt, ExpiresAt, Name };
TAVIK_ENUM(CredentialSortKey, "updated_at", "created_at", "use_count", "last_used_at", "expires_at", "name")

struct CredentialQuery {
    std::optional<CredentialKind> kind;
    /// Looked for in the name, the remark and the account; "%" and "_" are wildcards.
    std::optional<std::string> name_contains;
    CredentialSortKey sort_by = CredentialSortKey::UpdatedAt;
    bool ascending = false;
};

/// Which of the matches a page holds. A limit below 1 keeps none; an offset below 0 counts as 0.
struct CredentialPaging {
    std::optional<int64_t> limit;
    std::optional<int64_t> offset;
    /// Only these names count as matches, when given: what a token may see.
    std::optional<std::set<std::string>> names;
};

struct CredentialPage {
    std::vector<CredentialMeta> credentials;
    /// Of every match, this page's and the others.
    int64_t total = 0;
};

/// The table of credentials. Whoever opens or writes a row's value holds the `VaultKey` from before the read.
class CredentialRows {
public:
    explicit CredentialRows(store::Database& db) : db_(db) {}

    Result<std::optional<CredentialRow>> by_name(std::string_view name) const;
    Result<std::optional<CredentialRow>> by_id(std::string_view id) const;
    /// Like `by_name`, but a missing credential is `NotFound`.
    Result<CredentialRow> named(std::string_view name) const;

    /// Both give the most recently updated first.
    Result<std::vector<CredentialRow>> all() const;
    Result<std::vector<CredentialMeta>> list() const;
    /// The credentials of one kind, only what a list to choose from needs of them, in the order in which they were
    /// added: `all` gives them in that order, stably sorted by `updated_at`. The database waits until `visit` returns.
    Status visit_entries_of_kind(CredentialKind kind, EntryLabels labels,
                                 const std::function<void(const CredentialEntryView&)>& visit) const;
    /// What a visit left out of an entry; it must be in the same transaction for the row to be the same credential.
    Result<CredentialLabels> labels_at(int64_t row) const;
    /// Runs `work` in one transaction, so that what it reads is one state of the table.
    template <class Work>
    std::invoke_result_t<Work> transaction(Work work) const {
        return db_.transaction(std::move(work));
    }

    /// The kinds of which there is a credential, read from the kind index a few entries for each kind.
    Result<std::vector<CredentialKind>> kinds() const;
    /// Whether there is a credential of that kind, read from the kind index.
    Result<bool> has_kind(CredentialKind kind) const;
    /// The credentials that expire at or before that time, soonest first.
    Result<std::vector<CredentialMeta>> expiring_by(int64_t time) const;
    /// All matches, sorted, equal values in the order they were added.
    Result<std::vector<CredentialMeta>> search(const CredentialQuery& query) const;
    /// One page of the matches, sorted as `search` sorts them, so that pages never overlap. In every order, of every
    /// kind or of one, an index holds the order and the database reads the page's rows, after stepping past the
    /// `offset` before them in the index; the total is kept per kind. Words, and a list of names, are looked for in
    /// every row that could match.
    Result<CredentialPage> search_page(const CredentialQuery& query, const CredentialPaging& paging) const;

    Status insert(const CredentialRow& row) const;
    /// Writes what an edit can change: not the folder, nor the record of use.
    Status update(const CredentialRow& row) const;
    Result<bool> remove(std::string_view id) const;
    Status touch_usage(std::string_view id, int64_t now) const;

private:
    store::Database& db_;
};

}  // namespace tavik::vault
