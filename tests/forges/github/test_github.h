#pragma once

#include "base/text.h"
#include "forges/github/tools.h"
#include "forges/test_forge.h"
#include "support/programs.h"

namespace tavik::test {

/// Calls go to the repository "o/r". A pause only moves the clock. Afterwards, every request that was sent is held
/// against GitHub's own description of its interface.
class GitHubTest : public testing::Test, public TestForge {
protected:
    GitHubTest() {
        add_credential("hub", CredentialKind::GithubToken, "ghp_t0ken_of_the_test");
        usual_args = {{"credential_name", "hub"}, {"repo", "o/r"}};
        add_tools(github_tools(github));
    }

    void TearDown() override { EXPECT_EQ(github_misfits(server.requests()), ""); }

    /// A path in the home folder, as text.
    std::string at(std::string_view relative) const { return home / relative; }

    const gate::LocalPaths paths{home.folders()};
    const Pause move_clock = [this](Duration time, std::stop_token) {
        clock.advance(time);
        return true;
    };
    net::Downloader downloader{http, move_clock};
    forges::github::GitHub github{forges, paths, downloader, clock, move_clock};
};

}  // namespace tavik::test
