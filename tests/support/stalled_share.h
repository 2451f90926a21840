#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/files.h"

struct fuse_req;
struct fuse_session;

namespace tavik::test {

/// A file system of the test's own, mounted at a folder, that stops answering as a network share does when its
/// server goes: the folder itself answers, and every name looked up in it is left without an answer until the share
/// goes, when each is told that nothing is there. A look at a path inside it waits meanwhile where no stop reaches.
class StalledShare {
public:
    explicit StalledShare(fs::path mount_point);
    ~StalledShare();

    StalledShare(const StalledShare&) = delete;
    StalledShare& operator=(const StalledShare&) = delete;

    const fs::path& path() const { return mount_point_; }
    /// How many looks it holds unanswered now.
    size_t held() const;
    /// Waits until it holds that many.
    bool await_held(size_t count, Duration patience) const;

private:
    static void hold(fuse_req* request);

    const fs::path mount_point_;
    fuse_session* session_ = nullptr;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<fuse_req*> held_;
    bool ending_ = false;
    std::thread loop_;
};

}  // namespace tavik::test
