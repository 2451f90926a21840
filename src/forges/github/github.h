#pragma once

#include "forges/members.h"
#include "forges/owner_repo.h"
#include "forges/rest_client.h"
#include "gate/local_paths.h"
#include "gate/schema.h"
#include "net/download.h"

namespace tavik::forges::github {

using gate::Builtin;
using gate::ExecContext;
using gate::ToolOutput;

/// Whether a ref can go into a path without encoding.
bool valid_git_ref(std::string_view text);
/// Variables follow the same rule.
bool check_actions_secret_name(std::string_view name);

Dialect github_dialect();

/// A client whose paths start below "/repos/{owner}/{repo}".
struct Repo : RestClient {
    std::string full_name;
};

/// What the GitHub tools are built on.
struct GitHub {
    const Forges& forges;
    const gate::LocalPaths& paths;
    net::Downloader& downloader;
    const Clock& clock;
    Pause pause = sleep_for;

    Result<RestClient> connect(ExecContext& call, const std::string& credential_name) const;
    /// Counts as a use of the credential, so a tool checks its other arguments first.
    Result<Repo> open(ExecContext& call, const std::string& credential_name, const OwnerRepo& repo) const;

    /// For a tool that has nothing else to check.
    template <class Args>
    Result<Repo> open(ExecContext& call, const Args& args) const {
        const auto repo = TRY(parse_owner_repo(args.repo, RepoRule::GitHub));
        return open(call, args.credential_name, repo);
    }
};

inline constexpr std::string_view any_token = "引用的凭据 name（github_token）";

/// `credential_name` with that description and `repo`, both required, followed by the tool's own.
Json repo_schema(std::string_view credential, const gate::SchemaEntries& own = {},
                 const std::vector<std::string_view>& required = {});

/// The array under `key` in the answer to a GET; empty when there is none.
Result<std::vector<Json>> list_at(RestClient& client, std::string path, std::string_view key);

int64_t number_at(const Json& object, std::string_view key);

}  // namespace tavik::forges::github
