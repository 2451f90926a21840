#include "base/child_run.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/polling.h"

namespace tavik {

struct ChildRun::State {
    State(ChildProcess started, Options given) : child(std::move(started)), options(std::move(given)) {}

    /// Splits standard error into lines until it ends or we stop; a line beyond the limit is cut and its rest dropped.
    void drain(std::stop_token stop) {
        Poller poller({}, std::move(stop));
        std::string pending;
        bool cutting = false;
        auto& errors = child.errors();
        while (errors.descriptor() >= 0) {
            const auto outcome = poller.wait(errors.descriptor(), POLLIN);
            if (!outcome || *outcome != Poller::Outcome::Ready || !errors.take_in()) break;
            pending += errors.release();
            size_t start = 0;
            for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
                if (!cutting) take_line(std::string_view(pending).substr(start, end - start));
                cutting = false;
            }
            pending.erase(0, start);
            if (pending.size() > options.line_limit) {
                if (!cutting) take_line(std::string_view(pending).substr(0, options.line_limit));
                cutting = true;
                pending.clear();
            }
        }
        if (!pending.empty() && !cutting) take_line(pending);
        const std::lock_guard lock(mutex);
        drained = true;
        ended.notify_all();
    }

    void take_line(std::string_view line) {
        if (said.size() < options.said_limit) {
            said.append(line.substr(0, options.said_limit - said.size()));
            said += '\n';
        }
        if (options.on_line) options.on_line(line);
    }

    void end() {
        child.close_input();
        child.output() = PipeReader();
        child.terminate(options.grace);
        settle();
    }

    /// Lets the drain read to the end of the pipe, which comes once the child and all it started are gone, unless
    /// something escaped that holds the pipe: then it is stopped after the grace.
    void settle() {
        if (!draining.joinable()) return;
        {
            std::unique_lock lock(mutex);
            ended.wait_for(lock, options.grace, [this] { return drained; });
        }
        draining.request_stop();
        draining.join();
    }

    ChildProcess child;
    Options options;
    std::string said;  ///< Written by the drain alone until it is joined.
    std::mutex mutex;
    std::condition_variable ended;
    bool drained = false;
    std::jthread draining;
};

Result<ChildRun> ChildRun::start(const ProcessSpec& spec, Options options) {
    auto child = TRY(ChildProcess::start(spec, {options.in, options.out, Stdio::Pipe}));
    auto state = std::make_unique<State>(std::move(child), std::move(options));
    state->draining = std::jthread([raw = state.get()](std::stop_token stop) { raw->drain(std::move(stop)); });
    return ChildRun(std::move(state));
}

ChildRun::ChildRun(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildRun::ChildRun(ChildRun&&) noexcept = default;

ChildRun::~ChildRun() {
    if (state_) state_->end();
}

pid_t ChildRun::pid() const {
    return state_->child.pid();
}

Status ChildRun::write(std::string_view bytes) {
    return state_->child.write(bytes);
}

void ChildRun::close_input() {
    state_->child.close_input();
}

int ChildRun::output_descriptor() const {
    return state_->child.output().descriptor();
}

std::optional<ExitStatus> ChildRun::wait(std::optional<Duration> timeout, std::stop_token stop) {
    return state_->child.wait(timeout, std::move(stop));
}

Result<ChildOutcome> ChildRun::finish(std::stop_token stop) {
    close_input();
    const auto status = wait({}, stop);
    if (!status) {
        end();
        return cancelled();
    }
    // The wait killed what the child left running, so the drain comes to the end of what was said.
    state_->settle();
    return ChildOutcome{*status, std::move(state_->said)};
}

void ChildRun::end() {
    state_->end();
}

}  // namespace tavik
