#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "base/process.h"
#include "base/text.h"
#include "base/user_folders.h"

namespace tavik {
namespace {

constexpr std::string_view default_search_path = "/usr/local/bin:/usr/bin:/bin";

using Environment = std::map<std::string_view, std::string_view>;

std::mutex closed_first_mutex;
std::set<int> closed_first;

std::set<int> descriptors_closed_first() {
    const std::lock_guard lock(closed_first_mutex);
    return closed_first;
}

Result<Environment> environment_of(const ProcessSpec& spec) {
    Environment environment;
    for (char** entry = environ; spec.inherit_env && *entry; ++entry) {
        if (const auto pair = split_once(*entry, "=")) environment.insert(*pair);
    }
    for (const auto& name : spec.env_remove) environment.erase(name);
    for (const auto& [name, value] : spec.env) {
        if (name.empty() || contains(name, '=')) return os_error(EINVAL);
        environment[name] = value;
    }
    return environment;
}

Result<std::string> executable_of(const ProcessSpec& spec, const Environment& environment) {
    if (contains(spec.program, '/')) return spec.program;
    const auto path = environment.find("PATH");
    const auto found =
        path == environment.end() ? find_program(spec.program) : find_program(spec.program, path->second);
    if (!found) return os_error(ENOENT);
    return found->string();
}

/// A list of texts as exec wants it. It may hold secrets, so it is wiped.
class ExecList {
public:
    ~ExecList() {
        for (auto& text : texts_) explicit_bzero(text.data(), text.size());
    }

    /// A NUL would silently cut the text short.
    Status add(std::string text) {
        if (contains(texts_.emplace_back(std::move(text)), '\0')) return os_error(EINVAL);
        return {};
    }

    std::vector<char*> pointers() {
        std::vector<char*> pointers;
        for (auto& text : texts_) pointers.push_back(text.data());
        pointers.push_back(nullptr);
        return pointers;
    }

private:
    std::vector<std::string> texts_;
};

Status check(int error) {
    if (error != 0) return os_error(error);
    return {};
}

class Spawner {
public:
    Spawner() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
        sigset_t signals;
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&attributes_, &signals);
        sigfillset(&signals);
        posix_spawnattr_setsigdefault(&attributes_, &signals);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    Spawner(const Spawner&) = delete;
    Spawner& operator=(const Spawner&) = delete;
    ~Spawner() {
        posix_spawnattr_destroy(&attributes_);
        posix_spawn_file_actions_destroy(&actions_);
    }

    /// Returns our end, which never blocks, if the stream is a pipe.
    Result<UniqueFd> connect(int stream, Stdio mode) {
        if (mode == Stdio::Null)
            TRY(check(posix_spawn_file_actions_addopen(&actions_, stream, "/dev/null", O_RDWR, 0)));
        if (mode != Stdio::Pipe) return UniqueFd();
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return os_error(errno);
        UniqueFd ours(ends[0]), theirs(ends[1]);
        if (stream == STDIN_FILENO) std::swap(ours, theirs);
        if (fcntl(ours.get(), F_SETFL, O_NONBLOCK) != 0) return os_error(errno);
        TRY(check(posix_spawn_file_actions_adddup2(&actions_, theirs.get(), stream)));
        childs_ends_.push_back(std::move(theirs));
        return ours;
    }

    Result<pid_t> spawn(const ProcessSpec& spec) {
        const auto environment = TRY(environment_of(spec));
        ExecList arguments, variables;
        TRY(arguments.add(spec.program));
        for (const auto& argument : spec.args) TRY(arguments.add(argument));
        for (const auto& [name, value] : environment) TRY(variables.add(fmt::format("{}={}", name, value)));
        const auto executable = TRY(executable_of(spec, environment));

        if (spec.cwd) {
            if (contains(spec.cwd->native(), '\0')) return os_error(EINVAL);
            TRY(check(posix_spawn_file_actions_addchdir_np(&actions_, spec.cwd->c_str())));
        }
        // After the streams are in place, so a number closed and reused meanwhile is only closed a moment early.
        for (const int descriptor : descriptors_closed_first()) {
            TRY(check(posix_spawn_file_actions_addclose(&actions_, descriptor)));
        }
        TRY(check(posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1)));
        pid_t pid = -1;
        TRY(check(posix_spawn(&pid, executable.c_str(), &actions_, &attributes_, arguments.pointers().data(),
                              variables.pointers().data())));
        return pid;
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
    std::vector<UniqueFd> childs_ends_;
};

}  // namespace

void close_first_in_children(int descriptor) {
    const std::lock_guard lock(closed_first_mutex);
    closed_first.insert(descriptor);
}

void stop_closing_first_in_children(int descriptor) {
    const std::lock_guard lock(closed_first_mutex);
    closed_first.erase(descriptor);
}

std::optional<fs::path> find_program(std::string_view name, std::string_view search_path) {
    if (contains(name, '/')) return std::nullopt;
    for (const auto folder : split(search_path, ":")) {
        if (!folder.starts_with('/')) continue;
        const auto candidate = fs::path(folder) / name;
        if (is_file(candidate) && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> find_program(std::string_view name) {
    return find_program(name, environment_variable("PATH").value_or(std::string(default_search_path)));
}

Result<ChildProcess> ChildProcess::start(const ProcessSpec& spec, ChildStreams streams) {
    Spawner spawner;
    ChildProcess child;
    child.input_ = TRY(spawner.connect(STDIN_FILENO, streams.in));
    child.output_ = PipeReader(TRY(spawner.connect(STDOUT_FILENO, streams.out)));
    child.errors_ = PipeReader(TRY(spawner.connect(STDERR_FILENO, streams.err)));
    child.pid_ = TRY(spawner.spawn(spec));
    child.exit_notice_ = UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, child.pid_, 0)));
    if (!child.exit_notice_) {
        const int error = errno;
        killpg(child.pid_, SIGKILL);
        waitpid(child.pid_, nullptr, 0);
        return os_error(error);
    }
    return child;
}

}  // namespace tavik
