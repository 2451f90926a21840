#pragma once

#include "tools/signing/signing_profile.h"

// The plain files that a local signing build reads from one folder. Their names are fixed by those builds.
namespace tavik::tools {

inline constexpr std::string_view license_file = "key.txt";
inline constexpr std::string_view sign_password_file = "pwd.txt";
inline constexpr std::string_view certificate_file = "Developer_ID_Application.p12";
inline constexpr std::string_view account_file = "mac.txt";

/// A certificate is a few KiB: anything larger was picked by mistake.
inline constexpr uint64_t largest_certificate = 524288;

/// The lines of `account_file` for the part; empty when the part has none of its fields.
Secret account_summary(const MacosSigning& macos);

/// Takes what the summary's lines name into `macos`, also from files that people wrote by hand.
void read_account_summary(std::string_view text, MacosSigning& macos);

}  // namespace tavik::tools
