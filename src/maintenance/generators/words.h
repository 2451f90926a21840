/*
 * Declares the rules for passphrases and user names and the two functions that apply them,
 * returning an error for rules they cannot meet.
 */
#pragma once

#include <optional>
#include <string>

#include "base/record.h"
#include "crypto/secret.h"

// Passphrases and user names.
namespace tavik::maintenance {

struct GeneratePassphraseInput {
    // Accepted from 3 to 10; other values are an error and are not clamped.
    usize words = 5;
    // At most 8 code points without control characters.
    std::string separator = "-";
    bool capitalize = true;
    bool include_number = true;
};
TAVIK_RECORD(GeneratePassphraseInput, (words, defaulted), (separator, defaulted), (capitalize, defaulted),
             (include_number, defaulted))

enum class UsernameKind { Word, Random, PlusAlias, DomainAlias };
TAVIK_ENUM(UsernameKind, "word", "random", "plus_alias", "domain_alias")

struct GenerateUsernameInput {
    UsernameKind kind = UsernameKind::Word;
    /// The main address, or the domain, of an alias.
    std::optional<std::string> base;
    // Read for the alias kinds alone. If cleaning leaves nothing of it, random characters take its
    // place.
    std::optional<std::string> tag;
};
TAVIK_RECORD(GenerateUsernameInput, (kind, defaulted), base, tag)

Result<Secret> generate_passphrase(const GeneratePassphraseInput& rules);
Result<std::string> generate_username(const GenerateUsernameInput& input);

}  // namespace tavik::maintenance
