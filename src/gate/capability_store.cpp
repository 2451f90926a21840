/*
 * Reads and writes the rows of vault_capabilities. select and read_capability share one order of
 * columns, and definition_of fixes the parameter numbers that insert and update_user_defined rely
 * on. Rules about which rows may change, such as built-in or pinned ones, stand in the WHERE
 * clauses, so the check and the change are a single statement. The update and delete methods
 * report through changes whether a row met them.
 */
#include "gate/capability_store.h"

#include "store/database.h"

namespace tavik::gate {
namespace {

using Text = std::optional<std::string>;

// rest goes into the SQL as it stands, so it should be fixed text, with values bound as parameters
// such as ?1.
std::string select(std::string_view rest) {
    return fmt::format(
        "SELECT id, name, kind, description, input_schema, config, secret_refs, enabled, is_builtin, require_confirm, "
        "user_pinned, created_at, updated_at FROM vault_capabilities {}",
        rest);
}

// Unreadable JSON in one row must not take the whole list of tools with it.
Capability read_capability(store::Row& row) {
    // Braced initialisers run from left to right and each next takes the following column, so this
    // order must match the one in select. A column added there needs its line at the same place
    // here. An unknown kind is read as Builtin, for which renew_executor makes no executor; an
    // unreadable config becomes none, and unreadable secret_refs an empty list.
    return {
        .id = row.next<std::string>(),
        .name = row.next<std::string>(),
        .kind = enum_from_name<CapabilityKind>(row.next<std::string>()).value_or(CapabilityKind::Builtin),
        .description = row.next<std::string>(),
        .input_schema = row.next<std::string>(),
        .config = ok(parse_json(row.next<Text>().value_or(""))),
        .secret_refs =
            parse_record<std::vector<std::string>>(row.next<std::string>()).value_or(std::vector<std::string>()),
        .enabled = row.next<bool>(),
        .is_builtin = row.next<bool>(),
        .require_confirm = row.next<bool>(),
        .user_pinned = row.next<bool>(),
        .created_at = row.next<int64_t>(),
        .updated_at = row.next<int64_t>(),
    };
}

/// ?1 to ?10 of the statements that write a whole capability.
store::Params definition_of(const Capability& capability) {
    // A missing config stays an empty optional and isn't turned into JSON text.
    const auto config = capability.config ? Text(dump_json(*capability.config)) : std::nullopt;
    // The position is the parameter number: id is ?1, enabled ?8 and updated_at ?10. A field added
    // at the end would become ?11 and move the two that insert appends to ?12 and ?13.
    return {
        capability.id, capability.name,        capability.kind,    capability.description,     capability.input_schema,
        config,        capability.secret_refs, capability.enabled, capability.require_confirm, capability.updated_at};
}

// False means that no row met the WHERE clause, whether the row is absent or of the wrong sort. A
// database error is passed on as an error, not as false.
Result<bool> changes(store::Database& db, std::string_view sql, const store::Params& params) {
    return TRY(db.execute(sql, params)) > 0;
}

}  // namespace

Result<std::vector<Capability>> CapabilityStore::list() const {
    return db_.query(select("ORDER BY is_builtin DESC, created_at DESC"), {}, read_capability);
}

Result<std::vector<Capability>> CapabilityStore::select_enabled() const {
    // By name: an order that changes would defeat the prompt caches of clients and models.
    return db_.query(select("WHERE enabled = 1 ORDER BY is_builtin DESC, name ASC"), {}, read_capability);
}

Result<std::optional<Capability>> CapabilityStore::select_by_name(std::string_view name) const {
    return db_.query_one(select("WHERE name = ?1"), {name}, read_capability);
}

Result<std::optional<Capability>> CapabilityStore::select_by_id(std::string_view id) const {
    return db_.query_one(select("WHERE id = ?1"), {id}, read_capability);
}

Status CapabilityStore::insert(const Capability& capability) {
    auto params = definition_of(capability);
    // These become ?11 and ?12. They are set only here, so later updates can't turn a user's row
    // into a built-in one or change its creation time. user_pinned isn't written and gets the
    // column's default.
    params.insert(params.end(), {capability.is_builtin, capability.created_at});
    TRY(db_.execute(R"sql(
        INSERT INTO vault_capabilities (id, name, kind, description, input_schema, config, secret_refs, enabled,
                                        require_confirm, updated_at, is_builtin, created_at)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12))sql",
                    params));
    return {};
}

