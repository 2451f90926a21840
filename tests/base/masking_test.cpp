#include "base/masking.h"

#include "base/secret_child.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using testing::ElementsAre;

TEST(Masking, KnowsEachEncodedFormOnce) {
    EXPECT_THAT(secret_redaction_variants("1234567"), ElementsAre());
    EXPECT_THAT(secret_redaction_variants("12345678"), ElementsAre("12345678", "MTIzNDU2Nzg="));
    EXPECT_THAT(secret_redaction_variants("a\"b c\n密"),
                ElementsAre("a\"b c\n密", "a%22b%20c%0A%E5%AF%86", "YSJiIGMK5a+G", "a\\\"b c\\n密"));
}

TEST(Masking, MasksASecretThatHoldsAnotherWhole) {
    EXPECT_EQ(redact_secrets("password-long password short", {"password", "password-long", "short", "password"}),
              "●●●●●●●● ●●●●●●●● short");
}

TEST(Masking, ComesBeforeTheCutOfAChildsOutput) {
    EXPECT_EQ(redact_child_output(4, {}, "abcd"), "abcd");
    EXPECT_EQ(redact_child_output(0, {}, "abcd"), "…（前 4 字节已截断）\n");
    EXPECT_EQ(redact_child_output(5, {"top-secret"}, "top-secret!"), "…（前 21 字节已截断）\n●!");
    EXPECT_EQ(redact_child_output(99, {"top-secret"}, "p-secret........end", 2), "…（前 18 字节已截断）\nend");
}

}  // namespace
}  // namespace tavik::test
