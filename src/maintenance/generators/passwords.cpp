#include "maintenance/generators/passwords.h"

#include <algorithm>

#include "base/numbers.h"
#include "base/random.h"
#include "base/text.h"

namespace tavik::maintenance {
namespace {

constexpr usize min_length = 4;
constexpr usize max_length = 128;
constexpr int separation_passes = 32;
constexpr std::string_view default_symbols = "!@#$%^&*()-_=+[]{}<>?/.,;:~";
constexpr std::string_view look_alikes = "0Oo1lI|`'\"";

struct CharacterClass {
    CharacterClass(std::string characters, usize minimum) : characters(std::move(characters)), minimum(minimum) {}

    std::string characters;
    usize minimum;
};

std::string symbols_of(const GeneratePasswordInput& rules) {
    std::string symbols;
    for (const char c : non_blank(rules.symbol_set).value_or(std::string(default_symbols))) {
        if (c >= '!' && c <= '~' && !is_ascii_alnum(c) && !contains(symbols, c)) symbols += c;
    }
    return symbols;
}

Result<std::vector<CharacterClass>> character_classes(const GeneratePasswordInput& rules) {
    std::vector<CharacterClass> wanted;
    if (rules.upper) wanted.emplace_back("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0);
    if (rules.lower) wanted.emplace_back("abcdefghijklmnopqrstuvwxyz", 0);
    if (rules.digits) wanted.emplace_back("0123456789", rules.min_digits);
    if (rules.symbols) wanted.emplace_back(symbols_of(rules), rules.min_symbols);

    std::string excluded = rules.exclude_chars.value_or("");
    if (rules.exclude_ambiguous) excluded += look_alikes;

    std::vector<CharacterClass> classes;
    for (auto& [characters, minimum] : wanted) {
        std::erase_if(characters, [&](char c) { return contains(excluded, c); });
        if (!characters.empty()) {
            classes.push_back({characters, std::max<usize>(minimum, 1)});
        } else if (minimum > 0) {
            return invalid_input("已要求的最少个数没有可用字符，请放宽排除条件或调低最少个数");
        }
    }
    if (classes.empty()) return invalid_input("没有可用字符：请至少启用一种字符类型，且不要把它们全部排除");
    return classes;
}

Status check_feasible(const GeneratePasswordInput& rules, const std::vector<CharacterClass>& classes) {
    // Letters come first among the classes; excluding every letter counts as switching them off.
    if (rules.letter_first && !is_ascii_alpha(classes.front().characters.front())) {
        return invalid_input("要求以字母开头时，必须启用大写或小写字母");
    }
    usize required = 0;
    for (const auto& each : classes) required = saturating_add(required, each.minimum);
    if (required > rules.length) {
        return invalid_input("各类字符的最少个数之和（{}）超过了密码长度（{}）", required, rules.length);
    }
    return {};
}

bool has_equal_neighbour(std::string_view text, size_t at) {
    return (at > 0 && text[at - 1] == text[at]) || (at + 1 < text.size() && text[at + 1] == text[at]);
}

void swap_away(std::string& password, size_t at) {
    std::vector<size_t> partners;
    for (size_t i = 1; i < password.size(); ++i) {
        if (password[i] != password[at]) partners.push_back(i);
    }
    std::ranges::shuffle(partners, SecureRandom());
    for (const size_t partner : partners) {
        std::swap(password[at], password[partner]);
        if (!has_equal_neighbour(password, at) && !has_equal_neighbour(password, partner)) return;
        std::swap(password[at], password[partner]);
    }
}

/// The first character never moves, so a letter that was put there stays.
void separate_equal_neighbours(std::string& password) {
    for (int pass = 0; pass < separation_passes; ++pass) {
        for (size_t i = 1; i < password.size(); ++i) {
            if (password[i] == password[i - 1]) swap_away(password, i);
        }
        if (std::ranges::adjacent_find(password) == password.end()) return;
        std::shuffle(password.begin() + 1, password.end(), SecureRandom());
    }
}

}  // namespace

std::string random_characters(std::string_view alphabet, size_t count) {
    std::string picked(count, '\0');
    for (char& c : picked) c = alphabet[random_index(alphabet.size())];
    return picked;
}

Result<Secret> generate_password(const GeneratePasswordInput& rules) {
    if (rules.length < min_length || rules.length > max_length) {
        return invalid_input("密码长度必须在 {}-{} 之间", min_length, max_length);
    }
    const auto classes = TRY(character_classes(rules));
    TRY(check_feasible(rules, classes));

    std::string password;
    std::string pool;
    for (const auto& [characters, minimum] : classes) {
        password += random_characters(characters, minimum);
        pool += characters;
    }
    password += random_characters(pool, rules.length - password.size());
    std::ranges::shuffle(password, SecureRandom());

    if (rules.letter_first) std::iter_swap(password.begin(), std::ranges::find_if(password, is_ascii_alpha));
    if (rules.no_repeat) separate_equal_neighbours(password);
    return Secret(std::move(password));
}

}  // namespace tavik::maintenance
