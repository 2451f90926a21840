#pragma once

#include <optional>
#include <string>

#include "base/clock.h"
#include "crypto/secret.h"

// What the capture of logins keeps for one tab.
namespace tavik::browser {

/// A login submitted in a tab, waiting for the page to show that it succeeded.
struct PendingLogin {
    std::string env;
    std::string url;
    std::string site;
    std::string doc;
    std::string username;
    Secret password;
    Duration at{};
    bool change = false;
    bool signup = false;
};

/// The account that a two-step login's first step named.
struct PendingUsername {
    std::string site;
    std::string username;
    Duration at{};
};

struct CaptureState {
    std::optional<PendingLogin> login;
    std::optional<PendingUsername> username;

    /// Nothing captured in a page outlives it.
    void page_closed() {
        login.reset();
        username.reset();
    }
};

}  // namespace tavik::browser
