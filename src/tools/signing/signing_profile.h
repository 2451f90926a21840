#pragma once

#include "crypto/secret.h"

namespace tavik::tools {

/// Signing through a vendor's cloud service, which keeps the private key.
struct WindowsSigning {
    std::string provider;
    std::optional<Secret> license_uuid;
    std::optional<Secret> sign_password;
    std::optional<std::string> cli_url;
    std::optional<std::string> digicert_type;
    std::optional<std::string> note;
};
TAVIK_RECORD(WindowsSigning, provider, (license_uuid, omit_empty), (sign_password, omit_empty), (cli_url, omit_empty),
             (digicert_type, omit_empty), (note, omit_empty))

/// Developer ID signing and notarisation.
struct MacosSigning {
    std::string provider;
    std::optional<std::string> signing_identity;
    std::optional<std::string> team_id;
    std::optional<std::string> apple_id;
    std::optional<Secret> app_specific_password;
    std::optional<Secret> p12_password;
    /// The certificate file in standard base64.
    std::optional<Secret> p12_base64;
    std::optional<std::string> cert_source;
};
TAVIK_RECORD(MacosSigning, provider, (signing_identity, omit_empty), (team_id, omit_empty), (apple_id, omit_empty),
             (app_specific_password, omit_empty), (p12_password, omit_empty), (p12_base64, omit_empty),
             (cert_source, omit_empty))

/// The value of a `code_signing` credential. An empty text is a value: only absent and null fields are missing.
struct SigningProfile {
    std::string profile;
    std::optional<WindowsSigning> windows;
    std::optional<MacosSigning> macos;
    std::optional<std::string> note;
};
TAVIK_RECORD(SigningProfile, profile, (windows, omit_empty), (macos, omit_empty), (note, omit_empty))

/// Reads the object form and the array form; the error never quotes a value.
Result<SigningProfile> parse_signing_profile(const Secret& value);

}  // namespace tavik::tools
