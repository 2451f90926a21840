// The program's data on a small file system of its own that really fills up.

#include <sched.h>
#include <sys/mount.h>

#include "e2e/left_vault.h"
#include "maintenance/backup/backup_file.h"
#include "support/driver.h"
#include "support/mcp_client.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;

constexpr std::string_view disk_size = "size=8m";
constexpr std::string_view full = "database or disk is full";
const Secret backup_passphrase("Backup-Passphrase-2026");

/// A file system of `disk_size` on the folder, seen only by this thread and the programs that it starts, so that
/// nothing of it outlives the test.
class SmallDisk {
public:
    explicit SmallDisk(const fs::path& folder) : folder_(folder) {
        fs::create_directories(folder);
        if (unshare(CLONE_NEWNS) != 0) {
            refusal_ = fmt::format("no mount namespace of our own: {}", std::strerror(errno));
        } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            refusal_ = fmt::format("mounts can't be made private: {}", std::strerror(errno));
        } else if (mount("tavik-test", folder.c_str(), "tmpfs", 0, fmt::format("{},mode=0700", disk_size).c_str()) !=
                   0) {
            refusal_ = fmt::format("tmpfs can't be mounted: {}", std::strerror(errno));
        }
        // Only the superuser may, and the reason says so.
        if (refusal_) *refusal_ += geteuid() == 0 ? "" : " (mounting a file system takes root)";
    }
    ~SmallDisk() {
        if (!refusal_) umount2(folder_.c_str(), MNT_DETACH);
    }

    const std::optional<std::string>& refusal() const { return refusal_; }

    /// Writes a file until the file system has no room left, then gives back `room` bytes.
    void fill(off_t room = 0) {
        const auto filler = open_file(folder_ / "filler", O_WRONLY | O_CREAT | O_APPEND);
        ASSERT_TRUE(filler);
        const std::string block(4096, 'f');
        for (size_t size = block.size(); size > 0; size /= 2) {
            while (write(filler->get(), block.data(), size) == static_cast<ssize_t>(size)) {
            }
            ASSERT_EQ(errno, ENOSPC);
        }
        if (room > 0) {
            const auto size = static_cast<off_t>(must(size_of(*filler)));
            ASSERT_EQ(ftruncate(filler->get(), std::max<off_t>(0, size - room)), 0);
        }
    }
    void free() { fs::remove(folder_ / "filler"); }

private:
    fs::path folder_;
    std::optional<std::string> refusal_;
};

Json credential_input(std::string_view name, std::string_view value) {
    return {{"input", {{"name", name}, {"kind", "generic_password"}, {"value", value}}}};
}

/// An export whose logins have these passwords, named after `prefix`.
fs::path bitwarden_export(const TempHome& home, std::string_view prefix, const std::vector<std::string>& passwords) {
    Json items = Json::array();
    for (size_t i = 0; i < passwords.size(); ++i) {
        items.push_back(
            {{"type", 1}, {"name", fmt::format("{}{}", prefix, i)}, {"login", {{"password", passwords[i]}}}});
    }
    return home.write(fmt::format("{}.json", prefix),
                      dump_json({{"encrypted", false}, {"folders", Json::array()}, {"items", items}}));
}

fs::path backup(const TempHome& home, std::string_view name, std::string_view value) {
    maintenance::BackupBundle bundle{.credential_count = 1};
    bundle.credentials.push_back({.name = std::string(name), .kind = "generic_password", .value = Secret(value)});
    return home.write(fmt::format("{}.tavik", name), must(seal_backup_bundle(bundle, backup_passphrase)));
}

Json backup_import(const fs::path& file) {
    return {{"passphrase", backup_passphrase.expose()}, {"srcPath", file.native()}};
}

bool has_pending_key(const TempHome& home) {
    return contains(home.read("test-keyring.json"), "master-key-pending");
}

