#pragma once

#include <condition_variable>
#include <list>
#include <thread>

#include "base/process.h"
#include "support/eventually.h"
#include "support/page_calls.h"
#include "support/places.h"

namespace tavik::test {

/// A program's whole environment in that home: none of the machine's proxies, bus, display, XDG folders or temporary
/// folder.
EnvironmentPairs isolated_environment(const TempHome& home);

/// Whether the sweep beside a start has taken every note of a staging folder out of the home's data folder, as it does
/// when each note named a folder that it removed.
inline bool notes_swept_now(const TempHome& home) {
    const auto notes = home.folders().app_data() / "staging";
    return !path_exists(notes) || names_in(notes).empty();
}
/// The same, waiting until then within the bound of `eventually`.
inline bool notes_swept(const TempHome& home) {
    return eventually([&] { return notes_swept_now(home); });
}

/// A running tavik-driver. Any thread may use it; whatever takes too long ends the test.
class Driver : public PageCalls {
public:
    /// Returns when it is ready.
    explicit Driver(const TempHome& home, std::vector<std::string> options = {},
                    const EnvironmentPairs& environment = {});
    ~Driver() override;

    /// Sends a request, to which it adds an id, and waits for the answer.
    Answer request(Json message) const;
    void send_line(std::string_view line) const;

    /// Each waits for the first such message that nobody has taken yet.
    Json await(const std::function<bool(const Json&)>& wanted) const;
    Json await_event(std::string_view name) const;
    /// These return the window's label.
    std::string await_opened(std::string_view label_prefix) const;
    std::string await_closed(std::string_view label_prefix) const;

    /// Stores a credential and returns its record; `more` adds members to the input.
    Json add_credential(std::string_view name, std::string_view kind, std::string_view value,
                        Json more = Json::object()) const;

    /// From now on every approval prompt is approved as soon as it opens, without waiting for the answer.
    void approve_every_prompt() { approving_ = true; }

    /// Every line that it has written so far, on standard output and on standard error.
    std::vector<std::string> transcript() const;
    std::string logs() const;
    /// Waits until some line of its log, from the start, holds the text.
    void await_log(std::string_view text) const;

    /// Takes the normal exit path and returns the exit code.
    int quit();
    /// Waits until it has closed its output, which it does last as it ends. False when it did not in that time.
    bool await_output_end(Duration patience) const;
    void kill() { child_.kill(); }
    pid_t pid() const { return child_.pid(); }

private:
    Answer deliver(Invocation call) const override;
    std::string await_window(std::string_view change, std::string_view label_prefix) const;
    void listen();
    void listen_to_logs();
    void approve_if_prompt(const Json& message) const;

    mutable ChildProcess child_;
    mutable std::mutex writing_;
    mutable std::atomic<int> last_id_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    /// Each with its number in the order of arrival, so that a wait looks only at what is new to it.
    mutable std::list<std::pair<uint64_t, Json>> untaken_;
    uint64_t arrivals_ = 0;
    bool ended_ = false;
    std::vector<std::string> transcript_;
    std::string logs_;
    std::atomic<bool> approving_ = false;
    std::jthread listener_;
    std::jthread log_listener_;
};

}  // namespace tavik::test
