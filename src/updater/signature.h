#pragma once

#include "base/files.h"

// Signatures in minisign's format: Ed25519 over the data itself ("Ed"), or over its BLAKE2b-512 hash ("ED").
// Both key and signature arrive as base64 of the text files that minisign writes.
namespace tavik::updater {

Status verify_package_signature(std::string_view data, std::string_view signature_base64,
                                std::string_view public_key_base64);

/// The older form signs the data itself, which must then be held whole: a package beyond this is refused for it.
inline constexpr uint64_t max_legacy_signed_bytes = 64 << 20;

/// The same for a file, which is read in pieces when the signature hashes it first.
Status verify_package_file(const fs::path& package, std::string_view signature_base64,
                           std::string_view public_key_base64, uint64_t max_legacy_bytes = max_legacy_signed_bytes);

}  // namespace tavik::updater
