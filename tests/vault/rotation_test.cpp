/*
 * Checks that replacing the master key loses no secret when the process is killed, the keyring
 * fails, other writes race with it or a value does not open. A new key is first parked in a
 * pending slot of the keyring, then the data is resealed and committed, then the key becomes the
 * main one and the slot is cleared. A start after an interruption has to work out from the data
 * which slot is right. Most tests therefore disturb a FullVault and then ask it for a sound next
 * start.
 */
#include <sys/wait.h>

#include <csignal>
#include <thread>

#include "base/encoding.h"
#include "base/random.h"
#include "vault/key_health.h"
#include "vault/sealed_data.h"
#include "vault/test_vault.h"

namespace tavik::test {
namespace {

using store::Blob;
using testing::HasSubstr;

/// A vault with one secret in each place where secrets are sealed.
class FullVault : public TestVault {
public:
    FullVault() {
        // The first value moves to the password history when the update replaces it, so both
        // places hold a secret.
        const auto id = add_credential("site", CredentialKind::GenericPassword, "history").id;
        must(vault->credentials.update(id, {.value = Secret("credential")}));

        const auto key = vault->encryption.vault_key();
        // The statement must take the ciphertext as ?1 and the nonce as ?2.
        const auto insert = [&](const char* sql, const char* plaintext) {
            const auto sealed = must(key.seal(plaintext));
            must(vault->db.execute(sql, {Blob{sealed.ciphertext}, Blob{sealed.nonce}}));
        };
        insert(
            "INSERT INTO share_identity (id, public_key, secret_cipher, secret_nonce) VALUES ('default', '', ?1, ?2)",
            "identity");
        insert("INSERT INTO vault_wrapped_keys (id, cipher, nonce) VALUES ('folder:1', ?1, ?2)", "wrapped");

        const auto setting = must(key.seal("setting"));
        must(vault->settings.set("llm.profile.a.api_key_enc", base64_encode(setting.ciphertext)));
        must(vault->settings.set("llm.profile.a.api_key_nonce", base64_encode(setting.nonce)));
        // Ordinary reads no longer find the setting, but its ciphertext remains and still has to
        // be resealed along with the rest.
        must(vault->settings.soft_delete("llm.profile.a.api_key_enc"));
    }

    void expect_every_secret() const {
        const auto key = vault->encryption.vault_key();
        std::vector<std::string> opened;
        for (const auto& item : must(vault::load_sealed_items(vault->db)))
            opened.push_back(must(key.open(*item.value)).expose());
        // The comparison is ordered, so it also relies on the order in which the sealed items are
        // loaded.
        EXPECT_THAT(opened, testing::ElementsAre("credential", "history", "identity", "wrapped", "setting"));
    }

    void expect_a_sound_next_start() {
        // Injected failures end here; otherwise the restart could not finish what the rotation
        // left.
        keyring.fails = nullptr;
        restart();
        EXPECT_TRUE(vault->encryption.key_matches_data());
        EXPECT_FALSE(keyring.entries.contains("master-key-pending"));
        expect_every_secret();
    }
};

TEST(Rotation, ResealsEverythingAndLeavesAnAuditRow) {
    FullVault full;
    const auto old_key = full.keyring.entries["master-key"];
    // Five secrets are resealed but the counts add up to four: the history entry is not counted
    // separately.
    EXPECT_EQ(dump_record(must(full.vault->rotation.rotate())),
              R"({"credentials":1,"config_entries":1,"other_keys":2,"finish_on_restart":false})");
    EXPECT_NE(full.keyring.entries["master-key"], old_key);
    // Resealing must not bring the deleted setting back.
    EXPECT_FALSE(must(full.vault->settings.get("llm.profile.a.api_key_enc")));
    EXPECT_EQ(full.audit_rows().at(0).response_summary, "重加密 1 条凭据 + 1 条配置密文 + 2 把其他钥匙");
    full.expect_a_sound_next_start();
}

/// Passes operations on, saves the outcome for the parent process, and dies at the given moment: 0 is before the
/// first operation, 1 after it, 2 before the second, and so on.
class DyingKeyring final : public platform::Keyring {
public:
    DyingKeyring(FullVault& full, int moment) : full_(full), moment_(moment) {}

