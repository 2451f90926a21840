// Serves a FUSE mount from a thread inside the test's own process and parks lookup requests
// instead of replying to them. The StalledShare itself is the session's user data, which is how
// the C callbacks reach it. The loop thread adds to held_ under mutex_, while other threads count
// it or wait for it to grow.
#define FUSE_USE_VERSION 35

#include "support/stalled_share.h"

#include <fuse3/fuse_lowlevel.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "base/process.h"

namespace tavik::test {
namespace {

StalledShare& share_of(fuse_req_t request) {
    return *static_cast<StalledShare*>(fuse_req_userdata(request));
}

void on_getattr(fuse_req_t request, fuse_ino_t ino, fuse_file_info*) {
    if (ino != FUSE_ROOT_ID) return (void)fuse_reply_err(request, ENOENT);
    struct stat root {};
    root.st_ino = FUSE_ROOT_ID;
    root.st_mode = S_IFDIR | 0755;
    root.st_nlink = 2;
    root.st_uid = getuid();
    root.st_gid = getgid();
    // The timeout of 0 keeps the kernel from caching these attributes.
    fuse_reply_attr(request, &root, 0);
}

}  // namespace

void StalledShare::hold(fuse_req* request) {
    auto& share = share_of(request);
    const std::lock_guard lock(share.mutex_);
    // A lookup that comes after the destructor has emptied held_ is answered here; parked, it
    // would wait for good.
    if (share.ending_) return (void)fuse_reply_err(request, ENOENT);
    // libfuse keeps a request alive until it is replied to, and each takes exactly one reply.
    share.held_.push_back(request);
    share.arrived_.notify_all();
}

StalledShare::StalledShare(fs::path mount_point) : mount_point_(std::move(mount_point)) {
    fs::create_directories(mount_point_);
    fuse_lowlevel_ops ops{};
    ops.getattr = on_getattr;
    ops.lookup = [](fuse_req_t request, fuse_ino_t, const char*) { hold(request); };
    fuse_args args = FUSE_ARGS_INIT(0, nullptr);
    for (const auto* argument : {"stalled-share", "-o", "fsname=stalled,subtype=stalled"}) {
        fuse_opt_add_arg(&args, argument);
    }
    session_ = fuse_session_new(&args, &ops, sizeof ops, this);
    fuse_opt_free_args(&args);
    if (session_ == nullptr || fuse_session_mount(session_, mount_point_.c_str()) != 0) {
        if (session_ != nullptr) fuse_session_destroy(session_);
        throw std::runtime_error("the stalled share could not be mounted at " + mount_point_.native());
    }
    // Started last, so that a constructor that throws leaves no thread to join.
    loop_ = std::thread([this] { fuse_session_loop(session_); });
}

StalledShare::~StalledShare() {
    {
        // Released before the join below, since the loop thread may still need the mutex in
        // hold().
        const std::lock_guard lock(mutex_);
        ending_ = true;
        for (auto* request : held_) fuse_reply_err(request, ENOENT);
        held_.clear();
    }
    // Detached at once, as a look that was just answered may still be on its way out; the kernel ends the connection
    // once the last one has left, and with it the loop's wait for a request.
    (void)run_process({.program = "fusermount3", .args = {"-uz", "--", mount_point_.native()}});
    loop_.join();
    fuse_session_unmount(session_);
    fuse_session_destroy(session_);
}

size_t StalledShare::held() const {
    const std::lock_guard lock(mutex_);
    return held_.size();
}

bool StalledShare::await_held(size_t count, Duration patience) const {
    std::unique_lock lock(mutex_);
    // True at once if enough are held already, and false when patience runs out first.
    return arrived_.wait_for(lock, patience, [&] { return held_.size() >= count; });
}

}  // namespace tavik::test
