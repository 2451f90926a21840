#pragma once

#include "desktop/secret_clipboard.h"
#include "gate/tool.h"

namespace tavik::tools {

/// Lets an agent work with stored passwords without seeing a password or a seed.
struct Passwords {
    const vault::CredentialRows& rows;
    const vault::AccessChain& access;
    desktop::SecretClipboard& clipboard;
    const Clock& clock;
};

std::vector<gate::Builtin> password_tools(const Passwords& passwords);

}  // namespace tavik::tools
