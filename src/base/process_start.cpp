#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/process.h"
#include "base/tasks.h"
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

/// How one of the child's three streams is set up.
struct StreamPlan {
    Stdio mode = Stdio::Inherit;
    int source = -1;  ///< The child's end of a pipe.
};

/// Everything that the child does between fork and exec, prepared beforehand: the child of a program with threads
/// may only make system calls until it execs.
struct Launch {
    const char* executable = nullptr;
    char** arguments = nullptr;
    char** variables = nullptr;
    const char* cwd = nullptr;
    StreamPlan streams[3];
    const std::vector<int>* closed_first = nullptr;
    /// The calling thread's mount namespace and working folder, where they are not the starting thread's.
    int mount_namespace = -1;
    int working_folder = -1;
    pid_t parent = -1;
    int report = -1;  ///< Where the child writes the error that kept it from exec; closed by exec.
};

[[noreturn]] void give_up(const Launch& launch, int error) {
    (void)!::write(launch.report, &error, sizeof error);
    _exit(127);
}

void connect_stream(const Launch& launch, int stream, const StreamPlan& plan) {
    if (plan.mode == Stdio::Inherit) return;
    int source = plan.source;
    if (plan.mode == Stdio::Null) {
        source = ::open("/dev/null", O_RDWR);
        if (source < 0) give_up(launch, errno);
    }
    if (source == stream) {
        // Already in place, which leaves it marked close-on-exec.
        if (::fcntl(stream, F_SETFD, 0) != 0) give_up(launch, errno);
        return;
    }
    if (::dup2(source, stream) < 0) give_up(launch, errno);
    if (plan.mode == Stdio::Null) ::close(source);
}

/// Runs in the child. A worker of ours ends with this program: the kernel kills it when the thread that started it
/// ends, which is why only a thread that lasts as long as the program starts children.
[[noreturn]] void become_child(const Launch& launch) {
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
    if (::setsid() < 0) give_up(launch, errno);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) give_up(launch, errno);
    // This program died before the line above: nobody would ever end the child.
    if (::getppid() != launch.parent) _exit(127);
    if (launch.mount_namespace >= 0) {
        if (::setns(launch.mount_namespace, CLONE_NEWNS) != 0) give_up(launch, errno);
        if (::fchdir(launch.working_folder) != 0) give_up(launch, errno);
    }
    for (int stream = 0; stream < 3; ++stream) connect_stream(launch, stream, launch.streams[stream]);
    if (launch.cwd && ::chdir(launch.cwd) != 0) give_up(launch, errno);
    // After the streams are in place, so a number closed and reused meanwhile is only closed a moment early.
    for (const int descriptor : *launch.closed_first) {
        if (descriptor != launch.report) ::close(descriptor);
    }
    const auto report = static_cast<unsigned>(launch.report);
    if (report > STDERR_FILENO + 1) ::close_range(STDERR_FILENO + 1, report - 1, 0);
    ::close_range(report + 1, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(launch.executable, launch.arguments, launch.variables);
    give_up(launch, errno);
}

/// The one thread that starts children, which lives as long as the program: the kernel ends a child when the thread
/// that started it ends, and a pool's threads end when they have been idle a while, children still running or not.
class ChildStarter {
public:
    /// The child's id, or the error of the fork.
    Result<pid_t> start(const Launch& launch) {
        const std::lock_guard one_at_a_time(calling_);
        std::unique_lock lock(mutex_);
        job_ = &launch;
        arrived_.notify_one();
        finished_.wait(lock, [this] { return job_ == nullptr; });
        if (started_ < 0) return os_error(-started_);
        return started_;
    }

    /// Whether `info` (of a thread's `ns/mnt`) is the mount namespace this thread forks in.
    bool forks_in(const struct stat& info) {
        std::unique_lock lock(mutex_);
        started_up_.wait(lock, [this] { return namespace_known_; });
        return info.st_dev == namespace_.st_dev && info.st_ino == namespace_.st_ino;
    }

