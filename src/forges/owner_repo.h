#pragma once

#include <fmt/format.h>

#include "base/record.h"
#include "base/result.h"

// The "owner/repo" argument of the forge tools.
namespace tavik::forges {

/// Both halves are safe in a path as they stand.
struct OwnerRepo {
    std::string owner;
    std::string name;

    std::string full() const { return owner + "/" + name; }
    std::string path(std::string_view below = {}) const { return fmt::format("/repos/{}/{}{}", owner, name, below); }
};

/// The arguments of a tool that acts on one repository with one credential.
struct RepoArgs {
    std::string credential_name;
    std::string repo;
};
TAVIK_RECORD(RepoArgs, credential_name, repo)

/// The tools that serve several forges read the text as given; GitHub's own tools trim it and hold both halves to
/// GitHub's rules for account and repository names. Each has its own wording.
enum class RepoRule { AnyForge, GitHub };

Result<OwnerRepo> parse_owner_repo(std::string_view text, RepoRule rule);

/// Letters, digits and "._-" only; true for the empty text.
bool has_repo_name_characters(std::string_view text);
/// Users and organisations are named alike.
bool is_valid_github_owner(std::string_view text);

}  // namespace tavik::forges
