#define FUSE_USE_VERSION 35

#include "folder_lock/mount/fuse_mount.h"

#include <fcntl.h>
#include <fuse3/fuse_lowlevel.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "base/clock.h"
#include "base/kept_to_the_end.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "folder_lock/mount/mount_points.h"
#include "folder_lock/policy/occupancy.h"

namespace tavik::folder_lock::mount {
namespace {

constexpr Logger logger{"tavik_lib::services::folder_lock::backend::fuse_fs"};
constexpr uint64_t reported_capacity = uint64_t{512} << 30;
constexpr unsigned block_size = 4096;
constexpr unsigned serving_threads = 10;
constexpr unsigned largest_request = 1 << 20;
constexpr size_t thread_name_limit = 15;
constexpr auto lingering_session_wait = std::chrono::seconds(2);
// A program that only glanced in, such as a file manager's listing or a thumbnailer, lets go within moments.
constexpr auto first_busy_pause = std::chrono::milliseconds(100);
constexpr auto last_busy_pause = std::chrono::milliseconds(400);
// Only this program changes a volume, and every change goes through the kernel, which drops what it kept of the
// names and nodes that change; the limit bounds what a change it didn't see could leave behind.
constexpr double cached_for_seconds = 10;
// While every process is judged, the kernel keeps no name, and an attribute until the end of its clock's next tick
// (at most 8 ms at 250 Hz; a zero time would keep it not at all). Checking permissions on a path, it asks for the
// attributes of each folder that it has just looked up; kept that long, the lookup's own answer serves, and a path
// costs half the requests. A refused program still meets a lookup at every name.
constexpr double judged_attributes_seconds = 1e-9;
constexpr const char* mount_options = "default_permissions,fsname=tavik,subtype=tavik";

struct Handle {
    OpenFile file;
    bool append = false;
};

struct FolderHandle {
    std::vector<ListedEntry> entries;
};

/// The devices of the mounts that this process serves, so that deciding a request never walks into one of them: the
/// walk would wait for an answer from the very threads that wait on it.
class ServedDevices {
public:
    void add(uint64_t device) {
        const std::lock_guard lock(mutex_);
        devices_.push_back(device);
    }
    void remove(uint64_t device) {
        const std::lock_guard lock(mutex_);
        if (const auto found = std::ranges::find(devices_, device); found != devices_.end()) devices_.erase(found);
    }
    bool contains(uint64_t device) const {
        const std::shared_lock lock(mutex_);
        return std::ranges::find(devices_, device) != devices_.end();
    }

private:
    mutable std::shared_mutex mutex_;
    std::vector<uint64_t> devices_;
};

/// Never destroyed: a session that outlived its unmount may end while the process does.
ServedDevices& served_devices() {
    static auto* const devices = new ServedDevices;
    return *devices;
}

/// Where the end of a session that outlived its unmount meets the end of the process. Such a session ends on its own
/// thread whenever the kernel lets go of it, and what its end touches (the logs, the registries of the process)
/// goes once the process ends: from then on it leaves everything as it is, and the end of the process waits for one
/// that has begun.
struct LateEnds {
    std::mutex mutex;
    bool process_ending = false;
};

LateEnds& late_ends() {
    static auto* const ends = [] {
        auto* made = new LateEnds;
        // Registered at the first mount, after the libraries that a session uses: it runs before their ends.
        std::atexit([] {
            const std::lock_guard lock(late_ends().mutex);
            late_ends().process_ending = true;
        });
        return made;
    }();
    return *ends;
}

/// The device of the mount at the path, as the kernel holds it: nothing is asked of the mount, which may not be
/// served yet.
std::optional<uint64_t> mounted_device(const fs::path& mount_point) {
    struct statx found {};
    if (statx(AT_FDCWD, mount_point.c_str(), AT_STATX_DONT_SYNC | AT_SYMLINK_NOFOLLOW, STATX_INO, &found) != 0) {
        return std::nullopt;
    }
    return makedev(found.stx_dev_major, found.stx_dev_minor);
}

}  // namespace

struct FuseMount::State {
    std::unique_ptr<VolumeFs> volume;
    /// Held shared while a gate decides, so that requests are decided side by side and a gate replaced is no longer
    /// asked once `set_gate` returns.
    std::shared_mutex gate_mutex;
    AccessGate gate;
    fuse_session* session = nullptr;
    /// The kernel's number of the mount, while it is served.
    std::optional<uint64_t> device;
    uid_t uid = getuid();
    gid_t gid = getgid();
    /// Whether the kernel may keep names and attributes: never while a policy judges every process, since what it
    /// kept would answer a refused program without asking the gate.
    std::atomic<bool> caching = false;
    /// Held shared from reading `caching` to the reply's arrival in the kernel, so that once caching is off no reply
    /// that allowed it is still on its way.
    std::shared_mutex replying;
    /// Every open file and folder that the kernel holds a handle to, owned here so that a session left to the end of
    /// the process still owns what nobody closed, and a session that ends frees it all.
    std::mutex handles_mutex;
    std::map<const Handle*, std::unique_ptr<Handle>> handles;
    std::map<const FolderHandle*, std::unique_ptr<FolderHandle>> folders;
};

namespace {

/// What giving the folder beneath back takes, apart from the volume: a session that outlives its unmount gives it
/// back after the volume is gone.
struct BareFolder {
    fs::path mount_point;
    fs::path cipher_root;
    Attributes root;
    /// Of the mount, among those of the same folder in this process.
    uint64_t mount = 0;
};

}  // namespace

/// Where a session's end meets its unmount: a session that outlives its unmount is left here, and freed by its own
/// thread once the kernel lets go of it.
struct FuseMount::SessionEnd {
    std::mutex mutex;
    bool ended = false;
    std::unique_ptr<State> left;
    /// After a plain unmount the session outlives only the copies of the mount in other mount namespaces (a sandbox
    /// made while the folder was mounted holds one until it ends): once they are gone, nothing uses the folder, and
    /// it is given back as after an unmount that nothing outlives.
    std::optional<BareFolder> bare;
};

namespace {

using State = FuseMount::State;

State& state_of(fuse_req_t request) {
    return *static_cast<State*>(fuse_req_userdata(request));
}

Handle& handle_of(fuse_file_info* info) {
    return *reinterpret_cast<Handle*>(info->fh);
}

/// The kernel's handle to a file or folder that was opened, owned by the session until it is released.
template <class Opened>
uint64_t adopt(State& state, std::map<const Opened*, std::unique_ptr<Opened>>& owner, Opened opened) {
    auto owned = std::make_unique<Opened>(std::move(opened));
    const auto* key = owned.get();
    const std::lock_guard lock(state.handles_mutex);
    owner.emplace(key, std::move(owned));
    return reinterpret_cast<uint64_t>(key);
}

void release_folder(State& state, fuse_file_info* info) {
    const std::lock_guard lock(state.handles_mutex);
    state.folders.erase(reinterpret_cast<const FolderHandle*>(info->fh));
}

/// Releases the file and forgets its handle.
void release_handle(State& state, fuse_file_info* info) {
    auto& handle = handle_of(info);
    (void)state.volume->release(handle.file);
    const std::lock_guard lock(state.handles_mutex);
    state.handles.erase(&handle);
}

/// Whether the caller may; a refusal is answered here.
bool allowed(fuse_req_t request, Ino ino, std::string_view name, AccessKind access, bool opens_file) {
    auto& state = state_of(request);
    const auto thread = fuse_req_ctx(request)->pid;
    const auto path = [&] { return state.volume->plain_path(ino, name); };
    bool decision = true;
    {
        const std::shared_lock lock(state.gate_mutex);
        if (state.gate) decision = state.gate(thread, path, access, opens_file);
    }
    if (!decision) fuse_reply_err(request, EACCES);
    return decision;
}

timespec timespec_of(int64_t ns) {
    timespec result{};
    result.tv_sec = ns / folder_lock::nanoseconds_per_second;
    result.tv_nsec = ns % folder_lock::nanoseconds_per_second;
    if (result.tv_nsec < 0) {
        result.tv_nsec += folder_lock::nanoseconds_per_second;
        --result.tv_sec;
    }
    return result;
}

int64_t ns_of(const timespec& time) {
    return int64_t{time.tv_sec} * folder_lock::nanoseconds_per_second + time.tv_nsec;
}

int64_t now_ns() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return ns_of(now);
}

struct stat stat_of(const State& state, const Attributes& attributes) {
    struct stat result {};
    result.st_ino = attributes.ino;
    result.st_mode = (attributes.dir ? S_IFDIR : S_IFREG) | attributes.mode;
    result.st_nlink = attributes.links;
    result.st_uid = state.uid;
    result.st_gid = state.gid;
    result.st_size = static_cast<off_t>(attributes.size);
    result.st_blksize = block_size;
    result.st_blocks = static_cast<blkcnt_t>((attributes.size + 511) / 512);
    result.st_mtim = timespec_of(attributes.times.modified);
    result.st_atim = timespec_of(attributes.times.accessed);
    result.st_ctim = timespec_of(attributes.times.changed);
    return result;
}

double entry_timeout(const State& state) {
    return state.caching.load() ? cached_for_seconds : 0;
}

double attribute_timeout(const State& state) {
    return state.caching.load() ? cached_for_seconds : judged_attributes_seconds;
}

fuse_entry_param entry_of(fuse_req_t request, const Attributes& attributes) {
    const auto& state = state_of(request);
    fuse_entry_param entry{};
    entry.ino = attributes.ino;
    entry.attr = stat_of(state, attributes);
    entry.entry_timeout = entry_timeout(state);
    entry.attr_timeout = attribute_timeout(state);
    return entry;
}

void reply_entry(fuse_req_t request, const Attributes& attributes) {
    const std::shared_lock replying(state_of(request).replying);
    const auto entry = entry_of(request, attributes);
    fuse_reply_entry(request, &entry);
}

void reply_attr(fuse_req_t request, const Attributes& attributes) {
    auto& state = state_of(request);
    const std::shared_lock replying(state.replying);
    const auto status = stat_of(state, attributes);
    fuse_reply_attr(request, &status, attribute_timeout(state));
}

void reply_status(fuse_req_t request, const FsStatus& status) {
    fuse_reply_err(request, status ? 0 : status.error());
}

void on_init(void*, fuse_conn_info* connection) {
    // The kernel would otherwise keep writes and attributes that our gate and our write-back never see.
    connection->want &= ~(FUSE_CAP_WRITEBACK_CACHE | FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO |
                          FUSE_CAP_POSIX_LOCKS | FUSE_CAP_FLOCK_LOCKS);
    if ((connection->capable & FUSE_CAP_ATOMIC_O_TRUNC) != 0) connection->want |= FUSE_CAP_ATOMIC_O_TRUNC;
    // Every request is a round trip through the kernel: large ones carry a large file in fewer.
    connection->max_write = largest_request;
    connection->max_readahead = largest_request;
}

void on_lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
    if (!allowed(request, parent, name, AccessKind::Metadata, false)) return;
    const auto found = state_of(request).volume->lookup(parent, name);
    if (!found) return (void)fuse_reply_err(request, found.error());
    reply_entry(request, *found);
}

