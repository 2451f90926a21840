#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/record.h"
#include "crypto/secret.h"

// Reads the JSON exports of Bitwarden, plain or protected by a password.
namespace tavik::maintenance {

struct BwFolder {
    std::string id;
    /// "/" separates the levels.
    std::string name;
};
TAVIK_RECORD(BwFolder, id, name)

struct BwUri {
    std::optional<std::string> uri;
};
TAVIK_RECORD(BwUri, uri)

struct BwLogin {
    std::optional<std::string> username;
    std::optional<Secret> password;
    std::optional<Secret> totp;
    std::vector<BwUri> uris;
};
TAVIK_RECORD(BwLogin, username, password, totp, (uris, defaulted))

struct BwField {
    std::optional<std::string> name;
    std::optional<Secret> value;
};
TAVIK_RECORD(BwField, name, value)

struct BwItem {
    int64_t type = 0;
    std::optional<std::string> name;
    std::optional<Secret> notes;
    bool favorite = false;
    std::optional<std::string> folder_id;
    std::optional<BwLogin> login;
    std::vector<BwField> fields;

    bool is_login() const { return type == 1; }
    bool is_secure_note() const { return type == 2; }
};
TAVIK_CAMEL_RECORD(BwItem, type, name, notes, (favorite, defaulted), folder_id, login, (fields, defaulted))

struct BwExport {
    bool encrypted = false;
    std::vector<BwFolder> folders;
    std::vector<BwItem> items;
};
TAVIK_RECORD(BwExport, (encrypted, defaulted), (folders, defaulted), (items, defaulted))

/// A protected export reads as encrypted and empty.
Result<BwExport> parse_bitwarden_export(std::string_view text);

/// Like parse_bitwarden_export, but opens a protected export with the password.
Result<BwExport> open_bitwarden_export(std::string_view text, const std::optional<Secret>& password);

}  // namespace tavik::maintenance
