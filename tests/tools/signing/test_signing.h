#pragma once

#include "base/encoding.h"
#include "gate/test_gate.h"
#include "tools/signing/signing.h"

namespace tavik::test {

/// A certificate's bytes, with a zero and a byte that is no UTF-8 among them.
inline const std::string certificate_bytes("\x30\x82\x00\xff certificate and private key", 32);

/// Every field of a code-signing profile, each secret long enough to be masked.
inline Json full_profile() {
    return {
        {"profile", "release"},
        {"windows",
         {{"provider", "evsign"}, {"license_uuid", "4f1c7a52-0d3e-licence"}, {"sign_password", "win-sign-password"}}},
        {"macos",
         {{"provider", "apple-developer-id"},
          {"signing_identity", "Developer ID Application: Example (TEAM123456)"},
          {"team_id", "TEAM123456"},
          {"apple_id", "dev@example.com"},
          {"app_specific_password", "abcd-efgh-ijkl-mnop"},
          {"p12_password", "p12-password-1"},
          {"p12_base64", base64_encode(certificate_bytes)}}}};
}

inline constexpr const char* profile_secrets[] = {"4f1c7a52-0d3e-licence", "win-sign-password", "abcd-efgh-ijkl-mnop",
                                                  "p12-password-1"};

/// The code-signing tools behind the real gate, which approves every call.
class SigningTools : public testing::Test, public TestGate {
protected:
    SigningTools() { install(tools::signing_tools(signing)); }

    /// The answer, which must name no secret of the profile.
    std::string shown(const std::string& tool, const Json& args) {
        const auto text = answer(tool, args);
        for (const auto* secret : profile_secrets) EXPECT_THAT(text, testing::Not(testing::HasSubstr(secret)));
        return text;
    }

    const gate::LocalPaths paths{home.folders()};
    tools::CodeSigning signing{vault->rows, vault->credentials, vault->access, paths, "https://vendor.test"};
};

}  // namespace tavik::test
