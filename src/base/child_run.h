#pragma once

#include <functional>
#include <memory>

#include "base/process.h"

namespace tavik {

/// How a child run ended, and the beginning of what it said on standard error.
struct ChildOutcome {
    ExitStatus status;
    std::string said;
};

/// A child whose standard error a thread of ours drains while the caller streams through its other ends. However the
/// run ends, an early return included, the child is ended and its ends closed before that thread is joined: a child
/// blocked on a full pipe, or waiting for input that never comes, can't keep us waiting.
class ChildRun {
public:
    struct Options {
        Stdio in = Stdio::Null;
        Stdio out = Stdio::Null;
        /// Each line of standard error without its "\n", on the draining thread; a line is cut at `line_limit`.
        std::function<void(std::string_view line)> on_line;
        size_t said_limit = 64 << 10;  ///< What is kept of standard error, from its beginning.
        size_t line_limit = 64 << 10;
        Duration grace = 500ms;  ///< Between asking the child to end and killing it.
    };

    static Result<ChildRun> start(const ProcessSpec& spec, Options options);

    ChildRun(ChildRun&&) noexcept;
    ChildRun& operator=(ChildRun&&) = delete;
    ~ChildRun();

    pid_t pid() const;
    /// Waits while the child does not read.
    Status write(std::string_view bytes);
    void close_input();
    /// Negative once closed, or when standard output was not piped.
    int output_descriptor() const;

    /// Nothing while it runs when the time is up or the token fires.
    std::optional<ExitStatus> wait(std::optional<Duration> timeout = {}, std::stop_token stop = {});
    /// Closes its input and waits for its end. When the token fires first, the child is ended and that is the failure.
    Result<ChildOutcome> finish(std::stop_token stop = {});
    /// Closes our ends, asks the child to end, kills it after the grace, and joins the drain.
    void end();

private:
    struct State;
    explicit ChildRun(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

}  // namespace tavik
