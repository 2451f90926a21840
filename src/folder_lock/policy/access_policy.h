#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/record.h"
#include "folder_lock/policy/process.h"
#include "folder_lock/policy/rules.h"

namespace tavik::folder_lock {

/// How a file was touched, as the access audit stores it. The file system reports read, metadata and write; open
/// is what rows from before the kinds were told apart say, and clipboard is a copy of the file, not a read.
enum class AccessKind { Open = 0, Read = 1, Metadata = 2, Write = 3, Clipboard = 4 };
TAVIK_ENUM(AccessKind, "open", "read", "metadata", "write", "clipboard")

/// Read wins over write, so O_RDWR is a read.
AccessKind access_kind_of_open(int open_flags);

/// A refused request. `path` is inside the folder and starts with '/'; `exe` is empty when it could not be read.
struct DenialEvent {
    std::string folder_id;
    std::string exe;
    std::string path;
    std::string reason;
    int64_t pid = 0;
};

/// An allowed open of a file, with the same fields.
struct AccessEvent {
    std::string folder_id;
    std::string exe;
    std::string path;
    int64_t pid = 0;
    AccessKind kind = AccessKind::Read;
};

struct AccessDecision {
    std::optional<std::string> deny_reason;

    static AccessDecision allow() { return {}; }
    static AccessDecision deny(std::string reason) { return {std::move(reason)}; }
    bool allowed() const { return !deny_reason; }
    bool operator==(const AccessDecision&) const = default;
};

/// How a policy sees programs; the real one reads procfs and walks our own view of the paths.
struct ProgramReaders {
    std::function<std::optional<ProgramFile>(pid_t)> running_file = running_file_of;
    std::function<std::optional<std::string>(pid_t)> image = image_path_of;
    std::function<bool(uint64_t mount)> mount_is_ours = folder_lock::mount_is_ours;
    std::function<std::optional<ProgramFile>(std::string_view)> file_named = [](std::string_view path) {
        return folder_lock::file_named(path);
    };
};

/// The policy of one mounted folder. A rule names a program by its path, and allows the file that the path leads to.
/// The kernel names a program's file as the mount it was reached through sees it: through one of our own mounts, the
/// path means for us what it says, and its verdict is kept until the rules change; through a mount of another
/// namespace, where a mount may have put any file at an allowed path, the program is let in only while its file is
/// the one that the path leads to here. Each request is told the file that its thread runs now (after an exec, or
/// under a reused tid), in one look, and the path of a file that has one name is kept with it.
class AccessPolicy {
public:
    /// Of the process that a thread belongs to, for what is recorded of a request.
    using IdentityReader = std::function<std::optional<ProcessIdentity>(pid_t)>;
    using Programs = ProgramReaders;

    /// Starts off: every request is allowed until `set`.
    explicit AccessPolicy(Programs programs = {}) : programs_(std::move(programs)) {}

    /// Takes the rules in the order of `load_folder_rules`, after `allowlist_fallback`.
    void set(PolicyMode mode, std::vector<ProcessRule> rules);
    /// For a request of the thread `tid`, under the rules in force when it returns.
    AccessDecision decide(pid_t tid);

    PolicyMode mode() const;

private:
    /// What a file is called, and whether by one of our own mounts.
    struct Named {
        std::string path;
        bool ours = false;
    };

    /// The verdict on a path under the rules in force, kept; the lock is held.
    AccessDecision verdict_of(const std::string& image_path);
    AccessDecision judge(const std::string& image_path) const;
    static std::string file_key(const ProgramFile& file);

    Programs programs_;
    mutable std::mutex mutex_;
    PolicyMode mode_ = PolicyMode::Off;
    std::vector<ProcessRule> rules_;
    std::unordered_map<std::string, AccessDecision> verdicts_;
    /// Of files with one name: what it is, as long as the file doesn't change.
    std::unordered_map<std::string, Named> names_;
    /// Files of other namespaces' mounts, with the path they go by there, known to be the files it leads to here.
    std::unordered_set<std::string> known_elsewhere_;
};

}  // namespace tavik::folder_lock
