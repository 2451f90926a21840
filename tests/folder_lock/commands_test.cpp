/*
 * Drives the folder lock commands through a command table with JSON arguments and JSON answers,
 * then checks those answers against emitted events, stored settings and the files on disk. The
 * fixture registers the commands on one service and one event source, so a state change made by
 * one call is seen by the next. The tests depend on call order: a folder is created, confirmed,
 * locked, unlocked and removed, and a step taken too early or twice is expected to fail with an
 * exact message. One test writes journal records directly into the volume to imitate an
 * interrupted save.
 */
#include "folder_lock/commands.h"

#include <iostream>

#include "encrypted_files/container.h"
#include "folder_lock/mount/volume_fs_records.h"
#include "folder_lock/test_folders.h"
#include "folder_lock/volume/journal.h"
#include "support/command_harness.h"

namespace tavik::test {
namespace {

using namespace folder_lock;

class FolderCommands : public FolderServiceTest {
protected:
    FolderCommands() {
        register_folder_lock_commands(commands.table, service, test.vault->settings, events);
        // The handler appends under the mutex, and readers of the list take the same mutex.
        sent_listening = events.emitted.connect([this](const Event& event) {
            const std::lock_guard lock(mutex);
            heard.push_back(event);
        });
        // Two files, one of them in a subfolder, give the total of 2 in the progress payload.
        // Their contents "a" and "c" are what later reads compare against.
        write_with(place / "docs/a.txt", "a", 0644, 1700000000);
        write_with(place / "docs/b/c.txt", "c", 0600, 1700000001);
    }

    // Copies the names while holding the lock, so the caller compares a snapshot and holds no lock
    // afterwards.
    std::vector<std::string> heard_names() {
        const std::lock_guard lock(mutex);
        std::vector<std::string> names;
        for (const auto& event : heard) names.push_back(event.name);
        return names;
    }