void on_forget(fuse_req_t request, fuse_ino_t ino, uint64_t count) {
    state_of(request).volume->forget(ino, count);
    fuse_reply_none(request);
}

void on_forget_multi(fuse_req_t request, size_t count, fuse_forget_data* forgets) {
    for (size_t i = 0; i < count; ++i) state_of(request).volume->forget(forgets[i].ino, forgets[i].nlookup);
    fuse_reply_none(request);
}

void on_getattr(fuse_req_t request, fuse_ino_t ino, fuse_file_info*) {
    // With a handle too, as the kernel asks with one for a file that is open: whoever holds it now asks, not who
    // opened it. The root stays visible so that the folder beneath can be listed at all.
    if (ino != root_ino && !allowed(request, ino, {}, AccessKind::Metadata, false)) return;
    const auto found = state_of(request).volume->attributes(ino);
    if (!found) return (void)fuse_reply_err(request, found.error());
    reply_attr(request, *found);
}

void on_setattr(fuse_req_t request, fuse_ino_t ino, struct stat* wanted, int to_set, fuse_file_info* info) {
    auto& state = state_of(request);
    if (info == nullptr && !allowed(request, ino, {}, AccessKind::Write, false)) return;
    if (((to_set & FUSE_SET_ATTR_UID) != 0 && wanted->st_uid != state.uid) ||
        ((to_set & FUSE_SET_ATTR_GID) != 0 && wanted->st_gid != state.gid)) {
        return (void)fuse_reply_err(request, EPERM);
    }
    AttributeChange change;
    if ((to_set & FUSE_SET_ATTR_SIZE) != 0) change.size = static_cast<uint64_t>(std::max<off_t>(wanted->st_size, 0));
    if ((to_set & FUSE_SET_ATTR_MTIME_NOW) != 0) {
        change.modified = now_ns();
    } else if ((to_set & FUSE_SET_ATTR_MTIME) != 0) {
        change.modified = ns_of(wanted->st_mtim);
    }
    if ((to_set & FUSE_SET_ATTR_ATIME_NOW) != 0) {
        change.accessed = now_ns();
    } else if ((to_set & FUSE_SET_ATTR_ATIME) != 0) {
        change.accessed = ns_of(wanted->st_atim);
    }
    if ((to_set & FUSE_SET_ATTR_MODE) != 0) change.mode = wanted->st_mode & 07777;
    OpenFile* file = info == nullptr || info->fh == 0 ? nullptr : &handle_of(info).file;
    const auto changed = state.volume->change_attributes(ino, change, file);
    if (!changed) return (void)fuse_reply_err(request, changed.error());
    reply_attr(request, *changed);
}

