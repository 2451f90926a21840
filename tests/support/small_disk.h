#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "base/files.h"
#include "support/patience.h"
#include "support/results.h"

namespace tavik::test {

/// Moves the calling thread, and the threads and programs that it starts from now on, into a mount namespace of
/// their own, so that a disk mounted after it is seen by no one else and goes with the test. The reason, if it can't.
inline std::optional<std::string> own_mount_namespace() {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return fmt::format("no mount namespace of our own (that takes root): {}", std::strerror(errno));
    }
    return std::nullopt;
}

/// A tmpfs of a few hundred KiB, for runs that must meet a full disk. Mounting it needs root, which CI has.
class SmallDisk {
public:
    SmallDisk(const fs::path& where, size_t bytes) : path_(where) {
        fs::create_directories(where);
        const auto options = fmt::format("size={},mode=0700", bytes);
        if (::mount("tavik-test", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            refusal_ = std::strerror(errno);
        }
    }
    ~SmallDisk() {
        if (refusal_.empty()) ::umount2(path_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;

    /// Empty once mounted.
    const std::string& refusal() const { return refusal_; }
    /// Takes up all the room but `room` bytes with a file of its own, which `give_back` removes.
    void fill_leaving(uint64_t room) const {
        struct statvfs disk {};
        ASSERT_EQ(::statvfs(path_.c_str(), &disk), 0);
        const auto free = static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
        ASSERT_GT(free, room);
        const auto filler = must(open_file(path_ / filler_name, O_WRONLY | O_CREAT));
        ASSERT_EQ(::posix_fallocate(filler.get(), 0, static_cast<off_t>(free - room)), 0);
    }
    void give_back() const { fs::remove(path_ / filler_name); }
    /// A file that says it holds `bytes` and takes no room, with the folders above it; its path.
    fs::path sparse_file(const fs::path& relative, uint64_t bytes) const {
        const auto path = path_ / relative;
        fs::create_directories(path.parent_path());
        const auto file = must(open_file(path, O_WRONLY | O_CREAT));
        EXPECT_EQ(::ftruncate(file.get(), static_cast<off_t>(bytes)), 0) << std::strerror(errno);
        return path;
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& relative) const { return path_ / relative; }

private:
    static constexpr std::string_view filler_name = "filler";

    fs::path path_;
    std::string refusal_;
};

/// The least room that a disk had while a thread of its own looked at it, as often as it could, from its start.
class LowestRoom {
public:
    explicit LowestRoom(fs::path disk)
        : watching_([this, disk = std::move(disk)](const std::stop_token& stop) {
              while (!stop.stop_requested()) {
                  struct statvfs seen {};
                  if (::statvfs(disk.c_str(), &seen) == 0) {
                      lowest_ = std::min<uint64_t>(lowest_, static_cast<uint64_t>(seen.f_bavail) * seen.f_frsize);
                  }
                  std::this_thread::yield();
              }
          }) {}

    /// Stops looking.
    double mib() {
        watching_.request_stop();
        if (watching_.joinable()) watching_.join();
        return static_cast<double>(lowest_.load()) / (1 << 20);
    }

private:
    std::atomic<uint64_t> lowest_ = std::numeric_limits<uint64_t>::max();
    std::jthread watching_;
};

#define TAVIK_NEED_SMALL_DISK(disk) \
    if (!(disk).refusal().empty()) GTEST_SKIP() << "no small tmpfs (mounting one needs root): " << (disk).refusal()

/// The work's result; work still running after the limit ends the whole test program, which would otherwise hang.
template <class Work>
auto finishes_within(Duration limit, Work work) {
    auto running = std::async(std::launch::async, std::move(work));
    if (running.wait_for(patient(limit)) != std::future_status::ready) {
        std::fprintf(stderr, "still running after %lld ms: it hangs\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()));
        std::_Exit(1);
    }
    return running.get();
}

}  // namespace tavik::test
