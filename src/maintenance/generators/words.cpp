/*
 * Turns random picks into passphrases and user names. A passphrase has its rules checked first,
 * then its words drawn, one digit added and the parts joined. A user name depends on the kind
 * asked for: the two alias kinds reduce the tag to a few harmless characters, then check the base
 * and return an error if it is unusable. The word list is the one piece of state that calls share.
 */
#include "maintenance/generators/words.h"

#include <algorithm>

#include "base/random.h"
#include "base/text.h"
#include "maintenance/generators/passwords.h"
#include "resources/eff_large_wordlist_txt.h"

namespace tavik::maintenance {
namespace {

constexpr usize min_words = 3;
constexpr usize max_words = 10;
constexpr size_t max_separator_length = 8;
constexpr size_t max_tag_length = 24;
constexpr std::string_view tag_punctuation = "-._";
constexpr std::string_view name_letters = "abcdefghjkmnpqrstuvwxyz";
constexpr std::string_view name_characters = "abcdefghjkmnpqrstuvwxyz23456789";

std::string random_word() {
    // The list is split on the first call and kept, so later calls cost one random pick and one
    // copy.
    static const auto words = split_lines(resources::eff_large_wordlist_txt());
    return std::string(words[random_index(words.size())]);
}

std::string capitalized(std::string_view word) {
    return ascii_upper(word.substr(0, 1)).append(word.substr(1));
}

// Takes code points, not bytes: the range 0x80 to 0x9f would otherwise match UTF-8 continuation
// bytes of ordinary letters.
bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

bool has_inner_space(std::string_view text) {
    return split_whitespace(text).size() > 1;
}

/// Empty when nothing usable is left.
std::string normalized_tag(const std::optional<std::string>& given) {
    std::string tag = to_lower(given.value_or(""));
    std::erase_if(tag, [](char c) { return !is_ascii_alnum(c) && !contains(tag_punctuation, c); });
    // The strip comes after the cut because the cut can leave punctuation at the end. "--My Shop!"
    // is filtered to "--myshop" and ends as "myshop".
    return std::string(strip(first_chars(tag, max_tag_length), tag_punctuation));
}

std::string word_name() {
    const auto part = [] { return capitalized(replace_all(random_word(), "-", "")); };
    return fmt::format("{}{}{:02}", part(), part(), random_index(100));
}

Result<std::string> plus_alias(std::string_view address, const std::string& tag) {
    const auto [local, domain] = split_once(address, "@").value_or(std::pair("", ""));
    // The split is at the first "@", so a second one ends up in the domain and is refused there.
    if (local.empty() || !contains(domain, '.') || contains(domain, '@') || has_inner_space(address)) {
        return invalid_input("请先填写有效的主邮箱，例如 me@example.com");
    }
    return fmt::format("{}+{}@{}", local.substr(0, local.find('+')),
                       tag.empty() ? random_characters(name_characters, 6) : tag, domain);
}

Result<std::string> domain_alias(std::string_view base, const std::string& tag) {
    const auto domain = rsplit_once(base, "@").value_or(std::pair("", base)).second;
    // has_inner_space overlooks blanks at the ends, so the comparison with the trimmed text
    // catches those.
    if (!contains(domain, '.') || contains(domain, '/') || has_inner_space(domain) || trim(domain) != domain) {
        return invalid_input("请先填写你的域名，例如 example.com");
    }
    if (tag.empty()) return fmt::format("{}@{}", random_characters(name_characters, 8), domain);
    return fmt::format("{}.{}@{}", tag, random_characters(name_characters, 4), domain);
}

}  // namespace

Result<Secret> generate_passphrase(const GeneratePassphraseInput& rules) {
    if (rules.words < min_words || rules.words > max_words) {
        return invalid_input("单词数量必须在 {}-{} 之间", min_words, max_words);
    }
    const auto separator = to_code_points(rules.separator);
    if (separator.size() > max_separator_length || std::ranges::any_of(separator, is_control)) {
        return invalid_input("分隔符最多 {} 个字符，且不能含控制字符", max_separator_length);
    }
    std::vector<std::string> words(rules.words);
    for (auto& word : words) word = rules.capitalize ? capitalized(random_word()) : random_word();
    // The range check above guarantees at least three words, so there is an index to pick. The
    // digit goes onto the end of one word, as in "Apple-River7-Stone".
    if (rules.include_number) words[random_index(words.size())] += random_characters("0123456789", 1);
    return Secret(join(words, rules.separator));
}

Result<std::string> generate_username(const GenerateUsernameInput& input) {
    const std::string base = non_blank(input.base).value_or("");
    switch (input.kind) {
        case UsernameKind::Random:
            return random_characters(name_letters, 1) + random_characters(name_characters, 9);
        case UsernameKind::PlusAlias:
            return plus_alias(base, normalized_tag(input.tag));
        case UsernameKind::DomainAlias:
            return domain_alias(base, normalized_tag(input.tag));
        case UsernameKind::Word:
            break;
    }
    return word_name();
}

}  // namespace tavik::maintenance