// Leaves user_pinned as it is, so editing a capability doesn't undo the user's pin. The id of a
// built-in row matches nothing and gives false.
Result<bool> CapabilityStore::update_user_defined(const Capability& capability) {
    return changes(db_, R"sql(
        UPDATE vault_capabilities SET name = ?2, kind = ?3, description = ?4, input_schema = ?5, config = ?6,
                                      secret_refs = ?7, enabled = ?8, require_confirm = ?9, updated_at = ?10
        WHERE id = ?1 AND is_builtin = 0)sql",
                   definition_of(capability));
}

Result<bool> CapabilityStore::delete_user_defined(std::string_view id) {
    return changes(db_, "DELETE FROM vault_capabilities WHERE id = ?1 AND is_builtin = 0", {id});
}

Result<bool> CapabilityStore::set_builtin_confirmation(std::string_view id, bool require_confirm, int64_t now) {
    return changes(
        db_, "UPDATE vault_capabilities SET require_confirm = ?2, updated_at = ?3 WHERE id = ?1 AND is_builtin = 1",
        {id, require_confirm, now});
}

// Touches only the two texts and the time, so a tool whose description changed keeps the user's
// choices for enabled, require_confirm and the pin.
Result<bool> CapabilityStore::set_builtin_texts(std::string_view id, std::string_view description,
                                                std::string_view input_schema, int64_t now) {
    return changes(db_,
                   "UPDATE vault_capabilities SET description = ?2, input_schema = ?3, updated_at = ?4 "
                   "WHERE id = ?1 AND is_builtin = 1",
                   {id, description, input_schema, now});
}

// Goes by name, and the condition on is_builtin leaves a user's capability of that name alone.
Result<bool> CapabilityStore::delete_builtin(std::string_view name) {
    return changes(db_, "DELETE FROM vault_capabilities WHERE name = ?1 AND is_builtin = 1", {name});
}

// Applies to built-in and user-defined rows alike, and sets the switch and the pin together, so
// switch_unless_pinned can't come between them.
Result<bool> CapabilityStore::pin(std::string_view id, bool enabled, int64_t now) {
    return changes(db_, "UPDATE vault_capabilities SET enabled = ?2, user_pinned = 1, updated_at = ?3 WHERE id = ?1",
                   {id, enabled, now});
}

// Turning the row on is the starting point for the automatic switching, which
// CapabilityService::unpin runs next. A tool that needs no credential is passed over there and
// simply stays on.
Result<bool> CapabilityStore::unpin(std::string_view id, int64_t now) {
    return changes(
        db_,
        "UPDATE vault_capabilities SET user_pinned = 0, enabled = 1, updated_at = ?2 WHERE id = ?1 AND is_builtin = 1",
        {id, now});
}

// The comparison with ?2 keeps updated_at still and the answer false if there is nothing to
// switch. For a row with enabled 1, a wanted true matches no row, while a wanted false sets 0 and
// answers true.
Result<bool> CapabilityStore::switch_unless_pinned(std::string_view name, bool enabled, int64_t now) {
    return changes(db_,
                   "UPDATE vault_capabilities SET enabled = ?2, updated_at = ?3 "
                   "WHERE name = ?1 AND user_pinned = 0 AND enabled != ?2",
                   {name, enabled, now});
}

}  // namespace tavik::gate
