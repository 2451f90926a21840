/*
 * Works out the `--force-with-lease` option for a forced push. The lease names the object that the
 * remote ref must still point to, so git rejects the push if someone moved the ref in between.
 * Unless the caller gives a base, it is read with `ls-remote` just before.
 */
#include "git/leases.h"

#include "base/text.h"

namespace tavik::git {
namespace {

std::string force_with_lease_arg(std::string_view ref, std::string_view sha) {
    return fmt::format("--force-with-lease={}:{}", ref, sha);
}

// Keeps "couldn't look" apart from "isn't there": a failed listing gives the bare option, a
// missing ref no option, and ref "main" at "abc" gives "--force-with-lease=main:abc".
std::optional<std::string> lease_on(std::string_view ref, const Result<std::optional<std::string>>& seen) {
    if (!seen) return "--force-with-lease";
    if (!*seen) return std::nullopt;
    return force_with_lease_arg(ref, **seen);
}

}  // namespace

Result<std::optional<std::string>> ls_remote(const GitSite& site, const std::string& url, const std::string& ref,
                                             const GitEnv& env) {
    const auto listing = TRY(run_git_checked(site, {"ls-remote", url, ref}, env));
    // git lists every ref that ends in the pattern.
    for (const auto line : split_lines(listing)) {
        // A line is the object name, a tab and the full ref. Only an exact match counts, so a ref
        // that merely ends in the same words isn't taken.
        const auto fields = split_once(line, "\t");
        if (fields && fields->second == ref) return std::string(fields->first);
    }
    return std::nullopt;
}

std::optional<std::string> lease_for_branch(const GitSite& site, const std::string& url, const std::string& branch,
                                            const GitEnv& env, const std::optional<std::string>& lease_sha) {
    // A base given by the caller saves the query to the remote.
    if (const auto sha = non_blank(lease_sha)) return force_with_lease_arg(branch, *sha);
    return lease_on(branch, ls_remote(site, url, "refs/heads/" + branch, env));
}

std::optional<std::string> lease_for_tag(const GitSite& site, const std::string& url, const std::string& tag,
                                         const GitEnv& env) {
    const auto ref = "refs/tags/" + tag;
    return lease_on(ref, ls_remote(site, url, ref, env));
}

}  // namespace tavik::git