void on_access(fuse_req_t request, fuse_ino_t ino, int) {
    if (!allowed(request, ino, {}, AccessKind::Metadata, false)) return;
    fuse_reply_err(request, 0);
}

void on_open(fuse_req_t request, fuse_ino_t ino, fuse_file_info* info) {
    if (!allowed(request, ino, {}, access_kind_of_open(info->flags), true)) return;
    auto opened = state_of(request).volume->open_file(ino, (info->flags & O_TRUNC) != 0);
    if (!opened) return (void)fuse_reply_err(request, opened.error());
    auto& state = state_of(request);
    info->fh = adopt(state, state.handles, Handle{std::move(*opened), (info->flags & O_APPEND) != 0});
    info->keep_cache = 0;
    info->direct_io = 0;
    if (fuse_reply_open(request, info) != 0) {
        release_handle(state_of(request), info);
    }
}

void on_create(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* info) {
    if (!allowed(request, parent, name, AccessKind::Write, true)) return;
    auto created = state_of(request).volume->create(parent, name, mode & 07777, (info->flags & O_EXCL) != 0);
    if (!created) return (void)fuse_reply_err(request, created.error());
    auto& state = state_of(request);
    info->fh = adopt(state, state.handles, Handle{std::move(created->second), (info->flags & O_APPEND) != 0});
    info->keep_cache = 0;
    info->direct_io = 0;
    std::shared_lock replying(state_of(request).replying);
    const auto entry = entry_of(request, created->first);
    const auto replied = fuse_reply_create(request, &entry, info);
    replying.unlock();
    if (replied != 0) {
        release_handle(state_of(request), info);
    }
}

