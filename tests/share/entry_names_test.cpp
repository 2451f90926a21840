/*
 * Checks how a name from a pack becomes a plain file name, and how passphrases are drawn from the
 * word list.
 */
#include "share/entry_names.h"

#include "base/text.h"
#include "share/passphrase_words.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace share;

// The part after the last slash or backslash is kept, then trimmed, cleaned of characters such as
// a colon, and cut to 180. Device names get an underscore in front whatever their case or
// extension; lpt10 is no device and stays.
TEST(EntryNames, KeepsANameThatCantLeaveItsFolderOrNameADevice) {
    const struct {
        std::string name, safe;
    } cases[] = {
        {"a/b\\c.txt", "c.txt"},
        {"..\\secret.txt", "secret.txt"},
        {"  x  ", "x"},
        {"a:b?.txt", "a_b_.txt"},
        {"tab\there\x7f", "tab_here_"},
        {"con.txt", "_con.txt"},
        {"LPT1.log", "_LPT1.log"},
        {"lpt10.log", "lpt10.log"},
        {"name. . .", "name"},
        {"...", "..."},
        {"报告.pdf", "报告.pdf"},
        {std::string(200, 'n'), std::string(180, 'n')},
        {std::string(200, 'n') + "说", std::string(180, 'n')},
    };
    for (const auto& [name, safe] : cases) {
        const auto result = safe_entry_name(name);
        // A refusal puts its error text in the name's place, so a mismatch shows why.
        EXPECT_EQ(result ? *result : result.error().display(), safe) << name;
    }
    // Nothing usable is left of these: "dir/" ends in an empty part and "a/.." in the parent
    // folder.
    for (const auto* refused : {"..", "   ", "a/..", "dir/"}) {
        EXPECT_EQ(safe_entry_name(refused).error().display(),
                  fmt::format("分享包结构异常：分享包里有非法文件名: {}", refused));
    }
}

TEST(PassphraseWords, AreSevenWordsOfTheList) {
    const auto& list = passphrase_word_list();
    // 512 words give 9 bits each, so seven drawn evenly and independently make 63 bits.
    ASSERT_EQ(list.size(), 512);
    // The binary search below relies on this order.
    EXPECT_TRUE(std::ranges::is_sorted(list));
    EXPECT_EQ(std::set<std::string_view>(list.begin(), list.end()).size(), 512);
    EXPECT_EQ(list[0], "acorn");
    EXPECT_EQ(list[1], "adopt");
    EXPECT_EQ(list[255], "moss");
    EXPECT_EQ(list[256], "motel");
    EXPECT_EQ(list[511], "zipper");

    const auto passphrase = passphrase_words();
    const auto words = split(passphrase.expose(), "-");
    ASSERT_EQ(words.size(), 7) << passphrase.expose();
    for (const auto word : words) EXPECT_TRUE(std::ranges::binary_search(list, word)) << word;
    // Six hyphens leave 42 letters for the seven words.
    EXPECT_LE(passphrase.size(), 48);
    EXPECT_NE(passphrase_words().expose(), passphrase.expose());
}

}  // namespace
}  // namespace tavik::test