    Result<std::optional<Secret>> read(std::string_view entry) override { return full_.keyring.read(entry); }
    Status write(std::string_view entry, const Secret& text) override {
        return around([&] { return full_.keyring.write(entry, text); });
    }
    Status remove(std::string_view entry) override {
        return around([&] { return full_.keyring.remove(entry); });
    }

private:
    Status around(const std::function<Status()>& operation) {
        pass_moment();
        // A failed operation returns here, so the moment after it is passed only on success.
        TRY(operation());
        pass_moment();
        return {};
    }

    void pass_moment() {
        // The entries live in the child's memory and vanish with it, so they are written out
        // before the kill. Once moment_ drops below zero, no later call matches and the process
        // lives on.
        full_.home.write("keyring", dump_record(full_.keyring.entries));
        if (moment_-- == 0) raise(SIGKILL);
    }

    FullVault& full_;
    int moment_;
};

TEST(Rotation, KeepsEverySecretReadableWhenKilledMidway) {
    // Around parking the new key, making it the main one, and clearing its slot; the commit lies between 1 and 2.
    for (int moment = 0; moment < 6; ++moment) {
        SCOPED_TRACE(moment);
        FullVault full;
        // The database is closed before the fork, because an SQLite connection must not be carried
        // into a child process; the child opens its own.
        full.vault.reset();
        const pid_t child = fork();
        if (child == 0) {
            DyingKeyring keyring(full, moment);
            const auto vault = vault::VaultService::start(full.home.folders().app_data(), keyring, full.clock);
            // Reaching this exit means the kill never came, which the parent sees as a normal end
            // and reports. _exit skips the destructors and test output inherited from the parent.
            _exit(vault && (*vault)->rotation.rotate() ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        full.keyring.entries = must(parse_record<std::map<std::string, std::string>>(full.home.read("keyring")));
        full.expect_a_sound_next_start();
    }
}

TEST(Rotation, SurvivesEveryPatternOfKeyringFailuresOverTwoRotations) {
    for (const bool second_commit_fails : {false, true}) {
        FullVault full;
        for (unsigned pattern = 0; pattern < 1U << 7; ++pattern) {
            SCOPED_TRACE(pattern);
            // Bit n decides whether the nth operation asked about fails, lowest bit first: pattern
            // 5, binary 101, fails the first and third. After seven operations the bits are used
            // up and the rest succeed.
            full.keyring.fails = [bits = pattern](const std::string&) mutable {
                return std::exchange(bits, bits >> 1) & 1;
            };
            std::ignore = full.vault->rotation.rotate();
            if (second_commit_fails) {
                // A temporary trigger belongs to the connection, so the restart at the end of each
                // round removes it and the next round can create it again. Until then it makes
                // updates of vault_meta fail in the second rotation.
                must(full.vault->db.execute_batch(
                    "CREATE TEMP TRIGGER full BEFORE UPDATE ON vault_meta BEGIN SELECT RAISE(FAIL, 'full'); END"));
            }
            std::ignore = full.vault->rotation.rotate();
            // Checked before the restart too, since the running vault must hold the key that
            // matches its data even after a failed rotation.
            full.expect_every_secret();
            full.expect_a_sound_next_start();
        }
    }
}

TEST(Rotation, LosesNoWriteThatRacesWithIt) {
    TestVault test;
    std::jthread rotator([&](std::stop_token stop) {
        while (!stop.stop_requested()) must(test.vault->rotation.rotate());
    });
    for (int n = 0; n < 100; ++n) test.add_credential(fmt::format("c{}", n), CredentialKind::Custom, std::to_string(n));
    // Assigning an empty thread requests a stop and joins, so no rotation is under way while the
    // values are read back.
    rotator = {};
    for (int n = 0; n < 100; ++n) EXPECT_EQ(test.stored_value(fmt::format("c{}", n)), std::to_string(n));
}

TEST(Rotation, StopsBeforeWritingWhenAValueDoesNotOpen) {
    FullVault full;
    const auto keys = full.keyring.entries;
    must(full.vault->db.execute("UPDATE vault_wrapped_keys SET cipher = zeroblob(20)"));
    EXPECT_THAT(failure_of(full.vault->rotation.rotate()), HasSubstr("钥匙 folder:1 解密失败，轮换中止"));
    // Equal entries show that the damaged value was met before even the pending slot was written.
    EXPECT_EQ(full.keyring.entries, keys);
    EXPECT_EQ(full.stored_value("site"), "credential");
}

TEST(Reconciliation, TrustsTheDataWhenTheFingerprintIsLostOrASlotIsWrong) {
    FullVault full;
    auto& slots = full.keyring.entries;
    const auto right = slots["master-key"];
    const auto wrong = base64_encode(random_bytes(32));
    const std::pair<std::string, std::string> cases[] = {{right, wrong}, {wrong, right}, {"", right}};
    for (const auto& [main, pending] : cases) {
        // The stale fingerprint matches neither slot, so only trying the keys on the data can tell
        // which is right.
        must(vault::vault_meta_set(full.vault->db, vault::master_key_check, "stale"));
        slots["master-key"] = main;
        slots["master-key-pending"] = pending;
        // An empty main key in the table stands for a missing slot, so the entry is removed rather
        // than left empty.
        if (main.empty()) slots.erase("master-key");
        full.expect_a_sound_next_start();
        EXPECT_EQ(slots["master-key"], right);
    }
}

TEST(Reconciliation, AForeignKeyIsReportedAndNothingIsRewritten) {
    FullVault full;
    // The right key is kept aside and no pending one exists, so no slot can open the data. The
    // start still succeeds, and the mismatch shows in the health report and in refused operations.
    const auto right = std::exchange(full.keyring.entries["master-key"], base64_encode(random_bytes(32)));
    full.restart();
    EXPECT_EQ(must(key_health(full.vault->db, full.vault->encryption)).state, vault::KeyState::Mismatch);
    EXPECT_THAT(failure_of(full.vault->rotation.rotate()), HasSubstr("不能轮换"));
    EXPECT_THAT(failure_of(full.vault->access.load_credential_for_capability("x", "site")),
                HasSubstr("凭据「site」(kind=generic_password) 无法解密"));

    // Putting the right key back is enough to read everything, which holds only if nothing was
    // resealed or replaced meanwhile.
    full.keyring.entries["master-key"] = right;
    full.expect_a_sound_next_start();
}

TEST(KeyHealth, NamesWhatALegacyRotationLeftBehind) {
    TestVault test;
    auto& db = test.vault->db;
    // A bare audit row stands for the older rotation. The real one an hour later must not be
    // mistaken for it, so the reported time stays at the first.
    test.vault->audit.record({.capability_name = vault::rotation_audit_name});
    const auto rotated_at = test.clock.unix_seconds();
    test.clock.advance(1h);
    must(test.vault->rotation.rotate());
    // A folder made one second before the rotation is affected, one made in the same second is
    // not, and a date that cannot be read counts as affected.
    const std::pair<const char*, std::string> folders[] = {{"before", *format_local(rotated_at - 1, "%F %T")},
                                                           {"after", *format_local(rotated_at, "%F %T")},
                                                           {"unknown", "yesterday"}};
    for (const auto& [name, created_at] : folders) {
        must(db.execute(
            "INSERT INTO locked_folders (id, display_name, mount_point, cipher_root, key_salt, created_at) VALUES (?1, ?1, ?1, '', '', ?2)",
            {name, created_at}));
    }
    // Acknowledging sets only the flag; the affected folders are still listed.
    must(vault::acknowledge_legacy_rotation(db, rotated_at));

    EXPECT_EQ(dump_record(must(key_health(db, test.vault->encryption))),
              R"({"state":"healthy","legacy_rotation_at":1750000000,"affected_folders":["unknown","before"],)"
              R"("affected_files":0,"affected_share_identity":false,"legacy_notice_acked":true})");
}

}  // namespace
}  // namespace tavik::test
