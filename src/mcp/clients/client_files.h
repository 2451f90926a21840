#pragma once

#include "base/files.h"
#include "base/log.h"
#include "mcp/clients/json_document.h"
#include "mcp/clients/toml_document.h"

// Reading and rewriting files that belong to other programs.
namespace tavik::mcp {

inline constexpr Logger clients_logger{"tavik_lib::commands::vault"};

/// Held from reading such a file until it is written back, so that two commands don't undo each other's edit.
[[nodiscard]] std::unique_lock<std::mutex> lock_client_files();

/// Empty for a file that does not exist; fails on one that is not UTF-8.
Result<std::string> read_text_or_empty(const fs::path& path);

/// Copies a file that has contents to "<name>.tavik.bak".
Status back_up_file(const fs::path& path);

/// Backs the file up and replaces it, through a link if the path is one. The result has no right that `mode` or the
/// old file lacked.
Status safe_replace_file(const fs::path& path, std::string_view bytes, mode_t mode = private_file_mode);

/// A missing or blank file is an empty object.
Result<JsonDocument> client_config_read(const fs::path& path);
Status client_config_write(const fs::path& path, const JsonDocument& config);

Result<TomlDocument> codex_config_read(const fs::path& path);

Status require_config_object(const Json& config);
/// The object under that key, added if it is absent. `label` names it in the refusal of any other value.
Result<Json*> get_or_create_object(Json& parent, const std::string& key, std::string_view label);
/// The member, to be edited; null when there is none.
Json* find_member(Json* object, const std::string& key);

}  // namespace tavik::mcp
