/*
 * Runs fetch, pull and push for one named remote of a working copy. Remote::open checks the name,
 * looks up the URL and, if a credential is given, builds the login; the other methods then take
 * their environment from env(), which picks that login or the plain settings. Fetch and pull find
 * out what happened by reading refs before and after the git command, so the order of those reads
 * matters.
 */
#include "workspaces/remote.h"

#include "base/git_ref_name.h"
#include "base/text.h"

namespace tavik::workspaces {
namespace {

/// Without a token a working copy may also talk to a remote on this machine. The runner allows only the protocols
/// that carry a login.
const git::GitEnv& plain_env() {
    // GIT_ALLOW_PROTOCOL is a colon-separated list, and git refuses a transport that isn't on it,
    // such as http or git. The static is built once, which lets env() hand out a reference.
    static const git::GitEnv env{{"GIT_ALLOW_PROTOCOL", "https:ssh:file"}};
    return env;
}

// Gives nothing on a branch without commits, where rev-parse fails. Any other failure of the
// command looks the same to the caller.
std::optional<std::string> head_of(const WorkingCopy& copy) {
    return non_blank(trim(copy.git({"rev-parse", "--verify", "--quiet", "HEAD"}).value_or("")));
}

// Merge passes --no-rebase explicitly, so that a pull.rebase setting in git's configuration can't
// turn it into a rebase.
std::string_view mode_option(PullMode mode) {
    switch (mode) {
        case PullMode::FastForwardOnly:
            return "--ff-only";
        case PullMode::Rebase:
            return "--rebase";
        case PullMode::Merge:
            break;
    }
    return "--no-rebase";
}

}  // namespace

Status check_remote_name(const std::string& name) {
    if (is_valid_git_ref_name(name)) return {};
    return invalid_input("远程名不合法: {}", debug_quoted(name));
}

// The Remote keeps a reference to `copy`, so the working copy must outlive it.
Result<Remote> Remote::open(const WorkingCopy& copy, const std::string& name, const net::AppProxy& proxy,
                            vault::RedactionBag& secrets, const std::optional<vault::OpenCredential>& credential) {
    TRY(check_remote_name(name));
    auto url = TRY(git::remote_url(copy.site(), name));
    if (!credential) return Remote(copy, name, std::move(url), std::nullopt);
    if (!url.starts_with("https://")) {
        return invalid_input("凭据「{}」只能用于 https 远程，远程 {} 是 {}", credential->name, name,
                             displayable_url(url));
    }
    auto login = TRY(git::GitLogin::open(secrets, proxy, *credential, url, std::nullopt));
    return Remote(copy, name, std::move(url), std::move(login));
}

const git::GitEnv& Remote::env() const {
    return login_ ? login_->env() : plain_env();
}

Result<git::PushDone> Remote::push(git::PushTarget target, bool force) const {
    return git::push_refs(copy_.site(), {.remote = name_, .url = url_, .target = std::move(target), .force = force},
                          env());
}

Result<std::map<std::string, std::string>> Remote::tracking_refs() const {
    // Tags that a fetch brings in lie outside this prefix and don't count as changes. A ref name
    // can't contain a space, so the first one on a line separates name and hash.
    const auto listing =
        TRY(copy_.git({"for-each-ref", "--format=%(refname) %(objectname)", fmt::format("refs/remotes/{}/", name_)}));
    std::map<std::string, std::string> refs;
    for (const auto line : split_lines(listing)) {
        if (const auto fields = split_once(line, " ")) refs.emplace(fields->first, fields->second);
    }
    return refs;
}

Result<FetchOutcome> Remote::fetch() const {
    const auto before = TRY(tracking_refs());
    // Fetches by name and not by URL, so that the remote's configured refspecs apply and its
    // tracking refs move.
    TRY(copy_.git({"fetch", "--quiet", name_}, env()));
    const auto after = TRY(tracking_refs());

    FetchOutcome outcome{.remote = name_};
    const auto lookup = [](const auto& refs, const std::string& ref) -> std::optional<std::string> {
        const auto found = refs.find(ref);
        return found == refs.end() ? std::nullopt : std::optional(found->second);
    };
    // The union of both sides is needed: a ref found only in `before` was deleted, one found only
    // in `after` is new. The set also drops duplicates and fixes the order.
    std::set<std::string> refs;
    for (const auto* side : {&before, &after}) {
        for (const auto& [ref, sha] : *side) refs.insert(ref);
    }
    for (const auto& ref : refs) {
        auto old = lookup(before, ref);
        auto now = lookup(after, ref);
        if (old != now) outcome.changed.push_back({ref, std::move(old), std::move(now)});
    }
    outcome.up_to_date = outcome.changed.empty();
    return outcome;
}

Result<PullOutcome> Remote::pull(const std::optional<std::string>& branch, PullMode mode) const {
    if (branch && !is_valid_git_ref_name(*branch)) return invalid_input("branch 名不合法: {}", debug_quoted(*branch));
    auto current = TRY(copy_.current_branch());
    // HEAD has to be read before the pull moves it. `branch` in the outcome is the local branch,
    // not the remote branch that was asked for.
    PullOutcome outcome{.remote = name_, .branch = std::move(current), .before = head_of(copy_)};
    git::GitArgs args{"pull", "--quiet", std::string(mode_option(mode)), name_};
    if (branch) args.push_back(*branch);
    TRY(copy_.git(std::move(args), env()));
    outcome.after = head_of(copy_);
    // A first pull into an empty repository goes from no hash to a hash and so counts as updated.
    outcome.updated = outcome.after != outcome.before;
    return outcome;
}

}  // namespace tavik::workspaces