    /// This process's: the child of a fork has none of its parent's threads, so it makes one of its own.
    static ChildStarter& here() {
        static std::mutex mutex;
        static ChildStarter* starter = nullptr;
        static pid_t owner = -1;
        const std::lock_guard lock(mutex);
        // Never destroyed: the thread may wait on it while the program's statics go.
        if (owner != ::getpid()) starter = new ChildStarter, owner = ::getpid();
        return *starter;
    }

private:
    ChildStarter() {
        std::thread([this] { serve(); }).detach();
    }

    void serve() {
        // Signals are for the program's other threads; the child sets its own.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        set_thread_name("tavik-children");
        std::unique_lock lock(mutex_);
        if (::stat("/proc/thread-self/ns/mnt", &namespace_) != 0) namespace_ = {};
        namespace_known_ = true;
        started_up_.notify_all();
        for (;;) {
            arrived_.wait(lock, [this] { return job_ != nullptr; });
            const pid_t pid = ::fork();
            if (pid == 0) become_child(*job_);
            started_ = pid < 0 ? -errno : pid;
            job_ = nullptr;
            finished_.notify_all();
        }
    }

    std::mutex calling_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::condition_variable finished_;
    std::condition_variable started_up_;
    bool namespace_known_ = false;
    struct stat namespace_ {};
    const Launch* job_ = nullptr;
    pid_t started_ = -1;
};

/// The error that the child wrote before it gave up, or nothing once it has run its program.
std::optional<int> failure_of_start(const UniqueFd& report) {
    int error = 0;
    for (;;) {
        const auto count = ::read(report.get(), &error, sizeof error);
        if (count < 0 && errno == EINTR) continue;
        if (count == sizeof error) return error;
        return std::nullopt;
    }
}

class Spawner {
public:
    /// Returns our end, which never blocks, if the stream is a pipe.
    Result<UniqueFd> connect(int stream, Stdio mode) {
        streams_[stream].mode = mode;
        if (mode != Stdio::Pipe) return UniqueFd();
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return os_error(errno);
        UniqueFd ours(ends[0]), theirs(ends[1]);
        if (stream == STDIN_FILENO) std::swap(ours, theirs);
        if (fcntl(ours.get(), F_SETFL, O_NONBLOCK) != 0) return os_error(errno);
        streams_[stream].source = theirs.get();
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
        if (spec.cwd && contains(spec.cwd->native(), '\0')) return os_error(EINVAL);

        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return os_error(errno);
        const UniqueFd report(ends[0]);
        UniqueFd reporting(ends[1]);
        const auto closed_first = descriptors_closed_first();
        const std::vector<int> closed(closed_first.begin(), closed_first.end());
        auto argument_pointers = arguments.pointers();
        auto variable_pointers = variables.pointers();
        const auto [mount_namespace, working_folder] = TRY(callers_own_mounts());
        Launch launch{.executable = executable.c_str(),
                      .arguments = argument_pointers.data(),
                      .variables = variable_pointers.data(),
                      .cwd = spec.cwd ? spec.cwd->c_str() : nullptr,
                      .streams = {streams_[0], streams_[1], streams_[2]},
                      .closed_first = &closed,
                      .mount_namespace = mount_namespace.get(),
                      .working_folder = working_folder.get(),
                      .parent = ::getpid(),
                      .report = reporting.get()};
        const auto pid = TRY(ChildStarter::here().start(launch));
        reporting = UniqueFd();
        childs_ends_.clear();
        if (const auto error = failure_of_start(report)) {
            TEMP_FAILURE_RETRY(waitpid(pid, nullptr, 0));
            return os_error(*error);
        }
        return pid;
    }

private:
    /// A thread can have mounts of its own (a disk mounted for it alone); its child is started in them, and in its
    /// working folder, though another thread forks it. Nothing where they are the process's.
    static Result<std::pair<UniqueFd, UniqueFd>> callers_own_mounts() {
        constexpr const char* own = "/proc/thread-self/ns/mnt";
        struct stat info {};
        if (::stat(own, &info) != 0 || ChildStarter::here().forks_in(info)) return std::pair<UniqueFd, UniqueFd>();
        UniqueFd mounts(::open(own, O_RDONLY | O_CLOEXEC));
        if (!mounts) return os_error(errno);
        UniqueFd folder(::open("/proc/thread-self/cwd", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder) return os_error(errno);
        return std::pair{std::move(mounts), std::move(folder)};
    }

    StreamPlan streams_[3];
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