// The keyring lives elsewhere, as the system's does, so that the database is what runs out of room.
TEST(Durability, AFullDiskRefusesWritesAndLosesNothing) {
    const TempHome home;
    SmallDisk disk(home.folders().app_data());
    if (disk.refusal()) GTEST_SKIP() << *disk.refusal();

    std::map<std::string, std::string> kept = {{"first", "value-one"}, {"second", "value-two"}};
    Driver program(home);
    for (const auto& [name, value] : kept) program.add_credential(name, "generic_password", value);
    const auto listed = program.call("vault_list_credentials");
    const auto second_id =
        std::ranges::find(listed, Json("second"), [](const Json& meta) { return meta["name"]; })->at("id");
    const std::string big(3 << 20, 'x');
    const auto token_file = home.write(".gh_token", "token-from-a-file");

    // No room at all, before anything has been left in the journal that a write could reuse.
    disk.fill();
    const std::pair<std::string_view, Json> refused[] = {
        {"vault_create_credential", credential_input("small", "value-small")},
        {"vault_update_credential", {{"id", second_id}, {"input", {{"value", "value-changed"}}}}},
        {"vault_import_bitwarden", {{"srcPath", bitwarden_export(home, "login", {"value-login"}).native()}}},
        {"vault_import_backup", backup_import(backup(home, "restored", "value-restored"))},
        {"vault_import_credential_file",
         {{"input",
           {{"path", token_file.native()}, {"name", "gh"}, {"kind", "github_token"}, {"delete_after", true}}}}},
        {"vault_rotate_master_key", Json::object()},
    };
    for (const auto& [command, args] : refused)
        EXPECT_THAT(program.failure(std::string(command), args), HasSubstr(full)) << command;
    EXPECT_TRUE(path_exists(token_file)) << "the file was deleted although its credential was not stored";
    EXPECT_FALSE(has_pending_key(home));
    // An agent's call goes on although its audit row and the log lines have nowhere to go.
    EXPECT_FALSE(McpClient(home).call_tool("list_credentials").is_error);
    EXPECT_EQ(program.call("vault_list_credentials").size(), kept.size());
    EXPECT_EQ(program.call("vault_key_health")["state"], "healthy");

    // Little room: a large write fails halfway, and whatever its transaction did before then must go with it.
    disk.fill(256 << 10);
    const auto mixed = bitwarden_export(home, "mixed", {"small-0", big, "small-2"});
    EXPECT_THAT(program.failure("vault_import_bitwarden", {{"srcPath", mixed.native()}}), HasSubstr(full));
    EXPECT_THAT(program.failure("vault_create_credential", credential_input("big", big)), HasSubstr(full));
    program.add_credential("fits", "generic_password", "value-fits");
    kept["fits"] = "value-fits";

    disk.free();
    program.add_credential("after", "generic_password", "value-after");
    kept["after"] = "value-after";
    program.call("vault_rotate_master_key");
    EXPECT_EQ(
        program.call("vault_import_backup", backup_import(backup(home, "restored", "value-restored")))["imported"], 1);
    kept["restored"] = "value-restored";
    EXPECT_EQ(program.quit(), 0);
    EXPECT_EQ(LeftVault(home).values(), kept);
}

// Here the keyring's file is on the full disk too, and the program ended with the disk full.
TEST(Durability, StartsOnAFullDiskWithEverythingReadable) {
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "killed" : "quit");
        const TempHome home;
        SmallDisk disk(home.path());
        if (disk.refusal()) GTEST_SKIP() << *disk.refusal();
        {
            Driver program(home);
            program.add_credential("first", "generic_password", "value-one");
            disk.fill();
            if (killed) program.kill();
        }
        {
            const Driver program(home);
            EXPECT_EQ(program.call("vault_key_health")["state"], "healthy");
            EXPECT_EQ(program.call("vault_list_credentials").size(), 1U);
            EXPECT_THAT(program.failure("vault_rotate_master_key"), HasSubstr("No space left on device"));
        }
        disk.free();
        EXPECT_EQ(LeftVault(home).values(), (std::map<std::string, std::string>{{"first", "value-one"}}));
    }
}

}  // namespace
}  // namespace tavik::test
