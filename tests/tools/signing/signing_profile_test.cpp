/*
 * Checks which JSON shapes the parser of stored code-signing profiles takes, how it reads absent,
 * null and empty fields, and that its errors do not repeat the value. Both tests hand it their
 * text through one small wrapper.
 */
#include "tools/signing/signing_profile.h"

#include "support/results.h"

namespace tavik::tools {
namespace {

using test::failure_of;
using test::must;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

Result<SigningProfile> read(std::string_view text) {
    return parse_signing_profile(Secret(text));
}

TEST(SigningProfile, ReadsTheObjectAndTheArrayForm) {
    const auto object = must(read(R"({"profile":"p","windows":{"provider":"evsign","license_uuid":""},"unknown":1,
                                     "macos":null,"note":"n"})"));
    // In the array form a field is known by its place alone, so absent ones are written as null.
    const auto array = must(read(R"(["p",["evsign","",null,null,null,null],null,"n"])"));
    for (const auto& profile : {object, array}) {
        EXPECT_EQ(profile.profile, "p");
        EXPECT_EQ(profile.windows->license_uuid, Secret(""));
        EXPECT_FALSE(profile.windows->sign_password);
        EXPECT_FALSE(profile.macos);
        EXPECT_EQ(profile.note, "n");
    }
    // Writing drops the null section and the unknown key but keeps the empty licence, since empty
    // is not absent.
    EXPECT_EQ(dump_record(object), R"({"profile":"p","windows":{"provider":"evsign","license_uuid":""},"note":"n"})");
}

TEST(SigningProfile, RefusesWhatDoesNotFitWithoutQuotingIt) {
    // In turn: an array one element short, a key given twice, no profile name, no provider, a
    // number in place of text, and a bare string.
    for (const auto* text : {
             R"(["p",null,null])",
             R"({"profile":"p","profile":"q"})",
             R"({"windows":{"provider":"x"}})",
             R"({"profile":"p","macos":{"team_id":"T"}})",
             R"({"profile":"p","windows":{"provider":"x","sign_password":12345678901}})",
             R"("a-secret-text")",
         }) {
        const auto message = failure_of(read(text));
        EXPECT_THAT(message, StartsWith("能力执行失败: 解析 code_signing 凭据 JSON 失败: ")) << text;
        EXPECT_THAT(message, Not(HasSubstr("12345678901"))) << text;
        EXPECT_THAT(message, Not(HasSubstr("a-secret-text"))) << text;
    }
}

}  // namespace
}  // namespace tavik::tools
