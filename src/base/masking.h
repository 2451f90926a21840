#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

/// Stands for a secret of any length.
inline constexpr std::string_view secret_mask = "●●●●●●●●";
/// Masking anything shorter would hit ordinary words.
inline constexpr size_t min_masked_secret_bytes = 8;

/// The forms in which a secret may come back: itself, percent-encoded, in base64 and JSON-escaped, each once.
/// None for a secret too short to mask.
std::vector<std::string> secret_redaction_variants(std::string_view secret);

/// Drops short and repeated variants, and puts the longest first so that a secret which holds another is masked whole.
std::vector<std::string> prepare_secret_variants(std::vector<std::string> variants);

std::string mask_secret_occurrences(std::span<const std::string> prepared_variants, std::string_view text);

/// Masks every variant of the plain `secrets`.
std::string redact_secrets(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace tavik
