#pragma once

#include <map>

#include "store/database.h"

namespace tavik {
class CommandTable;
}

namespace tavik::store {

/// Texts under keys, in `app_config`. Each feature reads and writes its own keys.
class Settings {
public:
    explicit Settings(Database& db) : db_(db) {}

    /// Only a missing row is absent. A failed read is an error, so that a lock or a switch can't fall open.
    Result<std::optional<std::string>> get(std::string_view key) const;
    /// For a preference, where a failed read may count as never set.
    std::string get_or(std::string_view key, std::string_view fallback) const;
    Status set(std::string_view key, std::string_view value);

    /// These say whether there was a row.
    Result<bool> soft_delete(std::string_view key);
    Result<bool> remove(std::string_view key);

    /// The live rows, by key.
    Result<std::map<std::string, std::string>> list() const;
    Result<std::map<std::string, std::string>> list_including_deleted() const;

private:
    Result<std::map<std::string, std::string>> entries(std::string_view sql) const;

    Database& db_;
};

/// `get_config` and `set_config`, which reach only the pages' own keys.
void register_settings_commands(CommandTable& table, Settings& settings);

}  // namespace tavik::store
