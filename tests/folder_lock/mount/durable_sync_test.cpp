#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <iostream>
#include <mutex>

#include "base/text.h"
#include "folder_lock/mount/test_mount.h"
#include "folder_lock/volume/dir_index.h"
#include "folder_lock/volume/journal.h"

// What an fsync in the mounted view makes durable on the disk beneath: every sync of a backing file that the threads
// serving the mount make is seen here, since this program defines the two calls that the volume's code reaches.
namespace tavik::test {
namespace {

struct Synced {
    fs::path path;
    bool folder = false;
};

/// The syncs of the mount's own threads, by what was synced, while a test listens.
class SyncsSeen {
public:
    void start() {
        const std::lock_guard lock(mutex_);
        paths_.clear();
        listening_ = true;
    }
    std::vector<Synced> stop() {
        const std::lock_guard lock(mutex_);
        listening_ = false;
        return std::move(paths_);
    }
    void saw(int fd) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        // The checkpointer saves indexes in the background: only what an answer to the kernel does counts.
        if (!std::string_view(name).starts_with(mount_thread)) return;
        // Taken now: a blob being built is renamed once it is sealed.
        std::error_code error;
        auto path = fs::read_symlink(fmt::format("/proc/self/fd/{}", fd), error);
        struct stat status {};
        const bool folder = fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
        const std::lock_guard lock(mutex_);
        if (listening_) paths_.push_back({error ? fs::path("?") : path, folder});
    }

    static constexpr std::string_view mount_thread = "tavik-fs-test";

private:
    std::mutex mutex_;
    bool listening_ = false;
    std::vector<Synced> paths_;
};

SyncsSeen& syncs_seen() {
    static auto* const seen = new SyncsSeen;
    return *seen;
}

}  // namespace
}  // namespace tavik::test

extern "C" int fsync(int fd) {
    tavik::test::syncs_seen().saw(fd);
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
    tavik::test::syncs_seen().saw(fd);
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}

namespace tavik::test {
namespace {

/// What each sync was of: a file's blob, the journal, an index, or a folder of the volume (its root or another).
std::string kinds_of(const std::vector<Synced>& syncs, const fs::path& cipher) {
    std::vector<std::string> kinds;
    for (const auto& [path, folder] : syncs) {
        if (folder) {
            kinds.emplace_back(path == cipher ? "root" : "subfolder");
        } else if (path.filename() == folder_lock::journal_file_name) {
            kinds.emplace_back("journal");
        } else if (path.filename().native().starts_with(folder_lock::index_file_name)) {
            kinds.emplace_back("index");
        } else {
            kinds.emplace_back("blob");
        }
    }
    return join(kinds, " ");
}

int open_at(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) ADD_FAILURE() << path << ": " << std::strerror(errno);
    return fd;
}

void write_at(int fd, std::string_view bytes) {
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

struct Case {
    const char* what;
    /// Brings the file to the moment of the fsync, and returns the descriptor that asks.
    std::function<int(const fs::path& view)> before;
    const char* synced;
};

TEST(DurableSync, AnFsyncMakesDurableWhatAnyWriteBackOfTheFileLeftUnsyncedAndNothingMoreWhenNothingIs) {
    TAVIK_REQUIRE_FUSE();
    const TempHome home;
    TestMount test(home.path());
    const std::string text(300000, 'x');
    const std::vector<Case> cases{
        {"written, closed, opened again",
         [&](const fs::path& view) {
             const int fd = open_at(view / "a", O_WRONLY | O_CREAT);
             write_at(fd, text);
             ::close(fd);
             return open_at(view / "a", O_WRONLY);
         },
         "blob journal root"},
        {"written, closed through one descriptor while another stays open",
         [&](const fs::path& view) {
             const int kept = open_at(view / "b", O_WRONLY | O_CREAT);
             const int fd = open_at(view / "b", O_WRONLY);
             write_at(fd, text);
             ::close(fd);
             return kept;
         },
         "blob journal root"},
        {"written, closed, moved into a folder, opened again",
         [&](const fs::path& view) {
             must(create_folders(view / "d"));
             const int fd = open_at(view / "c", O_WRONLY | O_CREAT);
             write_at(fd, text);
             ::close(fd);
             fs::rename(view / "c", view / "d" / "c");
             return open_at(view / "d" / "c", O_WRONLY);
         },
         "blob journal subfolder"},
        {"made and closed empty, opened again",
         [&](const fs::path& view) {
             ::close(open_at(view / "e", O_WRONLY | O_CREAT));
             return open_at(view / "e", O_RDONLY);
         },
         "blob journal root"},
        {"written and not yet written back",
         [&](const fs::path& view) {
             const int fd = open_at(view / "f", O_WRONLY | O_CREAT);
             write_at(fd, text);
             return fd;
         },
         "blob journal root"},
        {"synced, then opened again with nothing written",
         [&](const fs::path& view) {
             const int fd = open_at(view / "g", O_WRONLY | O_CREAT);
             write_at(fd, text);
             EXPECT_EQ(::fsync(fd), 0);
             ::close(fd);
             return open_at(view / "g", O_RDONLY);
         },
         "journal"},
    };
    for (const auto& each : cases) {
        const int fd = each.before(test.view);
        syncs_seen().start();
        EXPECT_EQ(::fsync(fd), 0) << std::strerror(errno);
        const auto synced = kinds_of(syncs_seen().stop(), test.cipher);
        ::close(fd);
        std::cout << fmt::format("{}: the fsync synced {}\n", each.what, synced.empty() ? "nothing" : synced);
        EXPECT_EQ(synced, each.synced) << each.what;
    }
    // And it all reads back after the volume is mounted again.
    test.stop();
    test.start();
    for (const auto* name : {"a", "b", "d/c", "f", "g"}) EXPECT_EQ(must(read_file(test.view / name)), text) << name;
    EXPECT_EQ(must(read_file(test.view / "e")), "");
}

}  // namespace
}  // namespace tavik::test
