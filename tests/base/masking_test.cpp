#include "base/masking.h"

#include <set>

#include "base/encoding.h"
#include "base/secret_child.h"
#include "base/text.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using testing::ElementsAre;

TEST(Masking, KnowsEachEncodedFormOnce) {
    EXPECT_THAT(secret_redaction_variants("1234567"), ElementsAre());
    EXPECT_THAT(secret_redaction_variants("12345678"), ElementsAre("12345678", "MTIzNDU2Nzg="));
    EXPECT_THAT(secret_redaction_variants("a\"b c\n密"),
                ElementsAre("a\"b c\n密", "a%22b%20c%0A%E5%AF%86", "YSJiIGMK5a+G", "a\\\"b c\\n密"));
    EXPECT_THAT(secret_echo_variants("1234567"), ElementsAre());
    const auto echoed = secret_echo_variants("12345678");
    EXPECT_EQ(std::set(echoed.begin(), echoed.end()).size(), echoed.size());
}

TEST(Masking, MasksASecretInsideBase64WhereverItStarts) {
    constexpr std::string_view key = "sk-live-Zq9/+x~key0123456789";
    for (const std::string prefix : {"", "A", "Bearer ", "Authorization: Bearer ", "Authorization: Bearer  "}) {
        const auto bytes = prefix + std::string(key) + "\r\nAccept: */*";
        const auto padded = base64_encode(bytes);
        const auto url_safe = base64url_encode(bytes);
        for (const auto& encoded : {padded, std::string(strip_end(padded, "=")), url_safe, url_safe + "=="}) {
            const auto masked = SecretsQuoter({std::string(key)}).mask("echo: " + encoded + " end");
            SCOPED_TRACE(prefix + " / " + encoded);
            const auto at = masked.find(secret_mask);
            ASSERT_NE(at, std::string::npos);
            // Only the characters that share bits with the neighbours of the secret may stay.
            const auto before = masked.substr(6, at - 6);
            const auto after = masked.substr(at + secret_mask.size());
            EXPECT_LE(before.size(), (prefix.size() * 8 + 5) / 6);
            EXPECT_LE(after.size() - 4, encoded.size() - (prefix.size() + key.size()) * 8 / 6);
            EXPECT_TRUE(encoded.starts_with(before));
        }
    }
}

TEST(Masking, MasksAStreamedSecretHoweverTheTextIsSplit) {
    constexpr std::string_view key = "sk-live-key-0123456789";
    const auto text = fmt::format("密 {} and {} 文", key, base64_encode(fmt::format("Bearer {}", key)));
    const auto whole = SecretsQuoter({std::string(key)}).mask(text);
    ASSERT_FALSE(contains(whole, "key-0123"));
    const auto forms = prepare_secret_variants(secret_echo_variants(key));
    for (const size_t piece : {1, 2, 3, 7, 19}) {
        for (size_t start = 0; start < piece; ++start) {
            StreamMask stream(forms);
            std::string shown;
            for (size_t at = 0; at < text.size(); at = at == 0 && start ? start : at + piece) {
                const auto part = stream.add(std::string_view(text).substr(at, at == 0 && start ? start : piece));
                EXPECT_TRUE(is_utf8(part));
                shown += part;
            }
            shown += stream.flush();
            EXPECT_EQ(shown, whole) << "pieces of " << piece << " from " << start;
        }
    }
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
