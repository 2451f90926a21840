/*
 * Round-trips recovery keys through their text form, and volume keys through a blob sealed under a
 * recovery key. Random keys prove the way back, while damaged input is matched against the exact
 * message, so rewording an error breaks these tests. The last part writes a blob to disk and
 * checks its bytes and mode.
 */
#include "encrypted_files/recovery.h"

#include "base/text.h"
#include "support/places.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace encrypted_files;

TEST(Recovery, TheKeyTextIsBase32InGroupsOfFour) {
    EXPECT_EQ(recovery_key_base32(Secret(std::string(32, '\0'))),
              "AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA");
    const auto key = Secret::random(32);
    const auto text = recovery_key_base32(key);
    // 32 bytes are 256 bits, so 52 characters of 5 bits; 13 groups of four take 12 dashes, and 52
    // + 12 = 64.
    EXPECT_EQ(text.size(), 64);
    EXPECT_TRUE(must(decode_recovery_key(text)) == key);
    EXPECT_TRUE(must(decode_recovery_key(" " + ascii_lower(text) + "\n")) == key);

    EXPECT_EQ(failure_of(decode_recovery_key(text.substr(0, 10) + "0" + text.substr(11))),
              "文件夹加密失败: 恢复密钥含非法字符: 0");
    // Dropping two characters leaves 50, or 250 bits, which fill only 31 whole bytes.
    EXPECT_EQ(failure_of(decode_recovery_key(text.substr(0, 62))),
              "文件夹加密失败: 恢复密钥长度异常: 期望 32 字节, 实际解出 31");
}

TEST(Recovery, TheBlobOpensOnlyWithItsRecoveryKey) {
    const auto recovery_key = Secret::random(32);
    const auto volume_key = Secret::random(32);
    const auto blob = must(seal_recovery_blob(recovery_key, volume_key));
    EXPECT_EQ(blob.size(), 60);
    EXPECT_TRUE(must(open_recovery_blob(recovery_key, blob)) == volume_key);

    EXPECT_EQ(failure_of(open_recovery_blob(Secret::random(32), blob)),
              "文件夹加密失败: 恢复密钥不正确，或恢复文件已损坏");
    EXPECT_EQ(failure_of(open_recovery_blob(recovery_key, blob.substr(0, 12))),
              "文件夹加密失败: 恢复文件损坏: 长度不足");
    // Sealing takes a payload of the wrong length; the check comes on opening, after decryption
    // succeeds.
    EXPECT_EQ(failure_of(open_recovery_blob(recovery_key, must(seal_recovery_blob(recovery_key, Secret("short"))))),
              "文件夹加密失败: 恢复文件损坏: 密钥长度异常");
    EXPECT_EQ(failure_of(seal_recovery_blob(Secret("short"), volume_key)), "文件夹加密失败: 恢复密钥长度异常");

    const TempHome home;
    must(write_recovery_blob(home / ".tvk-recovery", blob));
    // The second write must replace the file that the first one left.
    must(write_recovery_blob(home / ".tvk-recovery", blob));
    EXPECT_EQ(home.read(".tvk-recovery"), blob);
    EXPECT_EQ(mode_of(home / ".tvk-recovery"), 0600);
}

}  // namespace
}  // namespace tavik::test
