#pragma once

#include "desktop/reveal_window.h"
#include "desktop/secret_clipboard.h"
#include "store/audit.h"
#include "vault/access_chain.h"

namespace tavik::maintenance {

/// The ways in which a person gets a secret out of the vault. A stored one needs an open reveal window, passes the
/// same checks as a tool's use of it, and leaves an audit row.
class SecretReveal {
public:
    SecretReveal(const desktop::RevealWindow& window, const vault::AccessChain& access, vault::LeakWatch& leak_watch,
                 desktop::SecretClipboard& clipboard, store::AuditWriter& audit, const Clock& clock)
        : window_(window),
          access_(access),
          leak_watch_(leak_watch),
          clipboard_(clipboard),
          audit_(audit),
          clock_(clock) {}

    Result<Secret> reveal(const std::string& name);
    /// `path` names a member of the value, or is "$totp_code" for the current one-time code.
    Status copy_member(const std::string& name, const std::string& path);
    /// For a text that the page already holds.
    Status copy_text(const Secret& text);

private:
    Result<Secret> text_to_copy(const vault::OpenCredential& credential, const std::string& path) const;
    Status copy_with_auto_clear(const Secret& text);

    const desktop::RevealWindow& window_;
    const vault::AccessChain& access_;
    vault::LeakWatch& leak_watch_;
    desktop::SecretClipboard& clipboard_;
    store::AuditWriter& audit_;
    const Clock& clock_;
};

}  // namespace tavik::maintenance