void on_read(fuse_req_t request, fuse_ino_t, size_t size, off_t offset, fuse_file_info* info) {
    // Kept for the thread's next request, and wiped after each.
    thread_local std::string buffer;
    if (buffer.size() < size) buffer.resize(size);
    const auto count = state_of(request).volume->read(
        handle_of(info).file, static_cast<uint64_t>(std::max<off_t>(offset, 0)), std::span<char>(buffer.data(), size));
    if (!count) return (void)fuse_reply_err(request, count.error());
    fuse_reply_buf(request, buffer.data(), *count);
    wipe_bytes(std::span<char>(buffer.data(), *count));
}

void on_write(fuse_req_t request, fuse_ino_t, const char* bytes, size_t size, off_t offset, fuse_file_info* info) {
    auto& handle = handle_of(info);
    auto& volume = *state_of(request).volume;
    uint64_t at = static_cast<uint64_t>(std::max<off_t>(offset, 0));
    if (handle.append)
        at = volume.attributes(handle.file.ino).map([](const Attributes& a) { return a.size; }).value_or(at);
    const auto written = volume.write(handle.file, at, std::string_view(bytes, size));
    if (!written) return (void)fuse_reply_err(request, written.error());
    fuse_reply_write(request, *written);
}

void on_flush(fuse_req_t request, fuse_ino_t, fuse_file_info* info) {
    reply_status(request, state_of(request).volume->write_back(handle_of(info).file, false));
}

void on_fsync(fuse_req_t request, fuse_ino_t, int, fuse_file_info* info) {
    reply_status(request, state_of(request).volume->write_back(handle_of(info).file, true));
}

void on_release(fuse_req_t request, fuse_ino_t, fuse_file_info* info) {
    release_handle(state_of(request), info);
    fuse_reply_err(request, 0);
}

void on_opendir(fuse_req_t request, fuse_ino_t ino, fuse_file_info* info) {
    if (!allowed(request, ino, {}, AccessKind::Read, false)) return;
    auto listed = state_of(request).volume->list(ino);
    if (!listed) return (void)fuse_reply_err(request, listed.error());
    auto& state = state_of(request);
    info->fh = adopt(state, state.folders, FolderHandle{std::move(*listed)});
    info->keep_cache = 0;
    if (fuse_reply_open(request, info) != 0) release_folder(state_of(request), info);
}

