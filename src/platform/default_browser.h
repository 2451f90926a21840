#pragma once

#include <string>

#include "base/result.h"

namespace tavik::platform {

struct BrowserRegistrationState {
    /// The desktop knows the program as a web browser, for http and https links.
    bool registered = false;
    /// And opens those links with it.
    bool is_default = false;
};

/// How the desktop learns that the program is a web browser, and makes it the one that opens web links.
class BrowserRegistration {
public:
    virtual ~BrowserRegistration() = default;

    /// Brings a registration that names another program path up to date with `program`.
    virtual Result<BrowserRegistrationState> status(const std::string& program) = 0;
    /// Registers `program`, which is given a link or a page as its one argument, and makes it the default.
    virtual Status register_program(const std::string& program) = 0;
    virtual Status unregister() = 0;
    /// Where the desktop lets the user pick the default browser.
    virtual Status open_settings() = 0;
};

}  // namespace tavik::platform
