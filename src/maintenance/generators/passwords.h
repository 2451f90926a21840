#pragma once

#include <optional>
#include <string>

#include "base/record.h"
#include "crypto/secret.h"

namespace tavik::maintenance {

struct GeneratePasswordInput {
    usize length = 20;
    bool upper = true;
    bool lower = true;
    bool digits = true;
    bool symbols = false;
    bool exclude_ambiguous = true;
    usize min_digits = 0;
    usize min_symbols = 0;
    std::optional<std::string> symbol_set;
    std::optional<std::string> exclude_chars;
    /// Kept to as far as the allowed characters make it possible.
    bool no_repeat = false;
    bool letter_first = false;
};
TAVIK_RECORD(GeneratePasswordInput, (length, defaulted), (upper, defaulted), (lower, defaulted), (digits, defaulted),
             (symbols, defaulted), (exclude_ambiguous, defaulted), (min_digits, defaulted), (min_symbols, defaulted),
             symbol_set, exclude_chars, (no_repeat, defaulted), (letter_first, defaulted))

/// Every class that is switched on and has a usable character occurs at least once.
Result<Secret> generate_password(const GeneratePasswordInput& rules);

/// `count` independent picks from `alphabet`.
std::string random_characters(std::string_view alphabet, size_t count);

}  // namespace tavik::maintenance