void on_readdir(fuse_req_t request, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info* info) {
    // Judged as a lookup is: the folder may have been opened by an allowed program that handed it on.
    if (!allowed(request, ino, {}, AccessKind::Read, false)) return;
    auto& folder = *reinterpret_cast<FolderHandle*>(info->fh);
    if (offset == 0) {
        // A rewind sees the folder as it is now.
        if (auto listed = state_of(request).volume->list(ino)) folder.entries = std::move(*listed);
    }
    std::string buffer(size, '\0');
    size_t used = 0;
    const auto total = static_cast<off_t>(folder.entries.size()) + 2;
    for (auto at = offset; at < total; ++at) {
        struct stat status {};
        std::string name;
        if (at < 2) {
            name = at == 0 ? "." : "..";
            status.st_ino = ino;
            status.st_mode = S_IFDIR;
        } else {
            const auto& entry = folder.entries[static_cast<size_t>(at - 2)];
            name = entry.name;
            status.st_ino = entry.ino;
            status.st_mode = entry.dir ? S_IFDIR : S_IFREG;
        }
        const auto needed =
            fuse_add_direntry(request, buffer.data() + used, size - used, name.c_str(), &status, at + 1);
        if (needed > size - used) break;
        used += needed;
    }
    fuse_reply_buf(request, buffer.data(), used);
}

void on_releasedir(fuse_req_t request, fuse_ino_t, fuse_file_info* info) {
    release_folder(state_of(request), info);
    fuse_reply_err(request, 0);
}

void on_fsyncdir(fuse_req_t request, fuse_ino_t, int, fuse_file_info*) {
    reply_status(request, state_of(request).volume->sync_folder());
}

void on_mkdir(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t mode) {
    if (!allowed(request, parent, name, AccessKind::Write, false)) return;
    const auto made = state_of(request).volume->make_folder(parent, name, mode & 07777);
    if (!made) return (void)fuse_reply_err(request, made.error());
    reply_entry(request, *made);
}

void on_unlink(fuse_req_t request, fuse_ino_t parent, const char* name) {
    if (!allowed(request, parent, name, AccessKind::Write, false)) return;
    reply_status(request, state_of(request).volume->remove_file(parent, name));
}

void on_rmdir(fuse_req_t request, fuse_ino_t parent, const char* name) {
    if (!allowed(request, parent, name, AccessKind::Write, false)) return;
    reply_status(request, state_of(request).volume->remove_folder(parent, name));
}

void on_rename(fuse_req_t request, fuse_ino_t parent, const char* name, fuse_ino_t new_parent, const char* new_name,
               unsigned flags) {
    if (!allowed(request, parent, name, AccessKind::Write, false)) return;
    reply_status(request, state_of(request).volume->rename(parent, name, new_parent, new_name, flags));
}

void on_statfs(fuse_req_t request, fuse_ino_t) {
    const auto used = state_of(request).volume->used_bytes();
    struct statvfs result {};
    result.f_bsize = block_size;
    result.f_frsize = block_size;
    result.f_blocks = reported_capacity / block_size;
    result.f_bfree = result.f_bavail = (reported_capacity - std::min(used, reported_capacity)) / block_size;
    result.f_files = result.f_ffree = result.f_favail = uint64_t{1} << 32;
    result.f_namemax = longest_name;
    fuse_reply_statfs(request, &result);
}

void on_setxattr(fuse_req_t request, fuse_ino_t, const char*, const char*, size_t, int) {
    fuse_reply_err(request, ENOTSUP);
}

void on_getxattr(fuse_req_t request, fuse_ino_t, const char*, size_t) {
    fuse_reply_err(request, ENOTSUP);
}

void on_listxattr(fuse_req_t request, fuse_ino_t, size_t) {
    fuse_reply_err(request, ENOTSUP);
}

void on_removexattr(fuse_req_t request, fuse_ino_t, const char*) {
    fuse_reply_err(request, ENOTSUP);
}

void on_link(fuse_req_t request, fuse_ino_t, fuse_ino_t, const char*) {
    fuse_reply_err(request, EPERM);
}

void on_symlink(fuse_req_t request, const char*, fuse_ino_t, const char*) {
    fuse_reply_err(request, EPERM);
}

void on_mknod(fuse_req_t request, fuse_ino_t, const char*, mode_t, dev_t) {
    fuse_reply_err(request, EPERM);
}

fuse_lowlevel_ops operations() {
    fuse_lowlevel_ops ops{};
    ops.init = on_init;
    ops.lookup = on_lookup;
    ops.forget = on_forget;
    ops.forget_multi = on_forget_multi;
    ops.getattr = on_getattr;
    ops.setattr = on_setattr;
    ops.access = on_access;
    ops.open = on_open;
    ops.create = on_create;
    ops.read = on_read;
    ops.write = on_write;
    ops.flush = on_flush;
    ops.fsync = on_fsync;
    ops.release = on_release;
    ops.opendir = on_opendir;
    ops.readdir = on_readdir;
    ops.releasedir = on_releasedir;
    ops.fsyncdir = on_fsyncdir;
    ops.mkdir = on_mkdir;
    ops.unlink = on_unlink;
    ops.rmdir = on_rmdir;
    ops.rename = on_rename;
    ops.statfs = on_statfs;
    ops.setxattr = on_setxattr;
    ops.getxattr = on_getxattr;
    ops.listxattr = on_listxattr;
    ops.removexattr = on_removexattr;
    ops.link = on_link;
    ops.symlink = on_symlink;
    ops.mknod = on_mknod;
    return ops;
}

