#pragma once

#include <csignal>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/files.h"

// A child leads a session of its own, so it has no terminal to prompt on, and whatever it starts is killed with it.
// It inherits no descriptors but its three streams, and no blocked or ignored signals. No shell is involved. It is a
// worker of this program's and is killed when the program ends, however it ends; a program started for the person, to
// outlive this one, is started by the desktop's own means instead.
namespace tavik {

/// Set in order: the last of two equal names wins.
using EnvironmentPairs = std::vector<std::pair<std::string, std::string>>;

struct ProcessSpec {
    std::string program;  ///< A path, or a name to look up in the child's PATH.
    std::vector<std::string> args;
    std::optional<fs::path> cwd;
    bool inherit_env = true;
    std::vector<std::string> env_remove;  ///< Applied before `env`.
    EnvironmentPairs env;
};

/// Exactly one of the two is present.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;

    bool success() const { return code == 0; }
    /// As a shell reports it: 128 plus the signal for a child that was killed.
    int shell_code() const { return code ? *code : 128 + signal.value_or(0); }
};

struct RunOptions {
    std::string input;  ///< Standard input ends after these bytes.
    std::optional<Duration> timeout;
    size_t capture_limit = 64 << 20;  ///< For each stream; beyond it the beginning is dropped.
    std::stop_token stop;
};

/// The streams hold raw bytes.
struct ProcessOutput {
    ExitStatus status;
    std::string out;
    std::string err;
    uint64_t out_dropped = 0;
    uint64_t err_dropped = 0;
};

struct ProcessError {
    enum class Kind { Start, Wait, TimedOut, Stopped };

    Kind kind;
    std::string text;

    /// Lets TRY pass the failure on where the caller has no wording of its own.
    operator AppError() const;
};

using ProcessResult = tl::expected<ProcessOutput, ProcessError>;

/// Runs a program to its end. Its exit status is for the caller to judge.
ProcessResult run_process(const ProcessSpec& spec, const RunOptions& options = {});

/// The executable of that name in a list of folders such as PATH. Relative entries are skipped: they would run
/// whatever a repository has planted in the working folder.
std::optional<fs::path> find_program(std::string_view name, std::string_view search_path);
/// The same in this program's PATH.
std::optional<fs::path> find_program(std::string_view name);

/// A descriptor that every child closes before any other, such as the connection of a file system that this
/// program serves. Closing a file of that file system waits on its server; a child that still held the connection
/// while it waits would keep the kernel from ending the wait once this program is gone.
void close_first_in_children(int descriptor);
/// Called before the descriptor is closed, so that its number is never taken for another file's.
void stop_closing_first_in_children(int descriptor);

/// The reading end of a pipe from a child.
class PipeReader {
public:
    PipeReader() = default;
    explicit PipeReader(UniqueFd pipe) : pipe_(std::move(pipe)) {}

    /// The next line without its "\n", or nothing once the pipe has ended. Fails when the time is up.
    Result<std::optional<std::string>> read_line(std::optional<Duration> timeout = {}, std::stop_token stop = {});
    Result<std::string> read_to_end(std::optional<Duration> timeout = {}, std::stop_token stop = {});

    /// Takes in what has arrived, without waiting, and keeps the last `limit` unread bytes.
    Status take_in(size_t limit = std::numeric_limits<size_t>::max());
    /// Hands out what was taken in and not yet read.
    std::string release() { return std::exchange(buffer_, {}); }
    uint64_t dropped() const { return dropped_; }
    /// For polling; negative once the pipe has ended.
    int descriptor() const { return pipe_.get(); }

private:
    UniqueFd pipe_;
    std::string buffer_;
    uint64_t dropped_ = 0;
};

enum class Stdio { Null, Pipe, Inherit };

struct ChildStreams {
    Stdio in = Stdio::Pipe;
    Stdio out = Stdio::Pipe;
    Stdio err = Stdio::Inherit;
};

/// A running program; it is killed when its handle goes. Each stream may be used by a thread of its own.
class ChildProcess {
public:
    static Result<ChildProcess> start(const ProcessSpec& spec, ChildStreams streams = {});

    ChildProcess(ChildProcess&&) noexcept = default;
    ~ChildProcess() { kill(); }

    pid_t pid() const { return pid_; }

    /// Waits while the child does not read.
    Status write(std::string_view bytes);
    void close_input() { input_ = {}; }
    PipeReader& output() { return output_; }
    PipeReader& errors() { return errors_; }

    /// Signals the child and all that it started.
    void send_signal(int signal) const;
    /// Nothing if it still runs when the time is up or the token fires. What the child leaves running is killed.
    std::optional<ExitStatus> wait(std::optional<Duration> timeout = {}, std::stop_token stop = {});
    /// Asks it to end, so that it can remove its lock files, and kills it after `grace`.
    void terminate(Duration grace = 500ms);
    void kill();
    /// Kills it, and lets it go unreaped when it hasn't ended within `bound`: a child that waits in the kernel on a
    /// file system that doesn't answer ends only once it answers, and nothing of ours waits for that.
    void kill_within(Duration bound);

    /// Feeds it and gathers both streams until it exits. It is terminated on every failure.
    ProcessResult communicate(const RunOptions& options);

private:
    ChildProcess() = default;

    Status feed(std::string_view& pending);

    pid_t pid_ = -1;
    UniqueFd exit_notice_;  ///< Open until the child has been reaped.
    std::optional<ExitStatus> status_;
    UniqueFd input_;
    PipeReader output_;
    PipeReader errors_;
};

/// A numeric field of a line of /proc/<pid>/stat, numbered from 1 as the kernel documents them, read after the command
/// name, which a program may set to anything, blanks and parentheses included.
std::optional<uint64_t> number_in_stat(std::string_view line, size_t field);
/// The start time in field 22, in clock ticks after boot.
std::optional<uint64_t> start_time_in_stat(std::string_view line);
/// The number of a "Name:  1234 kB" line of /proc/meminfo or /proc/<pid>/status, in the table's own unit.
std::optional<uint64_t> number_in_proc_table(std::string_view table, std::string_view name);
/// The processes running now, as /proc lists them.
std::vector<uint32_t> running_process_ids();
/// The first 15 bytes of its program's name, as the kernel keeps them; none once it has gone.
std::optional<std::string> process_name(uint32_t pid);

using ProcessId = uint32_t;
/// The root and every process below it, each once, whatever cycles the map has.
std::set<ProcessId> collect_process_tree(const std::map<ProcessId, std::vector<ProcessId>>& children, ProcessId root);
/// Parent to children, from one reading of /proc.
std::map<ProcessId, std::vector<ProcessId>> read_process_children();
/// What the process holds of memory, its share of what it shares counted (its proportional set), in bytes; none once
/// it has gone.
std::optional<uint64_t> process_memory(ProcessId process);
/// The proportional set of the process and every process below it, in bytes.
uint64_t family_memory(ProcessId root);

}  // namespace tavik