    Events events;
    CommandHarness commands;
    std::mutex mutex;
    std::vector<Event> heard;
    // Declared last and therefore destroyed first, while the mutex and the list that its handler
    // uses still exist.
    Connection sent_listening;
};

TEST_F(FolderCommands, APageCreatesConfirmsLocksAndUnlocksAFolder) {
    const auto created = commands.call("folder_lock_create", {{"input",
                                                               {{"path", (place / "docs").native()},
                                                                {"mode", "archive"},
                                                                {"excludeRules", Json::array()},
                                                                {"decoyEnabled", false}}}});
    const auto id = *as_string(created["folder"]["id"]);
    EXPECT_TRUE(as_string(created["recoveryKey"]));
    EXPECT_EQ(*as_string(created["folder"]["state"]), "pending");
    // Locking is refused while the recovery key is unconfirmed. The same call succeeds once the
    // confirmation has been sent.
    EXPECT_EQ(commands.failure("folder_lock_start", {{"id", id}}),
              "FOLDER_LOCK_FAILED: 文件夹加密失败: 请先导出并确认保存恢复密钥，否则忘记密码后文件将永久无法打开");
    commands.call("folder_lock_confirm_recovery", {{"id", id}});

    EXPECT_EQ(*as_string(commands.call("folder_lock_start", {{"id", id}})["state"]), "locked");
    EXPECT_EQ(heard_names(),
              (std::vector<std::string>{"folder-lock://progress", "folder-lock://progress", "folder-lock://progress",
                                        "folder-lock://progress", "folder-lock://state"}));
    {
        // The lock is confined to this block because the event handler takes the same
        // non-recursive mutex. Holding it across the next commands could deadlock if they emit
        // events.
        const std::lock_guard lock(mutex);
        // Index 1 is the second event heard. It reports current 0 of total 2, so a file is
        // announced before it is counted.
        auto first = heard[1].payload;
        // The file system decides which file comes first.
        EXPECT_THAT(*as_string(first["currentFile"]), ::testing::AnyOf("a.txt", "b/c.txt"));
        // Blanked once checked, so the rest of the payload can be compared as one string whichever
        // file came first.
        first["currentFile"] = "";
        EXPECT_EQ(dump_json(first),
                  fmt::format(R"({{"id":"{}","phase":"encrypting","current":0,"total":2,"currentFile":""}})", id));
        EXPECT_EQ(dump_json(heard.back().payload), fmt::format(R"({{"id":"{}","state":"locked"}})", id));
    }
    const auto report = commands.call("folder_lock_verify", {{"id", id}});
    EXPECT_TRUE(*as_bool(report["healthy"]));
    EXPECT_EQ(*as_string(commands.call("folder_lock_unlock", {{"id", id}})["state"]), "unlocked");
    // A repeated unlock is an input error, not a silent success.
    EXPECT_EQ(commands.failure("folder_lock_unlock", {{"id", id}}), "INVALID_INPUT: 参数无效: 该文件夹已处于解锁状态");
    EXPECT_EQ(commands.call("folder_lock_list").size(), 1);
    commands.call("folder_lock_remove", {{"id", id}, {"decryptTo", nullptr}});
    EXPECT_EQ(commands.call("folder_lock_list").size(), 0);
    EXPECT_EQ(must(read_file(place / "docs/b/c.txt")), "c");
}

TEST_F(FolderCommands, AnUnlockWhoseReplaySetAFileBackSaysSoUntilThePersonClearsTheQuarantine) {
    const auto id = create(place / "docs").id;
    commands.call("folder_lock_start", {{"id", id}});
    const auto folder = must(service.ledger().get(id));
    const fs::path cipher = folder.cipher_root;
    // Derived from the salt stored in the folder's row, so the blob and records written here can
    // be read by the service.
    const auto key = must(
        encrypted_files::FileLockKeys(test.vault->db, test.vault->encryption).folder_volume_key(id, folder.key_salt));
    // As a power loss leaves a save by rename that was never synced: the records reached the disk, and of the new
    // file's blob only its first chunk.
    const auto old = entry_named(key, cipher, "a.txt");
    const auto text = patterned(70000, 9);
    std::string blob;
    must(encrypted_files::write_cipher_bytes(key, encrypted_files::plain_payload, text, blob));
    // Cut where chunk index 1 begins: the entry below still claims 70000 bytes, but the blob now
    // ends after chunk 0.
    blob.resize(encrypted_files::container_chunk_offset(1));
    DirEntry saved{"a.txt.tmp", new_blob_id(), DirEntryKind::File, text.size(), 1700000400, 1700000400, 0644};
    must(write_file_atomically(cipher / saved.i, blob));
    // Same blob id under the old file's name, which is how a save by rename looks in the index.
    auto renamed = saved;
    renamed.n = old.n;
    auto journal = must(IndexJournal::open(key, cipher));
    using mount::detail::del;
    using mount::detail::put;
    must(journal.append({{put("", saved)}}));
    // One batch moves the name a.txt to the torn blob, drops the temporary name and records the
    // old blob's removal. The unlock below must still bring back "a".
    must(journal.append({{put("", renamed), del("", saved.n), mount::detail::remove_object(old.i)}}));

    const auto unlocked = commands.call("folder_lock_unlock", {{"id", id}});
    std::cout << "the unlock's answer: " << dump_json(unlocked["quarantine"]) << "\n";
    EXPECT_EQ(*as_string(unlocked["state"]), "unlocked");
    EXPECT_EQ(must(read_file(place / "docs/a.txt")), "a");
    EXPECT_EQ(*as_int(unlocked["quarantine"]["files"]), 2);  // the torn blob, and the records it came with
    // The quarantine is reported by later listings as well, not just in the answer to the unlock.
    EXPECT_EQ(commands.call("folder_lock_list")[0]["quarantine"], unlocked["quarantine"]);

    const auto cleared = commands.call("folder_lock_clear_quarantine", {{"id", id}});
    std::cout << "once cleared: " << (cleared.contains("quarantine") ? dump_json(cleared["quarantine"]) : "none")
              << "\n";
    // After clearing, the key is missing altogether rather than null or zero.
    EXPECT_FALSE(cleared.contains("quarantine"));
    EXPECT_FALSE(fs::exists(cipher / quarantine_folder_name));
    // With nothing left that no index names, removing the folder removes its volume too.
    commands.call("folder_lock_remove", {{"id", id}, {"decryptTo", nullptr}});
    EXPECT_FALSE(fs::exists(cipher));
    EXPECT_EQ(must(read_file(place / "docs/b/c.txt")), "c");
}

TEST_F(FolderCommands, SettingsReadTheirDefaultsAndClampTheMinutes) {
    // Compares the whole answer as text, so a setting added, renamed or reordered has to be
    // changed here too.
    EXPECT_EQ(dump_json(commands.call("folder_lock_get_settings")),
              R"({"lockOnUsb":false,"autoMount":false,"idleLockMinutes":15,"accessAudit":false,)"
              R"("clipboardWatch":false,"canary":false})");
    commands.call("folder_lock_set_idle_lock_minutes", {{"minutes", 5000}});
    commands.call("folder_lock_set_lock_on_usb", {{"enabled", true}});
    // Reads the stored value, which shows that 5000 was clamped to 1440 before it was written.
    EXPECT_EQ(must(test.vault->settings.get("folder_lock.idle_lock_minutes")), "1440");
    // Written past the command to plant text that is no number. Reading it gives the default of 15
    // instead of an error.
    must(test.vault->settings.set("folder_lock.idle_lock_minutes", "abc"));
    const auto settings = commands.call("folder_lock_get_settings");
    EXPECT_EQ(*as_int(settings["idleLockMinutes"]), 15);
    EXPECT_TRUE(*as_bool(settings["lockOnUsb"]));
    EXPECT_EQ(commands.call("folder_lock_default_excludes").size(), 8);
    const auto status = commands.call("folder_lock_backend_status");
    EXPECT_FALSE(*as_bool(status["mountAvailable"]));
    EXPECT_TRUE(status["driverVersion"].is_null());
}

}  // namespace
}  // namespace tavik::test