void log_from_fuse(fuse_log_level level, const char* format, va_list arguments) {
    char line[1024];
    std::vsnprintf(line, sizeof line, format, arguments);
    const std::string text(trim(line));
    if (level <= FUSE_LOG_ERR) {
        logger.warn("libfuse: {}", text);
    } else {
        logger.debug("libfuse: {}", text);
    }
}

/// Answers the session's requests on threads of its own until the kernel lets go of the connection, when every
/// thread's read meets the end and it stops by itself. None is ever cancelled, unlike the library's own loop, which
/// cancels its threads once one of them meets the end: a thread cancelled while the library prints a read error that
/// came with that end (the standard error stream, locked) leaves that stream locked for good, and every later line
/// of the log, and the exit of the process, waits on it.
void serve_until_let_go(fuse_session* session, const std::string& name) {
    std::vector<std::thread> threads;
    threads.reserve(serving_threads);
    for (unsigned i = 0; i < serving_threads; ++i) {
        threads.emplace_back([session, name] {
            pthread_setname_np(pthread_self(), name.c_str());
            fuse_buf buffer{};
            while (!fuse_session_exited(session)) {
                const int received = fuse_session_receive_buf(session, &buffer);
                if (received == -EINTR || received == -EAGAIN) continue;
                // Zero once the connection is gone; an error of the read ends the session, as in the library's loop.
                if (received <= 0) {
                    fuse_session_exit(session);
                    break;
                }
                fuse_session_process_buf(session, &buffer);
            }
            std::free(buffer.mem);
        });
    }
    for (auto& thread : threads) thread.join();
}

/// Whether the kernel has let go of the session's connection: unmounting it then touches no mount at its path, which
/// may be a later mount's by now.
bool connection_ended(fuse_session* session) {
    pollfd connection{.fd = fuse_session_fd(session), .events = 0, .revents = 0};
    return ::poll(&connection, 1, 0) == 1 && (connection.revents & POLLERR) != 0;
}

/// What is left of a session whose loop has ended.
void end_session(State& state) {
    stop_closing_first_in_children(fuse_session_fd(state.session));
    fuse_session_unmount(state.session);
    fuse_session_destroy(state.session);
    state.session = nullptr;
    served_devices().remove(*state.device);
}

/// The root's mode and times become those of the folder beneath again, unless the folder was mounted again since.
void give_back_bare_folder(const BareFolder& bare) {
    // A give-back that comes late leaves alone a folder mounted again since, whose own mount and end give it back.
    BareFolderHold held(bare.mount_point);
    if (held.mounts_started() != bare.mount) return;
    const auto kept_mode = bare.cipher_root / bare_mode_file_name;
    const bool kept = path_exists_or_link(kept_mode);
    if (const auto given = give_back_bare_mode(bare.mount_point, bare.cipher_root, bare.root.mode); !given) {
        logger.warn("{}", given.error().message());
        return;
    }
    // Not given back while the mount is still there.
    if (kept && path_exists_or_link(kept_mode)) return;
    const timespec times[2] = {timespec_of(bare.root.times.accessed), timespec_of(bare.root.times.modified)};
    if (utimensat(AT_FDCWD, bare.mount_point.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        logger.warn("无法恢复 {} 的时间: {}", bare.mount_point, std::strerror(errno));
    }
}

}  // namespace

bool served_here(uint64_t device) {
    return served_devices().contains(device);
}

Status run_fusermount_unmount(const fs::path& mount_point, bool lazy) {
    ProcessSpec spec{.program = "fusermount3", .args = {lazy ? "-uz" : "-u", "--", mount_point.native()}};
    const auto ran = TRY(run_process(spec, {.timeout = std::chrono::seconds(30)}));
    if (ran.status.success()) return {};
    return folder_lock_error("{}", std::string(trim(ran.err.empty() ? ran.out : ran.err)));
}

