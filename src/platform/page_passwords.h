#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/signals.h"
#include "crypto/secret.h"

namespace tavik::platform {

// Password capture and fill: the passwords' script world in every frame, out of reach of the page's own scripts.
/// The function through which that world's scripts are heard, which exists in that world alone.
inline constexpr std::string_view capture_binding = "__tavikCapture";

/// What the capture world of one frame of a page said. The frame's address and whether it is the top one are the
/// engine's, never the script's.
struct CaptureMessage {
    std::string label;
    /// What the script said; a login's password among it.
    Secret payload;
    std::string frame_url;
    bool top = false;
};

/// The pages' side of password capture and fill: the capture script in every frame, what it says, and the address
/// a fill checks against. Fills run as scripts of that world (`ScriptWorld::Capture`). Any thread may call.
class PagePasswords {
public:
    virtual ~PagePasswords() = default;

    /// Set once, before any page is made: runs in the capture world of every frame at the start of each document.
    std::string capture_script;
    /// The address of the page's top document, as the engine has it now.
    virtual Result<std::string> page_address(const std::string& label) = 0;
    Signal<const CaptureMessage&> capture_message;
};

}  // namespace tavik::platform
