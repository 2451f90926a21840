/*
 * Checks how the keys for files, folders and recovery are derived from salts and then pinned as
 * rows in the vault's database. Once a row exists it decides the key, whatever becomes of the
 * salt, so the tests change settings behind the keys' back and compare the keys and the number of
 * rows. Damaged salts must fail without being replaced or leaving a row.
 */
#include "encrypted_files/keys.h"

#include "base/encoding.h"
#include "vault/test_vault.h"

namespace tavik::test {
namespace {

using namespace encrypted_files;

class Keys : public ::testing::Test {
protected:
    int64_t pinned_rows() {
        return must(test.vault->db.query_one<int64_t>("SELECT count(*) FROM vault_wrapped_keys")).value();
    }
    std::optional<std::string> setting(std::string_view key) { return must(test.vault->settings.get(key)); }

    TestVault test;
    // Built from the vault's database and encryption, so it must stay declared after `test`:
    // members are made in this order and destroyed in reverse.
    FileLockKeys keys{test.vault->db, test.vault->encryption};
    const std::string folder_salt = std::string(32, 's');
};

TEST_F(Keys, DerivesEachKeyOnceAndKeepsItAcrossARotation) {
    const auto single = must(keys.single_file_master_key());
    const auto volume = must(keys.folder_volume_key("f1", folder_salt));
    const auto recovery = must(keys.recovery_master_key());
    // 64 hex digits are a salt of 32 bytes.
    EXPECT_EQ(setting("file_lock.key_salt")->size(), 64);
    EXPECT_EQ(setting("folder_lock.recovery_salt")->size(), 64);
    EXPECT_EQ(pinned_rows(), 3);
    // Asking for \"f2\" pins a fourth row, which the last count of this test includes.
    EXPECT_FALSE(single == volume || volume == recovery || single == must(keys.folder_volume_key("f2", folder_salt)));

    must(test.vault->rotation.rotate());
    // The salts no longer matter: the pinned rows are the keys.
    must(test.vault->settings.set("file_lock.key_salt", hex_encode(std::string(32, 'x'))));
    EXPECT_TRUE(must(keys.single_file_master_key()) == single);
    // A different salt is passed for the same folder, and the key is still the first one, as the
    // row for \"f1\" is found.
    EXPECT_TRUE(must(keys.folder_volume_key("f1", std::string(32, 'x'))) == volume);
    EXPECT_TRUE(must(keys.recovery_master_key()) == recovery);
    EXPECT_EQ(pinned_rows(), 4);
}

TEST_F(Keys, AnotherRecoveryGenerationIsAnotherKey) {
    const auto first = must(keys.recovery_master_key());
    // A generation that is empty or not a number counts as 0.
    for (const auto* unreadable : {"", "many"}) {
        must(test.vault->settings.set("folder_lock.recovery_generation", unreadable));
        EXPECT_EQ(keys.recovery_generation(), 0);
    }
    must(test.vault->settings.set("folder_lock.recovery_generation", "1"));
    EXPECT_FALSE(must(keys.recovery_master_key()) == first);
    // The new generation gets a row of its own and the old row stays, so the key of generation 0
    // is not lost.
    EXPECT_EQ(must(test.vault->db.query<std::string>("SELECT id FROM vault_wrapped_keys ORDER BY id")),
              (std::vector<std::string>{"folder_lock.recovery.g0", "folder_lock.recovery.g1"}));
}

TEST_F(Keys, ADamagedSaltIsReportedAndNeverReplaced) {
    // 62 digits decode to 31 bytes, one too few; \"abc\" has an odd number of digits; \"zz\" has
    // an even number but is not hex. An empty file salt counts as damaged, unlike an empty
    // recovery salt, which is tried at the end.
    const struct {
        std::string setting, value, failure;
    } cases[] = {
        {"file_lock.key_salt", std::string(62, 'a'), "单文件加密的密钥盐已损坏，请用恢复密钥解开现有文件后重新加密"},
        {"file_lock.key_salt", "", "单文件加密的密钥盐已损坏，请用恢复密钥解开现有文件后重新加密"},
        {"file_lock.key_salt", "abc", "salt 十六进制长度异常"},
        {"folder_lock.recovery_salt", std::string(62, 'a'), "主恢复密钥 salt 长度异常: 31 字节"},
        {"folder_lock.recovery_salt", "zz",
         "主恢复密钥 salt 已损坏（无法解析）: 文件夹加密失败: salt 解析失败: invalid digit found in string。请勿继续加密新"
         "文件夹 —— 现有卷仍可用原恢复密钥打开。"},
    };
    for (const auto& [key, value, failure] : cases) {
        must(test.vault->settings.set(key, value));
        const auto result = key == "file_lock.key_salt" ? keys.single_file_master_key() : keys.recovery_master_key();
        EXPECT_EQ(failure_of(result), "文件夹加密失败: " + failure) << value;
        // The damaged value must still be there: a new salt in its place would give another key
        // than the one existing files were encrypted with.
        EXPECT_EQ(setting(key), value);
    }
    EXPECT_EQ(failure_of(keys.folder_volume_key("f1", "short")),
              "文件夹加密失败: key_salt 长度异常: 期望 32 字节, 实际 5");
    // A row pinned by a failed call would be used from then on without a look at the salt, and
    // would hide the damage.
    EXPECT_EQ(pinned_rows(), 0);
    // An empty recovery salt is one never made.
    must(test.vault->settings.set("folder_lock.recovery_salt", ""));
    EXPECT_TRUE(keys.recovery_master_key());
}

TEST_F(Keys, TheRecoveryKeyCountsAsSavedOnlyOnceConfirmed) {
    EXPECT_FALSE(keys.recovery_exported());
    // A setting that is present but empty counts the same as one never set.
    must(test.vault->settings.set("folder_lock.recovery_exported_at", ""));
    EXPECT_FALSE(keys.recovery_exported());
    must(test.vault->settings.set("folder_lock.recovery_exported_at", "2026-12-28 22:00:00"));
    EXPECT_TRUE(keys.recovery_exported());
}

}  // namespace
}  // namespace tavik::test
