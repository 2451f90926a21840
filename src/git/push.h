#pragma once

#include "git/push_results.h"
#include "git/runner.h"

// What every push runs through, whoever asks for it.
namespace tavik::git {

/// A branch, a tag, or both.
struct PushTarget {
    std::optional<std::string> branch;
    std::optional<std::string> tag;

    std::vector<std::string> names() const;
    std::vector<std::string> refspecs() const;
    std::string label() const;
};

struct PushPlan {
    std::string remote;
    std::string url;
    PushTarget target;
    /// With a lease on what the remote was just seen to hold.
    bool force = false;
    std::optional<std::string> lease_sha;
};

struct PushDone {
    GitArgs command;
    std::string output;
    std::vector<PushRefResult> refs;
};

Result<std::string> remote_url(const GitSite& repo, const std::string& remote);
/// The given branch, else the current one; a name git could read as anything but a branch is refused.
Result<std::string> branch_to_push(const GitSite& repo, const std::optional<std::string>& given);
Status check_local_tag(const GitSite& repo, const std::string& tag);

/// Runs the push in `env` and moves the remote-tracking ref of a pushed branch.
Result<PushDone> push_refs(const GitSite& repo, const PushPlan& plan, const GitEnv& env);

/// Where an HTTPS remote points, kept in the arguments when the gate judges the call.
void pin_remote_origin(Json& args, const Result<std::string>& url);
/// The agent can rewrite the repository's configuration while the prompt is open.
Status check_pinned_origin(std::string_view tool, const std::optional<std::string>& pinned, const std::string& url);

}  // namespace tavik::git
