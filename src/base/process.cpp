/*
 * Runs child processes, reads their pipes and gathers facts about processes from /proc. A child's
 * exit makes `exit_notice_` readable; `kill` then reaps it, stores `status_` and resets
 * `exit_notice_`, after which no signal goes to `pid_` any more. `communicate` writes input,
 * drains both outputs and watches for the exit in one loop, so a child that fills one pipe isn't
 * left waiting while another is served.
 */
#include "base/process.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>

#include "base/polling.h"
#include "base/text.h"

namespace tavik {
namespace {

using Kind = ProcessError::Kind;

tl::unexpected<ProcessError> process_error(Kind kind, std::string text) {
    return tl::unexpected(ProcessError{kind, std::move(text)});
}

// The caller's poller carries one deadline over all rounds. On a stop or timeout the bytes already
// buffered stay in the reader for the next call.
Status wait_for_more(PipeReader& reader, Poller& poller) {
    const auto outcome = TRY(poller.wait(reader.descriptor(), POLLIN));
    if (outcome == Poller::Outcome::Stopped) return cancelled();
    if (outcome == Poller::Outcome::TimedOut) return os_error(ETIMEDOUT);
    return reader.take_in();
}

bool is_readable(int descriptor) {
    pollfd watched{.fd = descriptor, .events = POLLIN};
    return poll(&watched, 1, 0) > 0;
}

}  // namespace

ProcessError::operator AppError() const {
    return kind == Kind::Stopped ? cancelled().value() : AppError{ErrorKind::ExecutorFailed, text};
}

Status PipeReader::take_in(size_t limit) {
    if (!pipe_) return {};
    // One read of all that the pipe holds: a writer that never pauses can't keep us here.
    int waiting = 0;
    ioctl(pipe_.get(), FIONREAD, &waiting);
    // At least one byte, as a read of none would return 0 and pass for the end of the pipe.
    std::string chunk(std::max(waiting, 1), '\0');
    const auto count = read(pipe_.get(), chunk.data(), chunk.size());
    if (count < 0 && errno != EAGAIN && errno != EINTR) return os_error(errno);
    if (count == 0) pipe_ = {};
    if (count > 0) buffer_.append(chunk, 0, count);
    // The newest bytes are kept: with a limit of 10, a buffer of 14 loses its first 4, and
    // `dropped_` grows by 4.
    if (buffer_.size() > limit) {
        dropped_ += buffer_.size() - limit;
        buffer_.erase(0, buffer_.size() - limit);
    }
    return {};
}

Result<std::optional<std::string>> PipeReader::read_line(std::optional<Duration> timeout, std::stop_token stop) {
    Poller poller(timeout, std::move(stop));
    size_t end = buffer_.find('\n');
    while (end == std::string::npos && pipe_) {
        // What came before this point is known to hold no newline, so a long line isn't scanned
        // anew each round.
        const size_t searched = buffer_.size();
        TRY(wait_for_more(*this, poller));
        end = buffer_.find('\n', searched);
    }
    // Nothing means the end; an empty line still has its newline in the buffer and gives an empty
    // string. A last line without a newline is given as it is.
    if (buffer_.empty()) return std::nullopt;
    if (end == std::string::npos) return release();
    auto line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    return line;
}

Result<std::string> PipeReader::read_to_end(std::optional<Duration> timeout, std::stop_token stop) {
    Poller poller(timeout, std::move(stop));
    while (pipe_) TRY(wait_for_more(*this, poller));
    return release();
}

Status ChildProcess::feed(std::string_view& pending) {
    const auto count = ::write(input_.get(), pending.data(), pending.size());
    // A full pipe or an interrupted call is no error: `pending` stays as it is for the next try.
    if (count < 0 && errno != EAGAIN && errno != EINTR) return os_error(errno);
    if (count > 0) pending.remove_prefix(count);
    return {};
}

Status ChildProcess::write(std::string_view bytes) {
    for (Poller poller;;) {
        TRY(feed(bytes));
        if (bytes.empty()) return {};
        TRY(poller.wait(input_.get(), POLLOUT));
    }
}

// Reaches the whole process group, so also what the child started within it.
void ChildProcess::send_signal(int signal) const {
    // Once the child is reaped, its number may be somebody else's.
    if (exit_notice_) killpg(pid_, signal);
}

std::optional<ExitStatus> ChildProcess::wait(std::optional<Duration> timeout, std::stop_token stop) {
    if (!exit_notice_) return status_;
    Poller poller(timeout, std::move(stop));
    // The outcome isn't enough: under a zero timeout the poller says TimedOut even when the child
    // has exited, so the descriptor is asked once more. For an exited child `kill` just reaps, and
    // ends what is left of its group.
    if (poller.wait(exit_notice_.get(), POLLIN) && is_readable(exit_notice_.get())) kill();
    return status_;
}

void ChildProcess::terminate(Duration grace) {
    send_signal(SIGTERM);
    wait(grace);
    kill();
}

void ChildProcess::kill() {
    if (!exit_notice_) return;
    send_signal(SIGKILL);
    // Should waitpid fail, this value stands and reads as a death by SIGKILL.
    int status = SIGKILL;
    TEMP_FAILURE_RETRY(waitpid(pid_, &status, 0));
    status_ = WIFEXITED(status) ? ExitStatus{.code = WEXITSTATUS(status)} : ExitStatus{.signal = WTERMSIG(status)};
    exit_notice_ = {};
}

// Doesn't block in waitpid on a child that is slow to die. Past the bound `status_` stays as it
// was, and later waits return at once.
void ChildProcess::kill_within(Duration bound) {
    if (!exit_notice_) return;
    send_signal(SIGKILL);
    Poller poller(bound);
    const auto outcome = poller.wait(exit_notice_.get(), POLLIN);
    if (outcome && *outcome == Poller::Outcome::Ready) return kill();
    // Reaped by whoever adopts it once this program ends.
    exit_notice_ = {};
}

ProcessResult ChildProcess::communicate(const RunOptions& options) {
    const auto give_up = [this](Kind kind, std::string text) {
        terminate();
        return process_error(kind, std::move(text));
    };
    Poller poller(options.timeout, options.stop);
    std::string_view pending = options.input;
    // The exit ends the run, not the end of the pipes, which a daemon started by the child may hold for good.
    for (;;) {
        // A failed write gives up the rest of the input but not the run, whose output is still
        // collected.
        if (!feed(pending) || pending.empty()) close_input();
        for (auto* stream : {&output_, &errors_}) {
            TRY_OR(stream->take_in(options.capture_limit), give_up(Kind::Wait, error.text));
        }
        // Checked after the reads, so that what the child wrote just before it exited is taken in
        // first.
        if (status_) break;

        // The exit notice must stay first, as `front()` is read below.
        std::vector<pollfd> watched{{exit_notice_.get(), POLLIN},
                                    {input_.get(), POLLOUT},
                                    {output_.descriptor(), POLLIN},
                                    {errors_.descriptor(), POLLIN}};
        const auto outcome = TRY_OR(poller.wait(watched), give_up(Kind::Wait, error.text));
        if (outcome == Poller::Outcome::Stopped) return give_up(Kind::Stopped, cancelled().value().text);
        if (outcome == Poller::Outcome::TimedOut) return give_up(Kind::TimedOut, os_error(ETIMEDOUT).value().text);
        if (watched.front().revents != 0) kill();
    }
    return ProcessOutput{*status_, output_.release(), errors_.release(), output_.dropped(), errors_.dropped()};
}

ProcessResult run_process(const ProcessSpec& spec, const RunOptions& options) {
    if (options.stop.stop_requested()) return process_error(Kind::Stopped, cancelled().value().text);
    const ChildStreams streams{.in = options.input.empty() ? Stdio::Null : Stdio::Pipe, .err = Stdio::Pipe};
    auto child = TRY_OR(ChildProcess::start(spec, streams), process_error(Kind::Start, error.text));
    return child.communicate(options);
}

std::optional<uint64_t> number_in_stat(std::string_view line, size_t field) {
    // The name may itself hold spaces and brackets, hence the last one: in "7 (a) b) S 1", field 4
    // is at index 4 - 3 = 1 after it, which gives 1.
    const auto close = line.rfind(')');
    // Fields 1 and 2 are the id and the name; the state (field 3) comes first after the name.
    if (close == std::string_view::npos || field < 3) return std::nullopt;
    const auto fields = split_whitespace(line.substr(close + 1));
    if (fields.size() <= field - 3) return std::nullopt;
    return parse_number<uint64_t>(fields[field - 3]);
}

std::optional<uint64_t> start_time_in_stat(std::string_view line) {
    return number_in_stat(line, 22);
}

std::optional<uint64_t> number_in_proc_table(std::string_view table, std::string_view name) {
    for (const auto line : split_lines(table)) {
        const auto rest = strip_prefix(line, name);
        // The colon keeps Pss from matching Pss_Anon. From "VmRSS:  1234 kB" the value is "1234
        // kB", of which 1234 is parsed.
        if (!rest || !rest->starts_with(':')) continue;
        const auto value = trim(rest->substr(1));
        return parse_number<uint64_t>(value.substr(0, value.find(' ')));
    }
    return std::nullopt;
}

std::vector<uint32_t> running_process_ids() {
    std::vector<uint32_t> ids;
    for (const auto& entry : list_folder("/proc").value_or(std::vector<fs::path>())) {
        if (const auto pid = parse_number<uint32_t>(entry.filename().native())) ids.push_back(*pid);
    }
    return ids;
}

std::optional<std::string> process_name(uint32_t pid) {
    auto text = read_file(fmt::format("/proc/{}/comm", pid));
    if (!text) return std::nullopt;
    return std::string(strip_end(*text, "\n"));
}

std::set<ProcessId> collect_process_tree(const std::map<ProcessId, std::vector<ProcessId>>& children, ProcessId root) {
    std::set<ProcessId> found;
    std::vector<ProcessId> stack{root};
    while (!stack.empty()) {
        const auto process = stack.back();
        stack.pop_back();
        // Each process is entered once, so the walk ends even if the map, read from /proc at
        // different moments, holds a loop.
        if (!found.insert(process).second) continue;
        if (auto listed = children.find(process); listed != children.end()) {
            stack.insert(stack.end(), listed->second.rbegin(), listed->second.rend());
        }
    }
    return found;
}

std::map<ProcessId, std::vector<ProcessId>> read_process_children() {
    std::map<ProcessId, std::vector<ProcessId>> children;
    for (const auto process : running_process_ids()) {
        const auto stat = read_text_file(fmt::format("/proc/{}/stat", process));
        constexpr size_t parent_field = 4;
        if (auto parent = stat ? number_in_stat(*stat, parent_field) : std::nullopt) {
            children[static_cast<ProcessId>(*parent)].push_back(process);
        }
    }
    return children;
}

std::optional<uint64_t> process_memory(ProcessId process) {
    const auto kilobytes = [&](const std::string& file, std::string_view field) -> std::optional<uint64_t> {
        const auto table = read_text_file(fmt::format("/proc/{}/{}", process, file));
        auto value = table ? number_in_proc_table(*table, field) : std::nullopt;
        constexpr uint64_t kibibyte = 1024;
        return value ? std::optional(*value * kibibyte) : std::nullopt;
    };
    // Pss splits shared pages among the processes that map them, so the sum in `family_memory`
    // doesn't count them over and over; VmRSS counts them in full.
    if (auto shared = kilobytes("smaps_rollup", "Pss")) return shared;
    return kilobytes("status", "VmRSS");
}

uint64_t family_memory(ProcessId root) {
    uint64_t bytes = 0;
    for (const auto process : collect_process_tree(read_process_children(), root)) {
        // A process that ended since the listing, or can't be read, adds nothing.
        bytes += process_memory(process).value_or(0);
    }
    return bytes;
}

}  // namespace tavik
