#pragma once

#include "git/authentication.h"
#include "git/push.h"
#include "workspaces/working_copy.h"

// The git work of a working copy that reaches a remote, with a stored token or with git's own settings.
namespace tavik::workspaces {

struct RefChange {
    std::string ref;
    std::optional<std::string> old;
    std::optional<std::string> new_;
};
TAVIK_RECORD(RefChange, ref, old, (new_, key("new")))

struct FetchOutcome {
    std::string remote;
    std::vector<RefChange> changed;
    bool up_to_date = true;
};
TAVIK_RECORD(FetchOutcome, remote, changed, up_to_date)

enum class PullMode { Merge, FastForwardOnly, Rebase };

struct PullOutcome {
    std::string remote;
    std::optional<std::string> branch;
    std::optional<std::string> before;
    std::optional<std::string> after;
    bool updated = false;
};
TAVIK_RECORD(PullOutcome, remote, branch, before, after, updated)

class Remote {
public:
    /// With a credential the remote must be HTTPS, and the token reaches git only through its environment, after
    /// being registered with `secrets`.
    static Result<Remote> open(const WorkingCopy& copy, const std::string& name, const net::AppProxy& proxy,
                               vault::RedactionBag& secrets, const std::optional<vault::OpenCredential>& credential);

    const std::string& name() const { return name_; }
    const std::string& url() const { return url_; }
    const fs::path& root() const { return copy_.root(); }

    Result<git::PushDone> push(git::PushTarget target, bool force) const;
    Result<FetchOutcome> fetch() const;
    Result<PullOutcome> pull(const std::optional<std::string>& branch, PullMode mode) const;

private:
    Remote(const WorkingCopy& copy, std::string name, std::string url, std::optional<git::GitLogin> login)
        : copy_(copy), name_(std::move(name)), url_(std::move(url)), login_(std::move(login)) {}

    const git::GitEnv& env() const;
    Result<std::map<std::string, std::string>> tracking_refs() const;

    const WorkingCopy& copy_;
    std::string name_;
    std::string url_;
    std::optional<git::GitLogin> login_;
};

/// A name that git could read as an option or a refspec is refused.
Status check_remote_name(const std::string& name);

}  // namespace tavik::workspaces
