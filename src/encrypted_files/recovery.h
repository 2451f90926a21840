#pragma once

#include <string>

#include "base/files.h"
#include "crypto/secret.h"

// What opens encrypted files without the vault: a key sealed under a recovery key (nonce · AES-256-GCM ciphertext and
// tag, no associated data), and the recovery key's text, which the user keeps: RFC 4648 base 32 in groups of four.
namespace tavik::encrypted_files {

Result<std::string> seal_recovery_blob(const Secret& recovery_key, const Secret& data);
/// The 32-byte key that the blob seals.
Result<Secret> open_recovery_blob(const Secret& recovery_key, std::string_view blob);
/// Replaces the file in one durable step, readable by the user alone.
Status write_recovery_blob(const fs::path& path, std::string_view blob);

std::string recovery_key_base32(const Secret& key);
/// Ignores white space, hyphens and the case of letters.
Result<Secret> decode_recovery_key(std::string_view text);

}  // namespace tavik::encrypted_files
