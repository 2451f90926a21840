#include "forges/github/github.h"

#include "base/text.h"

namespace tavik::forges::github {
namespace {

constexpr size_t longest_owner = 39;
constexpr size_t longest_name = 100;

}  // namespace

bool is_valid_github_owner(std::string_view text) {
    return made_of_alnum(text, "-") && text.size() <= longest_owner && text.front() != '-' && text.back() != '-';
}

bool valid_git_ref(std::string_view text) {
    return made_of_alnum(text, "._/-") && !text.starts_with('/') && !contains(text, "..");
}

bool check_actions_secret_name(std::string_view name) {
    return made_of_alnum(name, "_") && name.size() <= longest_name && !is_ascii_digit(name.front()) &&
           !name.starts_with("GITHUB_");
}

Result<RepoName> parse_owner_repo(std::string_view text) {
    text = trim(text);
    const auto halves = split_once(text, "/");
    if (!halves) return invalid_input("repo 必须是 owner/repo 格式，收到: {}", text);
    const auto [owner, name] = *halves;
    if (owner.empty() || name.empty() || contains(name, '/')) {
        return invalid_input("repo 必须是 owner/repo 格式（恰好一个斜杠且两段非空），收到: {}", text);
    }
    if (!is_valid_github_owner(owner)) {
        return invalid_input("owner 不合法（仅允许字母数字与连字符、不以 - 起止、≤39 字符）: {}", owner);
    }
    if (!made_of_alnum(name, "._-") || name.size() > longest_name || name == "." || name == "..") {
        return invalid_input("repo 名不合法（仅允许字母数字与 . _ -、非 . / ..、≤100 字符）: {}", name);
    }
    return RepoName{std::string(owner), std::string(name)};
}

Dialect github_dialect() {
    return {
        .label = "GitHub",
        .headers = {{"Accept", "application/vnd.github+json"},
                    {"X-GitHub-Api-Version", "2022-11-28"},
                    {"User-Agent", "tavik-mcp"}},
        .excerpt_chars = 200,
        .not_json = "响应非 JSON",
    };
}

Result<RestClient> GitHub::connect(ExecContext& call, const std::string& credential_name) const {
    return forges.connect(call, credential_name, forges.addresses.github, github_dialect());
}

Result<Repo> GitHub::open(ExecContext& call, const std::string& credential_name, const RepoName& repo) const {
    const auto client = TRY(connect(call, credential_name));
    return Repo{client.at(client.url("/repos/" + repo.full())), repo.full()};
}

Json repo_schema(std::string_view credential, const gate::SchemaEntries& own,
                 const std::vector<std::string_view>& required) {
    gate::SchemaEntries properties = {{"credential_name", gate::property("string", credential)},
                                      {"repo", gate::property("string", "仓库 full_name（owner/repo）")}};
    properties.insert(properties.end(), own.begin(), own.end());
    std::vector<std::string_view> all_required = {"credential_name", "repo"};
    all_required.insert(all_required.end(), required.begin(), required.end());
    return gate::object_schema(properties, all_required);
}

Result<std::vector<Json>> list_at(RestClient& client, std::string path, std::string_view key) {
    const auto answer = TRY(client.get(std::move(path)));
    return elements(member(answer, key));
}

int64_t number_at(const Json& object, std::string_view key) {
    return int_at(object, key).value_or(0);
}

}  // namespace tavik::forges::github
