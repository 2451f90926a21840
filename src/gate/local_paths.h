#pragma once

#include <atomic>
#include <stop_token>

#include "base/clock.h"
#include "base/user_folders.h"
#include "crypto/secret.h"

// The rules that a path from an agent passes before a tool touches it. Messages quote the path as it was `given`.
namespace tavik::gate {

/// Trimmed, with "." and ".." resolved by their names alone.
Result<fs::path> require_absolute_path(std::string_view given);

/// A path that the guard let through. Only `LocalPaths` makes one, so a tool that would act on a path the guard never
/// saw does not compile.
class GuardedPath {
public:
    const fs::path& path() const { return path_; }
    const std::string& native() const { return path_.native(); }

private:
    friend class LocalPaths;
    explicit GuardedPath(fs::path path) : path_(std::move(path)) {}

    fs::path path_;
};

/// A file that the guard let through, held open since it was checked: a tool acts on this file, whatever its path
/// names by the time the person has answered. Copies share the one descriptor.
class HeldFile {
public:
    const fs::path& path() const { return path_.path(); }
    const std::string& native() const { return path_.native(); }
    const UniqueFd& file() const { return *file_; }

private:
    friend class LocalPaths;
    HeldFile(GuardedPath path, std::shared_ptr<const UniqueFd> file) : path_(std::move(path)), file_(std::move(file)) {}

    GuardedPath path_;
    std::shared_ptr<const UniqueFd> file_;
};

/// The user's own key folders (~/.ssh, ~/.gnupg, ~/.aws): a key tool imports from them and writes a key back into
/// them, but a tool that encrypts a file in place or packs it for someone else must not reach them.
enum class KeyFolders { Reachable, Protected };

class LocalPaths {
public:
    /// A file system that takes longer than `unanswered_after` over one path of a hand-over counts as gone.
    explicit LocalPaths(const UserFolders& folders, Duration unanswered_after = std::chrono::seconds(10));

    /// The path unchanged, unless it is one of the system's own places, keyrings, autostart or Tavik's data, also
    /// when links lead there. The path need not exist.
    Result<GuardedPath> guard(const fs::path& path, std::string_view given,
                              KeyFolders keys = KeyFolders::Reachable) const;
    /// The same for a path whose links are resolved already, as each of the many paths of one call is.
    Result<GuardedPath> guard_resolved(const fs::path& real, std::string_view given,
                                       KeyFolders keys = KeyFolders::Reachable) const;

    /// The path to act on, absolute and with the links in its folders resolved, unless it is protected.
    Result<GuardedPath> resolve_unprotected(std::string_view given, KeyFolders keys = KeyFolders::Reachable) const;

    /// The files that a tool will encrypt in place or hand to someone else, each absolute and resolved to the regular
    /// file that its links lead to, outside the protected places and the user's key folders, and opened there without
    /// following a link: the path shown is the one the kernel gives for that open file. A file with several names is
    /// refused, since the others are nowhere shown. A protected path is refused at once; every path that is no
    /// existing regular file is named in one refusal. A path where the file system doesn't answer (a network share
    /// that went) is refused once it has not answered for a while, and the wait ends when `stop` fires; the resolving
    /// goes on, on a thread of its own, until the kernel lets it go.
    Result<std::vector<HeldFile>> hold_files_to_hand_over(const std::vector<std::string>& given,
                                                          std::stop_token stop) const;

    /// Whether every thread of a hand-over has done looking at its paths within that time. One that a file system
    /// which doesn't answer holds in the kernel keeps the process until the kernel lets it go.
    static bool looks_end_within(Duration patience);

    /// A key file: regular, no link, and at most 64 KiB.
    Result<Secret> read_import_file(std::string_view given) const;

private:
    struct Place {
        fs::path path;
        std::string_view reason;
    };

    struct Resolving;

    std::optional<std::string_view> protected_path_reason(const fs::path& path, KeyFolders keys) const;
    /// The hand-over's checks, which may wait for ever on a file system; `at` follows the entry under way.
    Result<std::vector<HeldFile>> hold_now(const std::vector<std::string>& given, std::atomic<size_t>& at) const;

    std::vector<Place> places_;
    std::vector<Place> key_places_;
    Duration unanswered_after_;
};

}  // namespace tavik::gate
