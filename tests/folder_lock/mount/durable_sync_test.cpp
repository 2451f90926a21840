#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <set>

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
    bool file_system = false;  ///< A sync of the whole file system that `path` lies on.
};

/// The syncs of the mount's own threads, by what was synced, while a test listens.
class SyncsSeen {
public:
    /// `threads`: the names (their beginnings) of the threads whose syncs count.
    void start(std::vector<std::string_view> threads = {mount_thread}) {
        const std::lock_guard lock(mutex_);
        paths_.clear();
        threads_ = std::move(threads);
        listening_ = true;
    }
    /// Until a sync that `seen` takes has come, or the time is up: whether one came.
    bool wait_for(const std::function<bool(const Synced&)>& seen, std::chrono::seconds most) {
        std::unique_lock lock(mutex_);
        return came_.wait_for(lock, most, [&] { return std::ranges::any_of(paths_, seen); });
    }
    std::vector<Synced> stop() {
        const std::lock_guard lock(mutex_);
        listening_ = false;
        return std::move(paths_);
    }
    void saw(int fd, bool file_system = false) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        {
            // By default the background save's syncs don't count: only what an answer to the kernel does.
            const std::lock_guard lock(mutex_);
            if (!listening_ || std::ranges::none_of(
                                   threads_, [&](auto thread) { return std::string_view(name).starts_with(thread); })) {
                return;
            }
        }
        // Taken now: a blob being built is renamed once it is sealed.
        std::error_code error;
        auto path = fs::read_symlink(fmt::format("/proc/self/fd/{}", fd), error);
        struct stat status {};
        const bool folder = fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
        const std::lock_guard lock(mutex_);
        if (listening_) paths_.push_back({error ? fs::path("?") : path, folder, file_system});
        came_.notify_all();
    }

    static constexpr std::string_view mount_thread = "tavik-fs-test";
    static constexpr std::string_view save_thread = "tavik-fs-save";

private:
    std::mutex mutex_;
    std::condition_variable came_;
    bool listening_ = false;
    std::vector<std::string_view> threads_;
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

extern "C" int syncfs(int fd) {
    tavik::test::syncs_seen().saw(fd, true);
    return static_cast<int>(syscall(SYS_syncfs, fd));
}

