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

/// Quotes text from outside (a server's reply, a child's output) with the secrets of the work at hand. Masking comes
/// before any cut, which could leave a piece of a secret that nothing would recognise any more.
class Quoter {
public:
    /// The whole text as UTF-8, with every form of every secret masked.
    virtual std::string mask(std::string_view outside_text) const = 0;
    /// The first `chars` characters of the masked text, with `mark` where it was cut.
    std::string quote(std::string_view outside_text, size_t chars, std::string_view mark = "…") const;

protected:
    ~Quoter() = default;
};

}  // namespace tavik
