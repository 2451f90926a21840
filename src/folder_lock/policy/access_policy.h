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
    std::function<std::optional<ThreadImage>(pid_t)> image = thread_image;
    std::function<std::optional<ProgramFile>(pid_t)> running_file = running_file_of;
    std::function<std::optional<ProgramFile>(std::string_view)> file_named = [](std::string_view path) {
        return folder_lock::file_named(path);
    };
};

/// The policy of one mounted folder. A rule names a program by its path, and allows the file that the path leads to:
/// a thread in our mount namespace runs the file its path names for us, so its path's verdict is kept until the rules
/// change; a thread in another one is let in only while its file is the one that its path names here, which is looked
/// up once for each file. Whatever a thread runs now (after an exec, or under a reused tid) is read again at every
/// request, and judged as that program.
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
    /// The verdict on a path under the rules in force, kept; the lock is held.
    AccessDecision verdict_of(const std::string& image_path);
    AccessDecision judge(const std::string& image_path) const;
    /// A file that a thread elsewhere runs under the path, known to be the file that the path names for us.
    static std::string known_key(const std::string& image_path, const ProgramFile& file);

    Programs programs_;
    mutable std::mutex mutex_;
    PolicyMode mode_ = PolicyMode::Off;
    std::vector<ProcessRule> rules_;
    std::unordered_map<std::string, AccessDecision> verdicts_;
    std::unordered_set<std::string> known_elsewhere_;
};

}  // namespace tavik::folder_lock
