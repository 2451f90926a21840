#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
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

/// The policy of one mounted folder. A verdict depends only on the rules and the path of the program that asks, so
/// each path's verdict is kept until the rules change: whatever a thread runs now (after an exec, or under a reused
/// tid) is read again at every request, and judged as that program.
class AccessPolicy {
public:
    /// The path of the program that a thread runs; none when it can't be read.
    using ImageReader = std::function<std::optional<std::string>(pid_t)>;
    /// Of the process that a thread belongs to, for what is recorded of a request.
    using IdentityReader = std::function<std::optional<ProcessIdentity>(pid_t)>;

    /// Starts off: every request is allowed until `set`.
    explicit AccessPolicy(ImageReader image = image_path_of) : image_(std::move(image)) {}

    /// Takes the rules in the order of `load_folder_rules`, after `allowlist_fallback`.
    void set(PolicyMode mode, std::vector<ProcessRule> rules);
    /// For a request of the thread `tid`, under the rules in force when it returns.
    AccessDecision decide(pid_t tid);

    PolicyMode mode() const;

private:
    AccessDecision judge(const std::string& image_path) const;

    ImageReader image_;
    mutable std::mutex mutex_;
    PolicyMode mode_ = PolicyMode::Off;
    std::vector<ProcessRule> rules_;
    std::unordered_map<std::string, AccessDecision> verdicts_;
};

}  // namespace tavik::folder_lock
