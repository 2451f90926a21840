/*
 * Judges a password by plain refusals first and by an estimate of its bits last. Length and
 * variety are counted in code points, so a character of several bytes counts once. The estimate
 * relies on the earlier checks only for patterns that it can't see, such as runs and known words.
 */
#include "maintenance/password_strength.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/text.h"

namespace tavik::maintenance {
namespace {

constexpr size_t min_length = 8;
constexpr size_t min_distinct = 3;
constexpr size_t min_length_of_digits = 12;
constexpr size_t stem_margin = 4;
constexpr double min_bits = 40;
constexpr double weight_of_repeat = 0.3;

constexpr std::string_view common_passwords[] = {
    "12345",     "123456",     "1234567",   "12345678", "123456789",  "1234567890", "000000",   "111111",
    "11111111",  "123123",     "123321",    "654321",   "666666",     "88888888",   "5201314",  "qwerty",
    "qwerty123", "qwertyuiop", "asdfghjkl", "zxcvbnm",  "1q2w3e4r",   "1q2w3e4r5t", "1qaz2wsx", "zaq12wsx",
    "abc123",    "a123456789", "aa123456",  "password", "password1",  "passw0rd",   "p@ssw0rd", "p@ssword",
    "admin123",  "iloveyou",   "letmein",   "welcome",  "woaini1314", "sunshine",   "trustno1"};
constexpr std::string_view weak_stems[] = {"password", "admin", "qwerty",   "abc",
                                           "welcome",  "root",  "iloveyou", "letmein"};

// Case is ignored. A stem counts only at the start and with at most four characters after it:
// "Password2024" has 8 + 4 = 12 and is refused here, while one character more leaves the verdict
// to the other checks.
bool is_well_known(std::string_view password) {
    const auto lower = to_lower(password);
    const auto is_built_on = [&](std::string_view stem) {
        return lower.starts_with(stem) && char_count(lower) <= stem.size() + stem_margin;
    };
    return is_one_of(lower, common_passwords) || std::ranges::any_of(weak_stems, is_built_on);
}

// Step 1 finds "abcdefgh" and step -1 finds "87654321". A text of fewer than two characters has no
// pair to break the run, so it counts as one.
bool is_run(std::u32string_view characters, int step) {
    const auto breaks_run = [step](char32_t a, char32_t b) { return b != a + step; };
    return std::ranges::adjacent_find(characters, breaks_run) == characters.end();
}

int pool_size(std::u32string_view characters) {
    const auto worth = [&](int size, auto belongs) { return std::ranges::any_of(characters, belongs) ? size : 0; };
    const int pool = worth(26, [](char32_t c) { return c >= 'a' && c <= 'z'; }) +
                     worth(26, [](char32_t c) { return c >= 'A' && c <= 'Z'; }) +
                     worth(10, [](char32_t c) { return c >= '0' && c <= '9'; }) +
                     worth(33, [](char32_t c) { return c >= ' ' && c <= '~' && !is_ascii_alnum(char(c)); }) +
                     worth(100, [](char32_t c) { return c > 0x7f; });
    // Characters outside all five classes, such as control characters, would give a pool of 0 and
    // a logarithm of minus infinity.
    return std::max(pool, 2);
}

}  // namespace

bool is_weak_password(std::string_view password) {
    const auto characters = to_code_points(password);
    const size_t length = characters.size();
    const size_t distinct = std::set(characters.begin(), characters.end()).size();

    if (is_well_known(password) || length < min_length || distinct < min_distinct) return true;
    if (is_run(characters, 1) || is_run(characters, -1)) return true;
    // Passing this is not enough for digits: even with all ten present, the estimate below reaches
    // 40 bits only at 17 of them.
    if (std::ranges::all_of(password, is_ascii_digit) && length < min_length_of_digits) return true;
    // A repeated character adds 0.3 of a new one. "abcabcabcabc" has 3 distinct and 9 repeats, so
    // 3 + 2.7 = 5.7, times log2(26) = 4.7 gives about 27 bits: weak.
    const double effective_length = double(distinct) + weight_of_repeat * double(length - distinct);
    return effective_length * std::log2(pool_size(characters)) < min_bits;
}

}  // namespace tavik::maintenance
