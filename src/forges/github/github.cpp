/*
 * Holds what the GitHub tools share: checks for names that go into requests, the headers and
 * wording of the GitHub client, and small helpers for schemas and JSON. connect gives a client for
 * the whole API, and open builds on it to give one that is bound to a single repository.
 */
#include "forges/github/github.h"

#include "base/text.h"

namespace tavik::forges::github {
namespace {

constexpr size_t longest_name = 100;

}  // namespace

// "release/1.2" passes; "/main" and "a..b" do not, since the text is put into a path as it stands
// and ".." could climb out of it.
bool valid_git_ref(std::string_view text) {
    return made_of_alnum(text, "._/-") && !text.starts_with('/') && !contains(text, "..");
}

// Follows GitHub's naming rules: "DEPLOY_KEY" passes, "9KEY" and "GITHUB_KEY" are refused. A name
// of exactly 100 characters is still accepted.
bool check_actions_secret_name(std::string_view name) {
    return made_of_alnum(name, "_") && name.size() <= longest_name && !is_ascii_digit(name.front()) &&
           !name.starts_with("GITHUB_");
}

// GitHub rejects requests without a User-Agent, and the version header pins the API version, so
// that answers keep the shape the tools read.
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

Result<Repo> GitHub::open(ExecContext& call, const std::string& credential_name, const OwnerRepo& repo) const {
    const auto client = TRY(connect(call, credential_name));
    // Moves the client's base below the repository, so a tool asks for "/releases/7" and reaches
    // /repos/{owner}/{repo}/releases/7.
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

// Returns 0 for a missing number as well; where the two must be told apart, use int_at.
int64_t number_at(const Json& object, std::string_view key) {
    return int_at(object, key).value_or(0);
}

}  // namespace tavik::forges::github
