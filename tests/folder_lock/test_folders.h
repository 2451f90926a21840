#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "folder_lock/folder_service.h"
#include "folder_lock/test_volume.h"
#include "vault/test_vault.h"

// A folder with what a file system can hold, and the record of it that a test compares before and after.
namespace tavik::test {

struct Found {
    char type = '?';  ///< f file, d folder, l link, p FIFO.
    std::string bytes;
    mode_t mode = 0;
    int64_t modified = 0;

    bool operator==(const Found&) const = default;
};

inline void write_with(const fs::path& path, std::string_view bytes, mode_t mode, int64_t modified) {
    must(create_folders(path.parent_path()));
    must(write_file_atomically(path, bytes, 0644));
    ::chmod(path.c_str(), mode);
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

/// Case twins, a link, a FIFO, a hard link to a file outside, an empty folder, a 0600 key, an executable, Chinese
/// names, a 100 kB file across chunks, and build output that the rules exclude at two depths.
inline void fill_sample_folder(const fs::path& folder, const fs::path& outside) {
    write_with(folder / "Makefile", "all:\n\tcc main.c\n", 0644, 1700000001);
    write_with(folder / "makefile", "other\n", 0644, 1700000002);
    write_with(folder / "id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\n", 0600, 1700000003);
    write_with(folder / "bin/run.sh", "#!/bin/sh\necho hi\n", 0755, 1700000004);
    write_with(folder / "文档/笔记 一.txt", "你好，世界", 0640, 1700000005);
    write_with(folder / "文档/big.bin", patterned(100000, 5), 0644, 1700000006);
    write_with(folder / "a\\b.txt", "backslash is a character", 0644, 1700000007);
    write_with(folder / "web/index.html", "<p>", 0644, 1700000008);
    write_with(folder / "web/node_modules/pkg/index.js", "module.exports = 1", 0644, 1700000009);
    write_with(folder / "node_modules/x.js", "x", 0644, 1700000010);
    write_with(outside / "shared.txt", "linked from outside", 0644, 1700000011);
    fs::create_directories(folder / "empty");
    fs::create_hard_link(outside / "shared.txt", folder / "hard.txt");
    fs::create_symlink("Makefile", folder / "link-to-makefile");
    fs::create_symlink(outside, folder / "bin/link-out");
    ::mkfifo((folder / "pipe").c_str(), 0644);
}

inline std::map<std::string, Found> snapshot(const fs::path& folder) {
    std::map<std::string, Found> found;
    if (!fs::exists(folder)) return found;
    for (auto at = fs::recursive_directory_iterator(folder); at != fs::recursive_directory_iterator(); ++at) {
        struct stat status {};
        lstat(at->path().c_str(), &status);
        Found entry;
        entry.mode = status.st_mode & 07777;
        if (S_ISREG(status.st_mode)) {
            entry.type = 'f';
            entry.bytes = must(read_file(at->path()));
            entry.modified = status.st_mtim.tv_sec;
        } else if (S_ISDIR(status.st_mode)) {
            entry.type = 'd';
        } else if (S_ISLNK(status.st_mode)) {
            entry.type = 'l';
            entry.bytes = fs::read_symlink(at->path()).native();
            entry.mode = 0;
        } else if (S_ISFIFO(status.st_mode)) {
            entry.type = 'p';
        }
        found[at->path().lexically_relative(folder).native()] = entry;
    }
    return found;
}

inline void PrintTo(const Found& found, std::ostream* out) {
    *out << found.type << " " << std::oct << found.mode << std::dec << " " << found.modified << " "
         << found.bytes.substr(0, 40);
}

/// The folder service of a fresh vault, with the recovery key confirmed unless told otherwise.
class FolderServiceTest : public ::testing::Test {
protected:
    FolderServiceTest() { folder_lock::clear_dir_index_cache(); }

    folder_lock::LockedFolder create(const fs::path& path, std::vector<folder_lock::ExcludeRule> rules = {},
                                     bool decoys = false) {
        auto created = must(
            service.create({path.native(), std::nullopt, folder_lock::LockMode::Archive, std::move(rules), decoys}));
        if (created.recovery_key) recovery_key = *created.recovery_key;
        must(service.confirm_recovery(created.folder.id));
        return created.folder;
    }

    folder_lock::LockedFolderState state_of(const folder_lock::LockedFolder& folder) {
        return must(service.ledger().get(folder.id)).state;
    }

    TestVault test;
    fs::path place = test.home / "work";
    folder_lock::FolderLockService service{test.vault->db,
                                           test.vault->encryption,
                                           {test.home.folders().app_data(), test.home / ".local/share/keyrings"},
                                           test.clock};
    std::string recovery_key;
};

}  // namespace tavik::test