Result<std::unique_ptr<FuseMount>> FuseMount::start(const fs::path& mount_point, std::unique_ptr<VolumeFs> volume,
                                                    AccessGate gate, const std::string& thread_name) {
    static std::once_flag log_routed;
    std::call_once(log_routed, [] { fuse_set_log_func(log_from_fuse); });
    late_ends();
    auto state = std::make_unique<State>();
    state->volume = std::move(volume);
    state->gate = std::move(gate);

    const auto ops = operations();
    fuse_args args = FUSE_ARGS_INIT(0, nullptr);
    for (const auto* argument : {"tavik", "-o", mount_options}) fuse_opt_add_arg(&args, argument);
    state->session = fuse_session_new(&args, &ops, sizeof ops, state.get());
    fuse_opt_free_args(&args);
    if (state->session == nullptr) return folder_lock_error("挂载失败: 无法建立 FUSE 会话（挂载点 {}）", mount_point);
    // A late give-back of an earlier mount of the folder comes before this one, or finds it counted.
    BareFolderHold bare_folder(mount_point);
    // Opened before the mount covers it: afterwards its path leads into the mount.
    const UniqueFd bare(::open(mount_point.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!bare || fuse_session_mount(state->session, mount_point.c_str()) != 0) {
        fuse_session_destroy(state->session);
        return folder_lock_error("挂载失败: fusermount3 未能挂载（挂载点 {}）", mount_point);
    }
    struct stat bare_status {};
    if (fstat(bare.get(), &bare_status) == 0) {
        state->volume->set_root_attributes(
            bare_status.st_mode, {ns_of(bare_status.st_mtim), ns_of(bare_status.st_atim), ns_of(bare_status.st_ctim)});
    }
    const auto sealed = seal_bare_folder(bare.get(), state->volume->root());
    state->device = mounted_device(mount_point);
    if (!sealed || !state->device) {
        fuse_session_unmount(state->session);
        fuse_session_destroy(state->session);
        (void)give_back_bare_mode(mount_point, state->volume->root());
        if (!sealed) {
            return folder_lock_error("挂载失败: 无法收回挂载点下文件夹的写权限 {}: {}", mount_point,
                                     sealed.error().message());
        }
        return folder_lock_error("挂载失败: 读不到挂载的设备号（挂载点 {}）", mount_point);
    }
    served_devices().add(*state->device);
    const uint64_t number = ++bare_folder.mounts_started();
    bare_folder.unlock();
    // A child that kept this connection open would keep a wait on the mount alive after we are gone.
    close_first_in_children(fuse_session_fd(state->session));
    std::unique_ptr<FuseMount> mount(new FuseMount(mount_point, number, std::move(state)));
    mount->mounted_ = true;
    auto* session = mount->state_->session;
    auto served = std::make_shared<std::promise<void>>();
    mount->ended_ = served->get_future();
    mount->end_ = std::make_shared<SessionEnd>();
    mount->thread_ = std::thread([session, name = thread_name.substr(0, thread_name_limit), served, end = mount->end_] {
        pthread_setname_np(pthread_self(), name.c_str());
        serve_until_let_go(session, name);
        served->set_value();
        std::unique_ptr<State> left;
        std::optional<BareFolder> bare;
        {
            const std::lock_guard lock(end->mutex);
            end->ended = true;
            left = std::move(end->left);
            bare = std::move(end->bare);
        }
        if (!left) return;
        const std::lock_guard late(late_ends().mutex);
        // Outlived its unmount, and nobody else holds it: freed here, with every handle that was left open.
        if (late_ends().process_ending || !connection_ended(session)) return keep_to_the_end(std::move(left));
        // Before the device stops counting as served, which is what says that the session has ended.
        if (bare) give_back_bare_folder(*bare);
        end_session(*left);
        left.reset();
    });
    return mount;
}

FuseMount::FuseMount(fs::path mount_point, uint64_t number, std::unique_ptr<State> state)
    : mount_point_(std::move(mount_point)), number_(number), state_(std::move(state)) {}

FuseMount::~FuseMount() {
    if (!mounted_) return;
    auto unmounted = run_fusermount_unmount(mount_point_, false);
    const bool lazily = !unmounted;
    if (lazily) unmounted = run_fusermount_unmount(mount_point_, true);
    if (!unmounted) logger.warn("卸载 {} 失败: {}", mount_point_, unmounted.error().message());
    if (const auto finished = finish(lazily); !finished) logger.warn("{}", finished.error().message());
}

Status FuseMount::unmount(WhenBusy when_busy) {
    if (!mounted_) return {};
    auto unmounted = run_fusermount_unmount(mount_point_, false);
    if (!unmounted && when_busy == WhenBusy::Detach) {
        const auto holders_now = holders();
        TRY(run_fusermount_unmount(mount_point_, true));
        logger.warn("{} 仍被占用（{}），已先从路径上卸下，再写回并保存", mount_point_,
                    holders_now.empty() ? "本用户的程序中没有找到占用它的" : holders_now);
        return finish(true);
    }
    for (auto pause = first_busy_pause; !unmounted && when_busy == WhenBusy::WaitAMoment && pause <= last_busy_pause;
         pause *= 2) {
        std::this_thread::sleep_for(pause);
        unmounted = run_fusermount_unmount(mount_point_, false);
    }
    if (!unmounted) {
        const auto raw = unmounted.error().text;
        const auto who = holders();
        logger.warn("{} 仍被占用，无法卸载：{}", mount_point_, who.empty() ? "本用户的程序中没有找到占用它的" : who);
        if (who.empty()) {
            return folder_lock_error(
                "{} 没能卸载，文件夹仍保持解锁。可能仍有其他用户的程序在用其中的文件，或它已被"
                "外部卸载：请关闭用到它的程序后重试。（{}）",
                mount_point_.string(), raw);
        }
        return folder_lock_error(
            "{} 仍被这些程序占用，没能卸载，文件夹仍保持解锁：{}。请关闭它们（或让它们离开"
            "这个文件夹）后重试。（{}）",
            mount_point_.string(), who, raw);
    }
    return finish(false);
}

std::string FuseMount::holders() const {
    std::vector<std::string> names;
    for (const auto& holder : folder_holders(mount_point_, Holders::Everyone)) {
        names.push_back(fmt::format("{}（PID {}{}{}）", holder.pid == getpid() ? "Tavik 自身" : holder.name, holder.pid,
                                    holder.working_directory ? "，工作目录在内" : "",
                                    holder.open_files > 0 ? fmt::format("，{} 个文件", holder.open_files) : ""));
    }
    return join(names, "、");
}

Status FuseMount::finish(bool lazily) {
    mounted_ = false;
    // After a lazy detach the path no longer leads into the mount, though a program may still be using the folder:
    // the folder beneath keeps its write bits off until the next start, as after a crash, so that what it writes
    // there by path is refused rather than kept in the clear.
    const auto bare = [&] {
        return BareFolder{mount_point_, state_->volume->root(), state_->volume->root_attributes(), number_};
    };
    const auto give_back = [&] {
        if (!lazily) give_back_bare_folder(bare());
    };
    // The session is never told to stop: it ends when the kernel lets go of the mount, at once after a plain
    // unmount unless a mount namespace made meanwhile holds a copy of it. Stopping it earlier would leave every later
    // close of a file there, a child's copy of an inherited descriptor included, waiting for an answer that never
    // comes. After a lazy detach it ends only once the program that held the folder lets go, which nothing here waits
    // for.
    if (ended_.wait_for(lazily ? std::chrono::seconds(0) : lingering_session_wait) != std::future_status::ready) {
        // Detached lazily while a program still holds a file there, or held by a copy in another mount namespace:
        // the kernel sends its requests until they let go, or this program ends. The volume stops taking changes before
        // it saves what was written, so that every write it answered is kept and every later one fails; the session is
        // left to its own thread, which frees it when the kernel lets go.
        logger.warn("卸载后仍有程序打开着 {} 中的文件，会话留到它们放手", mount_point_);
        // The gate's policy and audit belong to whoever mounted, who may be gone before the session ends.
        set_gate([](pid_t, const PathOf&, AccessKind, bool) { return false; });
        auto closed = state_->volume->close();
        {
            const std::lock_guard lock(end_->mutex);
            if (!end_->ended) {
                if (!lazily) end_->bare = bare();
                end_->left = std::move(state_);
                thread_.detach();
                return closed;
            }
        }
        // It ended meanwhile.
        thread_.join();
        end_session(*state_);
        give_back();
        return closed;
    }
    thread_.join();
    end_session(*state_);
    give_back();
    return state_->volume->close();
}

VolumeFs& FuseMount::volume() {
    return *state_->volume;
}

void FuseMount::set_gate(AccessGate gate) {
    const std::unique_lock lock(state_->gate_mutex);
    state_->gate = std::move(gate);
}

void FuseMount::set_caching(bool on) {
    {
        const std::unique_lock replying(state_->replying);
        state_->caching = on;
        // Off again too, as after a change of rules: even what was kept for a tick goes.
        if (on || !mounted_) return;
    }
    // What the kernel kept is asked again, through the gate. A node it doesn't know answers ENOENT, which is fine.
    // Its names go too: a path that it walked by names it kept would reach a node with no lookup, and the attributes
    // kept for a tick would then answer a refused program.
    for (const auto& known : state_->volume->known_nodes()) {
        (void)fuse_lowlevel_notify_inval_inode(state_->session, known.ino, -1, 0);
        if (!known.name.empty()) {
            (void)fuse_lowlevel_notify_inval_entry(state_->session, known.parent, known.name.data(), known.name.size());
        }
    }
}

}  // namespace tavik::folder_lock::mount
