#include "folder_lock/volume/file_removal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>

#include "base/encoding.h"
#include "base/random.h"
#include "folder_lock/policy/occupancy.h"
#include "folder_lock/volume/lock_walk.h"

namespace tavik::folder_lock {
namespace {

/// The kernel grants a write lease only while no other descriptor or mapping has the file open, and marks it broken
/// when someone opens the file after that: one look that also sees programs of other users. The break is told with
/// SIGURG, whose default is to be ignored, where the default SIGIO would end this program.
enum class Lease { Held, Taken, Unavailable };

Lease take_write_lease(int fd) {
    if (fcntl(fd, F_SETSIG, SIGURG) != 0) return Lease::Unavailable;
    if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) return Lease::Taken;
    // EACCES: another user's file; EINVAL: a file system without leases.
    return errno == EAGAIN || errno == EBUSY ? Lease::Held : Lease::Unavailable;
}

bool lease_still_whole(int fd) {
    return fcntl(fd, F_GETLEASE) == F_WRLCK;
}

/// Without a lease, the programs of this user that hold the file are looked for in /proc.
bool held_by_a_program(const FolderHandle& folder, const std::string& name) {
    return !folder_holders(folder.path() / name).empty();
}

Status rename_no_replace(const FolderHandle& folder, const std::string& from, const std::string& to) {
    if (rename_unless_taken(folder.fd(), from.c_str(), folder.fd(), to.c_str()) != 0) return os_error(errno);
    return {};
}

std::string random_suffix() {
    return hex_encode(random_bytes(8));
}

/// A file made at the name meanwhile is not replaced: the held one then takes a name of its own beside it, never one
/// that a later run would delete.
Status move_back(const FolderHandle& folder, const std::string& moved, const std::string& name) {
    if (rename_no_replace(folder, moved, name)) return {};
    return rename_no_replace(folder, moved, fmt::format("{}.kept-{}", name, random_suffix()));
}

}  // namespace

Result<Removal> remove_unless_held(const FolderHandle& folder, const std::string& name, const FileIdentity& encrypted) {
    const auto file = TRY(folder.open_file(name, O_RDONLY | O_CLOEXEC));
    struct stat now {};
    if (fstat(file.get(), &now) != 0) return os_error(errno);
    if (!(FileIdentity::of(now) == encrypted)) return Removal::Changed;

    const auto lease = take_write_lease(file.get());
    if (lease == Lease::Held) return Removal::Held;
    // Gone from its name, the file can't be opened anew; whoever opened it before the move is seen after it, and
    // the file goes back.
    // Cut off here, the file is left under a name that the next run deletes: its content is in the volume already.
    const auto moved = fmt::format("{}{}", restore_staging_prefix, random_suffix());
    TRY(rename_no_replace(folder, name, moved));
    const bool held = lease == Lease::Taken ? !lease_still_whole(file.get()) : held_by_a_program(folder, moved);
    if (held) {
        TRY(move_back(folder, moved, name));
        return Removal::Held;
    }
    TRY(folder.remove_file(moved));
    return Removal::Removed;
}

}  // namespace tavik::folder_lock
