// Runs one folder-lock operation on a vault in the given home, so that a test can kill it at any moment and start
// another on the same home. The keyring is a private file, which outlives the killed process.
#include <fmt/format.h>

#include <iostream>
#include <utility>

#include "base/clock.h"
#include "base/files.h"
#include "base/json.h"
#include "driver/file_keyring.h"
#include "folder_lock/folder_service.h"
#include "folder_lock/mount/fuse_mounter.h"
#include "vault/vault_service.h"

namespace tavik {
namespace {

Result<Json> run(int argc, char** argv) {
    if (argc < 3) return invalid_input("usage: folder_worker HOME OPERATION [ARGUMENT...]");
    const fs::path home = argv[1];
    const std::string operation = argv[2];
    const auto argument = [&](int at) { return at < argc ? std::string(argv[at]) : std::string(); };
    test::FileKeyring keyring(home / "keyring.json");
    const SystemClock clock;
    auto vault = TRY(vault::VaultService::start(home / "data", keyring, clock));
    folder_lock::mount::FuseMounter mounter(vault->db);
    folder_lock::FolderLockService service(vault->db, vault->encryption, {home / "data"}, clock, &mounter);
    // The first progress says that the walk has begun, so that a test can time its kill from there and not from
    // the checks before it, whose length depends on the machine.
    bool begun = false;
    const folder_lock::ProgressSink quiet = [&begun](const folder_lock::VolumeProgress&) {
        if (std::exchange(begun, true)) return;
        fmt::print(stderr, "begun\n");
        std::fflush(stderr);
    };

    if (operation == "reconcile") return service.reconcile_at_start(), Json();
    if (operation == "create") {
        const auto created = TRY(service.create({argument(3),
                                                 std::nullopt,
                                                 folder_lock::LockMode::Archive,
                                                 {{"node_modules", true}},
                                                 argument(4) == "decoys"}));
        TRY(service.confirm_recovery(created.folder.id));
        return to_json(created);
    }
    if (operation == "create-mount") {
        const auto created = TRY(service.create({argument(3), std::nullopt, folder_lock::LockMode::Mount, {}, false}));
        TRY(service.confirm_recovery(created.folder.id));
        return to_json(created);
    }
    if (operation == "serve") {
        // Mounted until the input ends; a test kills it before that.
        TRY(service.unlock(argument(3), quiet));
        fmt::print("mounted\n");
        std::fflush(stdout);
        for (std::string line; std::getline(std::cin, line);) {
        }
        service.lock_mounted_folders();
        return Json();
    }
    if (operation == "state") return to_json(TRY(service.ledger().get(argument(3))));
    if (operation == "lock") {
        // A mount-mode folder comes out of its run mounted; the program's end locks it, as the app's does.
        auto locked = TRY(service.lock(argument(3), quiet));
        service.lock_mounted_folders();
        return to_json(locked);
    }
    if (operation == "unlock") return to_json(TRY(service.unlock(argument(3), quiet)));
    if (operation == "relock") return to_json(TRY(service.relock(argument(3), quiet)));
    if (operation == "resume") return to_json(TRY(service.resume(argument(3), quiet)));
    if (operation == "repair") return to_json(TRY(service.repair(argument(3), quiet)));
    if (operation == "remove") {
        TRY(service.remove(argument(3), argc > 4 ? std::optional<fs::path>(argument(4)) : std::nullopt, quiet));
        return Json();
    }
    if (operation == "recover") return Json(TRY(service.recover(argument(3), argument(4), argument(5), quiet)));
    return invalid_input("unknown operation {}", operation);
}

}  // namespace
}  // namespace tavik

int main(int argc, char** argv) {
    const auto result = tavik::run(argc, argv);
    if (!result) {
        fmt::print(stderr, "{}\n", result.error().message());
        return 1;
    }
    fmt::print("{}\n", tavik::dump_json(*result));
    return 0;
}
