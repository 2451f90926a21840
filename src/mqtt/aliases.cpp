/*
 * Creates, changes and deletes the aliases stored for MQTT topics. Both ways of creating pass
 * through `alias_of`, which cleans and checks the input, and then through `insert`. `create_all`
 * first sorts out what it can't use and then writes the rest in one transaction, so bad input is
 * counted while a database error undoes the whole batch. Updates go straight to SQL and skip those
 * checks.
 */
#include "mqtt/aliases.h"

#include <set>

#include "base/random.h"
#include "base/text.h"
#include "mqtt/cache.h"

namespace tavik::mqtt {
namespace {

/// An alias as the input asks for it, or why it can't be one.
Result<MqttTopicAlias> alias_of(const CreateAliasInput& input, int64_t now) {
    // Trimmed before the checks and before `create_all` compares patterns, so " home/+ " and
    // "home/+" count as the same one.
    const auto pattern = trim(input.topic_pattern);
    const auto name = trim(input.alias);
    if (pattern.empty()) return invalid_input("topic 不能为空");
    if (name.empty()) return invalid_input("别名不能为空");
    // A blank unit or group is none; others are kept as typed.
    const auto unless_blank = [](const std::optional<std::string>& text) {
        return text && !is_blank(*text) ? text : std::nullopt;
    };
    // The views into the input are copied into strings here, so the alias may outlive the input.
    return MqttTopicAlias{.id = new_uuid(),
                          .credential_id = input.credential_id,
                          .topic_pattern = std::string(pattern),
                          .alias = std::string(name),
                          .unit = unless_blank(input.unit),
                          .device_group = unless_blank(input.device_group),
                          .keep_history = input.keep_history,
                          .history_limit = input.history_limit,
                          .created_at = now,
                          .updated_at = now};
}

}  // namespace

Result<MqttTopicAlias> Aliases::create(const CreateAliasInput& input) const {
    auto alias = TRY(alias_of(input, clock_.unix_seconds()));
    TRY(insert(alias));
    return alias;
}

Result<BatchAliasReport> Aliases::create_all(const std::vector<CreateAliasInput>& inputs) const {
    if (inputs.empty()) return invalid_input("没有要创建的别名");
    // Pairs of broker and pattern already taken: the same pattern under another broker is no
    // duplicate. It starts with the stored aliases and grows with each accepted input, so one
    // lookup catches both kinds of repeat. With nothing stored, the inputs "a/b", "" and "a/b" for
    // one broker give one created, one invalid and one existing.
    std::set<std::pair<std::string, std::string>> named;
    for (auto& alias : TRY(Cache(db_).aliases())) named.emplace(alias.credential_id, alias.topic_pattern);

    BatchAliasReport report;
    std::vector<MqttTopicAlias> prepared;
    // Read once, so that the whole batch bears the same time.
    const auto now = clock_.unix_seconds();
    for (const auto& input : inputs) {
        auto alias = alias_of(input, now);
        if (!alias) {
            ++report.skipped_invalid;
        } else if (!named.emplace(alias->credential_id, alias->topic_pattern).second) {
            ++report.skipped_existing;
        } else {
            prepared.push_back(std::move(*alias));
        }
    }
    TRY(db_.transaction([&]() -> Status {
        for (const auto& alias : prepared) TRY(insert(alias));
        return {};
    }));
    // Counted after the transaction has succeeded; a failed insert returns its error above and no
    // report.
    report.created = std::ssize(prepared);
    return report;
}

// For the text fields an empty optional keeps the stored value. The history fields are optionals
// within optionals: the outer one says whether to change the field, and the inner one may be null
// to clear it. Hence each takes two parameters, a flag and a value; without the flag, "leave
// alone" and "clear" would both arrive as null.
Result<bool> Aliases::update(std::string_view id, const UpdateAliasInput& input) const {
    // Taken as given: unlike at creation, nothing is trimmed or checked, and unit and group can't be cleared.
    const auto changed = TRY(db_.execute(
        R"sql(
        UPDATE mqtt_topic_aliases SET topic_pattern = COALESCE(?2, topic_pattern), alias = COALESCE(?3, alias),
            unit = COALESCE(?4, unit), device_group = COALESCE(?5, device_group),
            keep_history = CASE WHEN ?6 THEN ?7 ELSE keep_history END,
            history_limit = CASE WHEN ?8 THEN ?9 ELSE history_limit END, updated_at = ?10
        WHERE id = ?1)sql",
        {id, input.topic_pattern, input.alias, input.unit, input.device_group, input.keep_history.has_value(),
         input.keep_history.value_or(std::nullopt), input.history_limit.has_value(),
         input.history_limit.value_or(std::nullopt), clock_.unix_seconds()}));
    // `updated_at` is set in any case, so input without changes still gives true if the id exists.
    return changed > 0;
}

Result<bool> Aliases::remove(std::string_view id) const {
    return TRY(db_.execute("DELETE FROM mqtt_topic_aliases WHERE id = ?1", {id})) > 0;
}

// Values are bound by position, so their order must follow the column list.
Status Aliases::insert(const MqttTopicAlias& alias) const {
    TRY(db_.execute(R"sql(
        INSERT INTO mqtt_topic_aliases (id, credential_id, topic_pattern, alias, unit, device_group, keep_history,
            history_limit, created_at, updated_at)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10))sql",
                    {alias.id, alias.credential_id, alias.topic_pattern, alias.alias, alias.unit, alias.device_group,
                     alias.keep_history, alias.history_limit, alias.created_at, alias.updated_at}));
    return {};
}

}  // namespace tavik::mqtt
