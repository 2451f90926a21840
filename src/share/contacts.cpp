/*
 * Stores contacts as rows with a public key in hexadecimal and works out the recipient code from
 * that key when it is needed. Queries see only live rows, those without `deleted_at`, and removal
 * just sets that column.
 */
#include "share/contacts.h"

#include "base/encoding.h"
#include "base/random.h"
#include "base/text.h"
#include "share/recipient_code.h"

namespace tavik::share {
namespace {

// The columns follow the fields of ShareContact. The code is not stored, so an empty string holds
// its place, and a null `created_at` becomes empty because that field is not optional.
#define CONTACT_COLUMNS "id, name, public_key, '' AS code, note, coalesce(created_at, '')"
constexpr std::string_view live_by_id =
    "SELECT " CONTACT_COLUMNS " FROM share_contacts WHERE id = ?1 AND deleted_at IS NULL";
constexpr std::string_view live_by_key =
    "SELECT " CONTACT_COLUMNS " FROM share_contacts WHERE public_key = ?1 AND deleted_at IS NULL";
constexpr std::string_view live_by_name =
    "SELECT " CONTACT_COLUMNS " FROM share_contacts WHERE deleted_at IS NULL ORDER BY name COLLATE NOCASE";
#undef CONTACT_COLUMNS

// A key that does not parse gives an empty code, so one bad row cannot fail the whole list.
std::string code_of_stored(std::string_view public_key) {
    const auto key = parse_public_key_hex(public_key);
    return key ? recipient_code_format(*key) : "";
}

}  // namespace

Result<ShareContact> ShareContacts::add(std::string_view name, std::string_view code, std::optional<std::string> note) {
    const auto trimmed = trim(name);
    if (trimmed.empty()) return invalid_input("请给这个联系人起个名字");
    const auto key = TRY(parse_recipient_code(code));
    const auto public_key = hex_encode(key);
    // The search is by key, not by the code as typed, and skips removed rows; adding a removed
    // contact again inserts a new row with a new id.
    if (const auto existing = TRY(db_.query_one<ShareContact>(live_by_key, {public_key}))) {
        return invalid_input("这个收件人码已经在通讯录里了（{}）", existing->name);
    }
    ShareContact contact{new_uuid(), std::string(trimmed), public_key, recipient_code_format(key), std::move(note), ""};
    TRY(db_.execute("INSERT INTO share_contacts (id, name, public_key, note) VALUES (?1, ?2, ?3, ?4)",
                    {contact.id, contact.name, contact.public_key, contact.note}));
    // The insert sets no `created_at`, so the row is read back for it. `get` leaves the code
    // empty, hence the copy.
    if (auto stored = TRY(get(contact.id))) {
        stored->code = contact.code;
        return std::move(*stored);
    }
    return contact;
}

Result<std::vector<ShareContact>> ShareContacts::list() {
    auto contacts = TRY(db_.query<ShareContact>(live_by_name));
    for (auto& contact : contacts) contact.code = code_of_stored(contact.public_key);
    return contacts;
}

Result<std::optional<ShareContact>> ShareContacts::get(std::string_view id) {
    return db_.query_one<ShareContact>(live_by_id, {id});
}

Status ShareContacts::rename(std::string_view id, std::string_view name) {
    const auto trimmed = trim(name);
    if (trimmed.empty()) return invalid_input("名字不能为空");
    TRY(db_.execute("UPDATE share_contacts SET name = ?2 WHERE id = ?1 AND deleted_at IS NULL", {id, trimmed}));
    return {};
}

Status ShareContacts::remove(std::string_view id) {
    // The test on `deleted_at` keeps the first removal time when a contact is removed twice.
    TRY(
        db_.execute("UPDATE share_contacts SET deleted_at = datetime('now','localtime') "
                    "WHERE id = ?1 AND deleted_at IS NULL",
                    {id}));
    return {};
}

}  // namespace tavik::share