namespace tavik::test {
namespace {

/// What each sync was of: a file's blob, the journal, an index, or a folder of the volume (its root or another).
std::string kinds_of(const std::vector<Synced>& syncs, const fs::path& cipher) {
    std::vector<std::string> kinds;
    for (const auto& [path, folder, file_system] : syncs) {
        if (file_system) {
            kinds.emplace_back("file system");
        } else if (folder) {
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
    // No background save within the test: it would sync what the fsync is to find unsynced.
    TestMount test(home.path(), {}, folder_lock::mount::deepest_folder, std::chrono::hours(1));
    const std::string text(300000, 'x');
    const std::vector<Case> cases{
        {"written, closed, opened again",
         [&](const fs::path& view) {
             const int fd = open_at(view / "a", O_WRONLY | O_CREAT);
             write_at(fd, text);
             ::close(fd);
             return open_at(view / "a", O_WRONLY);
         },
         "blob root journal"},
        {"written, closed through one descriptor while another stays open",
         [&](const fs::path& view) {
             const int kept = open_at(view / "b", O_WRONLY | O_CREAT);
             const int fd = open_at(view / "b", O_WRONLY);
             write_at(fd, text);
             ::close(fd);
             return kept;
         },
         "blob root journal"},
        {"written, closed, moved into a folder, opened again",
         [&](const fs::path& view) {
             must(create_folders(view / "d"));
             const int fd = open_at(view / "c", O_WRONLY | O_CREAT);
             write_at(fd, text);
             ::close(fd);
             fs::rename(view / "c", view / "d" / "c");
             return open_at(view / "d" / "c", O_WRONLY);
         },
         "blob root subfolder journal"},
        {"made and closed empty, opened again",
         [&](const fs::path& view) {
             ::close(open_at(view / "e", O_WRONLY | O_CREAT));
             return open_at(view / "e", O_RDONLY);
         },
         "blob root journal"},
        {"written and not yet written back",
         [&](const fs::path& view) {
             const int fd = open_at(view / "f", O_WRONLY | O_CREAT);
             write_at(fd, text);
             return fd;
         },
         "blob root journal"},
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

/// The objects in a cipher folder: blobs and folders, by their ids.
std::set<std::string> objects_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.path().filename().native().starts_with('.')) names.insert(entry.path().filename());
    }
    return names;
}

/// The objects that came into a cipher folder since `before`.
std::vector<fs::path> all_came_into(const fs::path& folder, const std::set<std::string>& before) {
    std::vector<std::string> added;
    std::ranges::set_difference(objects_in(folder), before, std::back_inserter(added));
    std::vector<fs::path> paths;
    for (const auto& name : added) paths.push_back(folder / name);
    return paths;
}

/// The one object that came into a cipher folder since `before`.
fs::path came_into(const fs::path& folder, const std::set<std::string>& before) {
    const auto added = all_came_into(folder, before);
    EXPECT_EQ(added.size(), 1U) << folder;
    return added.empty() ? fs::path("?") : added.front();
}

bool is_record(const Synced& sync) {
    const auto name = sync.path.filename().native();
    return !sync.folder && (name == folder_lock::journal_file_name || name.starts_with(folder_lock::index_file_name));
}

/// A new blob or cipher folder that a record names, by what the test calls it.
struct Named {
    std::string what;
    fs::path path;
};

struct OrderCase {
    const char* what;
    /// Brings the volume to the moment of the sync that matters, and says what the records name by then.
    std::function<std::vector<Named>(const fs::path& view, const fs::path& cipher)> run;
};

TEST(DurableSync, NoSyncMakesARecordDurableBeforeTheBlobsAndCipherFoldersItNames) {
    TAVIK_REQUIRE_FUSE();
    const TempHome home;
    TestMount test(home.path());
    const auto cipher = fs::canonical(test.cipher);
    const std::string text(100000, 'y');
    const auto written = [&](const fs::path& path) {
        const int fd = open_at(path, O_WRONLY | O_CREAT | O_TRUNC);
        write_at(fd, text);
        ::close(fd);
    };
    const auto synced = [&](const fs::path& path) {
        const int fd = open_at(path, O_RDONLY);
        EXPECT_EQ(::fsync(fd), 0) << path << ": " << std::strerror(errno);
        ::close(fd);
    };
    std::vector<OrderCase> cases{
        {"closed, then another file's fsync",
         [&](const fs::path& view, const fs::path& cipher) -> std::vector<Named> {
             const auto before = objects_in(cipher);
             written(view / "a");
             const auto blob = came_into(cipher, before);
             synced(view / "b");
             return {{"a's blob", blob}, {"root", cipher}};
         }},
        {"many closed, then another file's fsync",
         [&](const fs::path& view, const fs::path& cipher) -> std::vector<Named> {
             const auto before = objects_in(cipher);
             for (int n = 0; n < 40; ++n) written(view / fmt::format("m{}", n));
             std::vector<Named> named{{"root", cipher}};
             for (const auto& blob : all_came_into(cipher, before)) named.push_back({"a blob of m", blob});
             EXPECT_EQ(named.size(), 41U);
             synced(view / "b");
             return named;
         }},
        {"closed, then the background save",
         [&](const fs::path& view, const fs::path& cipher) -> std::vector<Named> {
             const auto before = objects_in(cipher);
             written(view / "c");
             const auto blob = came_into(cipher, before);
             EXPECT_TRUE(syncs_seen().wait_for(
                 [](const Synced& sync) {
                     return sync.path.filename().native().starts_with(folder_lock::index_file_name);
                 },
                 std::chrono::seconds(30)))
                 << "no save came";
             return {{"c's blob", blob}, {"root", cipher}};
         }},
        {"a folder made, a file written in it, then the folder's fsync",
         [&](const fs::path& view, const fs::path& cipher) -> std::vector<Named> {
             const auto before = objects_in(cipher);
             must(create_folders(view / "d"));
             const auto folder = came_into(cipher, before);
             written(view / "d" / "f");
             const auto blob = came_into(folder, {});
             const int fd = open_at(view / "d", O_RDONLY | O_DIRECTORY);
             EXPECT_EQ(::fsync(fd), 0) << std::strerror(errno);
             ::close(fd);
             return {{"d", folder}, {"root", cipher}, {"f's blob", blob}};
         }},
        {"moved into a new folder, then its fsync",
         [&](const fs::path& view, const fs::path& cipher) -> std::vector<Named> {
             const auto before = objects_in(cipher);
             must(create_folders(view / "e"));
             const auto folder = came_into(cipher, before);
             fs::rename(view / "g", view / "e" / "g");
             synced(view / "e" / "g");
             return {{"e", folder}, {"root", cipher}};
         }},
    };
    // Made and synced before, so that only what each case does is pending.
    written(test.view / "b");
    written(test.view / "g");
    synced(test.view / "b");
    synced(test.view / "g");
    // The unmount closes the volume on the thread that asks for it: every thread counts.
    cases.push_back(
        {"closed, then the unmount", [&](const fs::path& view, const fs::path& cipher) -> std::vector<Named> {
             const auto before = objects_in(cipher);
             written(view / "h");
             const auto blob = came_into(cipher, before);
             test.stop();
             return {{"h's blob", blob}, {"root", cipher}};
         }});
    for (const auto& each : cases) {
        if (each.what == cases.back().what) {
            syncs_seen().start({""});
        } else {
            syncs_seen().start({SyncsSeen::mount_thread, SyncsSeen::save_thread});
        }
        const auto named = each.run(test.view, cipher);
        const auto syncs = syncs_seen().stop();
        const auto record = std::ranges::find_if(syncs, is_record);
        std::vector<std::string> order;
        for (const auto& sync : syncs) {
            const auto found = std::ranges::find(named, sync.path, &Named::path);
            order.push_back(found != named.end() && !sync.file_system ? found->what : kinds_of({sync}, cipher));
        }
        std::cout << fmt::format("{}: {}\n", each.what, join(order, ", "));
        ASSERT_NE(record, syncs.end()) << each.what << ": no record was synced";
        for (const auto& [what, path] : named) {
            EXPECT_TRUE(std::any_of(syncs.begin(), record,
                                    [&](const Synced& sync) { return sync.file_system || sync.path == path; }))
                << each.what << ": " << what << " is not synced before the first record";
        }
    }
    // And what the cases wrote reads back after the volume is mounted again.
    test.start();
    for (const auto* name : {"a", "b", "c", "d/f", "e/g", "h"})
        EXPECT_EQ(must(read_file(test.view / name)), text) << name;
}

}  // namespace
}  // namespace tavik::test
