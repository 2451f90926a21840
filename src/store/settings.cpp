/*
 * Keeps settings as rows of `app_config`, where a soft-deleted row stays in the table but is
 * hidden from ordinary reads. Code holding a `Settings` can reach each key, while the two commands
 * check a fixed list of keys before they touch the table.
 */
#include "store/settings.h"

#include "base/text.h"
#include "commands/command_table.h"

namespace tavik::store {
namespace {

constexpr std::string_view generic_config_keys[] = {
    "onboarding_completed",       "legal.acceptedVersion",    "app.start_minimized",          "browser.restore_tabs",
    "browser.auto_sleep_minutes", "browser.record_history",   "browser.offer_save_passwords", "browser.download_dir",
    "browser.download_ask",       "browser.search_engine",    "browser.search_suggest",       "browser.homepage",
    "browser.home_button",        "browser.translate_engine", "vault.pwgen_presets",          "vault.pwgen_last",
    "vault.pwgen_last_extra",     "browser.external_mode",    "browser.external_env",         "browser.external_sites",
};

Status check_generic_key(const std::string& key) {
    if (!is_one_of(key, generic_config_keys)) return permission_denied("配置项「{}」不能经通用命令读写", key);
    return {};
}

}  // namespace

Result<std::optional<std::string>> Settings::get(std::string_view key) const {
    return db_.query_one<std::string>("SELECT value FROM app_config WHERE key = ?1 AND deleted_at IS NULL", {key});
}

std::string Settings::get_or(std::string_view key, std::string_view fallback) const {
    // The first `value_or` turns a failed read into an absent value, the second turns an absent
    // value into the fallback. A stored empty text is returned as it is.
    return get(key).value_or(std::nullopt).value_or(std::string(fallback));
}

Status Settings::set(std::string_view key, std::string_view value) {
    // Clearing `deleted_at` brings a soft-deleted key back; without it the new value would be
    // stored but stay hidden from `get`.
    TRY(db_.execute(R"sql(
        INSERT INTO app_config (key, value, updated_at) VALUES (?1, ?2, datetime('now', 'localtime'))
        ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at, deleted_at = NULL)sql",
                    {key, value}));
    return {};
}

Result<bool> Settings::soft_delete(std::string_view key) {
    // A row that is already soft-deleted doesn't match, so it keeps its first deletion time and
    // the answer is false.
    return TRY(db_.execute(
               "UPDATE app_config SET deleted_at = datetime('now', 'localtime') WHERE key = ?1 AND deleted_at IS NULL",
               {key})) > 0;
}

Result<bool> Settings::remove(std::string_view key) {
    return TRY(db_.execute("DELETE FROM app_config WHERE key = ?1", {key})) > 0;
}

Result<std::map<std::string, std::string>> Settings::entries(std::string_view sql) const {
    std::map<std::string, std::string> entries;
    TRY(db_.for_each(sql, {}, [&](Row& row) {
        // The key needs a statement of its own: an assignment evaluates its right side first, so
        // reading both columns in one would swap key and value.
        auto key = row.next<std::string>();
        entries[std::move(key)] = row.next<std::string>();
    }));
    return entries;
}

Result<std::map<std::string, std::string>> Settings::list() const {
    return entries("SELECT key, value FROM app_config WHERE deleted_at IS NULL");
}

Result<std::map<std::string, std::string>> Settings::list_including_deleted() const {
    return entries("SELECT key, value FROM app_config");
}

// The handlers hold `settings` by reference, so it must outlive the table.
void register_settings_commands(CommandTable& table, Settings& settings) {
    table.sync("get_config", {"key"}, [&](std::string key) -> Result<std::string> {
        TRY(check_generic_key(key));
        const auto value = TRY(settings.get(key));
        if (!value) return not_found("配置项 '{}' 不存在", key);
        return *value;
    });
    table.sync("set_config", {"key", "value"}, [&](std::string key, std::string value) -> Status {
        TRY(check_generic_key(key));
        return settings.set(key, value);
    });
}

}  // namespace tavik::store
