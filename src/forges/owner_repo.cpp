/*
 * Splits the owner/repo argument into two halves and refuses it unless both may stand in a request
 * path. parse_owner_repo picks one of two rule sets, which share the repository character check
 * but differ in trimming, length limits and wording.
 */
#include "forges/owner_repo.h"

#include <algorithm>

#include "base/files.h"
#include "base/text.h"

namespace tavik::forges {
namespace {

constexpr size_t longest_github_owner = 39;
constexpr size_t longest_github_name = 100;

Result<OwnerRepo> any_forge_owner_repo(std::string_view text) {
    const auto halves = split_once(text, "/");
    // has_repo_name_characters accepts an empty half, "." and "..", so it can't stand in for this
    // check. A second slash, as in a/b/c, is caught by the character check further down.
    if (!halves || names_no_file(halves->first) || names_no_file(halves->second)) {
        return invalid_input("repo 必须是 owner/repo 格式，收到: {}", text);
    }
    for (const auto half : {halves->first, halves->second}) {
        if (!has_repo_name_characters(half))
            return invalid_input("repo 段含非法字符: {}（仅允许字母数字 + ._-）", half);
    }
    return OwnerRepo{std::string(halves->first), std::string(halves->second)};
}

Result<OwnerRepo> github_owner_repo(std::string_view text) {
    text = trim(text);
    const auto halves = split_once(text, "/");
    if (!halves) return invalid_input("repo 必须是 owner/repo 格式，收到: {}", text);
    const auto [owner, name] = *halves;
    // Empty halves must go before is_valid_github_owner, which reads the first and last character.
    if (owner.empty() || name.empty() || contains(name, '/')) {
        return invalid_input("repo 必须是 owner/repo 格式（恰好一个斜杠且两段非空），收到: {}", text);
    }
    if (!is_valid_github_owner(owner)) {
        return invalid_input("owner 不合法（仅允许字母数字与连字符、不以 - 起止、≤39 字符）: {}", owner);
    }
    if (!has_repo_name_characters(name) || name.size() > longest_github_name || names_no_file(name)) {
        return invalid_input("repo 名不合法（仅允许字母数字与 . _ -、非 . / ..、≤100 字符）: {}", name);
    }
    return OwnerRepo{std::string(owner), std::string(name)};
}

}  // namespace

Result<OwnerRepo> parse_owner_repo(std::string_view text, RepoRule rule) {
    return rule == RepoRule::GitHub ? github_owner_repo(text) : any_forge_owner_repo(text);
}

bool has_repo_name_characters(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return is_ascii_alnum(c) || contains("._-", c); });
}

bool is_valid_github_owner(std::string_view text) {
    // An owner of 39 characters can pass; one of 40 is refused.
    return made_of_alnum(text, "-") && text.size() <= longest_github_owner && text.front() != '-' && text.back() != '-';
}

}  // namespace tavik::forges
