/*
 * Pins down the text form of a recipient's public key: how a key is formatted, which distorted
 * copies still parse to the same key, and which message each unusable code gets. Most tests format
 * Bob's key, alter the text and send it back through parsed, which turns either result into a
 * string to compare. The last test covers the plain hex form instead.
 */
#include "share/recipient_code.h"

#include "base/encoding.h"
#include "base/text.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace share;

// The header share/test_packs.h declares the same name in the enclosing namespace, so including it
// here would make the name ambiguous.
const auto bob_public = *hex_decode("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");

std::string parsed(std::string_view code) {
    const auto key = parse_recipient_code(code);
    return key ? hex_encode(*key) : key.error().display();
}

TEST(RecipientCode, IsTheKeyWithACheckInGroupsOfEight) {
    EXPECT_EQ(recipient_code_format(std::string(32, '\0')),
              "tavik1-00000000-00000000-00000000-00000000-00000000-00000000-0006CT0");
    const auto code = recipient_code_format(bob_public);
    // The prefix with its hyphen takes 7 characters, and 55 characters in seven groups need 6
    // hyphens: 7 + 55 + 6 = 68.
    EXPECT_EQ(code.size(), 68);
    // 55 characters of 5 bits hold 275 bits, three more than 34 whole bytes. Those three stay zero
    // at the end, so the last character's value is a multiple of 8: 0, 8, 16 (G) or 24 (R).
    EXPECT_TRUE(code.ends_with('0') || code.ends_with('8') || code.ends_with('G') || code.ends_with('R')) << code;
    EXPECT_EQ(parsed(code), hex_encode(bob_public));
}

TEST(RecipientCode, ReadsTheCodeHoweverItWasCopied) {
    const auto code = recipient_code_format(bob_public);
    auto confusable = ascii_lower(code);
    for (auto& c : confusable) c = c == '0' ? 'o' : c == '1' ? 'l' : c;
    auto last_bits_changed = code;
    // Steps to the next character, such as G to H, which alters just the unused low bits; the
    // parser must ignore them.
    last_bits_changed.back() = static_cast<char>(code.back() + 1);
    for (const std::string& copy :
         std::vector<std::string>{ascii_lower(code), replace_all(code, "-", ""), replace_all(code, "-", " \n\u3000"),
                                  "TAVIKI" + code.substr(6), confusable, last_bits_changed}) {
        EXPECT_EQ(parsed(copy), hex_encode(bob_public)) << copy;
    }
}

TEST(RecipientCode, SaysWhatIsWrongWithACode) {
    const auto code = recipient_code_format(bob_public);
    auto one_wrong = code;
    // The replacement belongs to the alphabet and keeps the length, so only the check can catch
    // it.
    one_wrong[10] = one_wrong[10] == 'A' ? 'B' : 'A';
    const struct {
        std::string code, failure;
    } cases[] = {
        {"age1qyqszqgpqyqszqgpqyqszqgp", "这不是一个收件人码（应以 tavik1- 开头）"},
        {code.substr(0, 20) + "u" + code.substr(21), "收件人码里有非法字符: U"},
        {code.substr(0, 20) + "Ａ" + code.substr(21), "收件人码里有非法字符: Ａ"},
        {code.substr(0, code.size() - 1), "收件人码长度不对，可能少抄或多抄了字符"},
        {code + "0", "收件人码长度不对，可能少抄或多抄了字符"},
        {one_wrong, "收件人码校验失败 —— 多半是抄写时错了一个字符，请让对方重发一次"},
    };
    for (const auto& [text, failure] : cases) EXPECT_EQ(parsed(text), failure) << text;
}

TEST(RecipientCode, StoredKeysAreSixtyFourHexDigits) {
    EXPECT_EQ(must(parse_public_key_hex(ascii_upper(hex_encode(bob_public)))), bob_public);
    EXPECT_EQ(failure_of(parse_public_key_hex(hex_encode(bob_public).substr(1))), "公钥长度异常: 63");
    // The "g" replaces the first digit, keeping 64 characters, so the length test passes and the
    // digit test is reached.
    EXPECT_EQ(failure_of(parse_public_key_hex("g" + hex_encode(bob_public).substr(1))), "公钥含非法字符");
}

}  // namespace
}  // namespace tavik::test
