/*
 * Starts tavik-driver in an isolated home and exchanges lines of JSON with it over its standard
 * streams. One thread reads its output into a numbered list of untaken messages, another echoes
 * and keeps its log, and both wake waiting callers through one condition variable. A request is
 * written with a fresh id and then waits for the message that carries that id; events and window
 * changes are picked from the same list by other conditions. A message that one wait has taken is
 * gone for later ones.
 */
#include "support/driver.h"

#include <iostream>

#include "support/patience.h"

namespace tavik::test {
namespace {

const auto waiting = patient(60s);

ChildProcess start_driver(const TempHome& home, std::vector<std::string> options, const EnvironmentPairs& environment) {
    ProcessSpec spec{.program = program_path("tavik-driver"),
                     .args = std::move(options),
                     .inherit_env = false,
                     .env = isolated_environment(home)};
    spec.env.insert(spec.env.end(), environment.begin(), environment.end());
    return must(ChildProcess::start(spec, {.err = Stdio::Pipe}));
}

}  // namespace

EnvironmentPairs isolated_environment(const TempHome& home) {
    // What a program leaves in its temporary folder goes with the home, a kill's leavings included.
    const auto temporary = home / "tmp";
    fs::create_directories(temporary);
    EnvironmentPairs environment{{"HOME", home.path()},
                                 {"PATH", environment_variable("PATH").value_or("/usr/bin:/bin")},
                                 {"LANG", "C.UTF-8"},
                                 {"TMPDIR", temporary.string()}};
    std::ranges::copy(sanitizer_environment(), std::back_inserter(environment));
    return environment;
}

Driver::Driver(const TempHome& home, std::vector<std::string> options, const EnvironmentPairs& environment)
    : child_(start_driver(home, std::move(options), environment)),
      listener_([this] { listen(); }),
      log_listener_([this] { listen_to_logs(); }) {
    try {
        await([](const Json& message) { return has_member(message, "ready"); });
    } catch (...) {
        // The destructor does not run when the constructor throws, yet the two listener threads
        // are still joined. Killing the program ends the output they read, so that the joins can
        // finish.
        kill();
        throw;
    }
}

Driver::~Driver() {
    quit();
}

int Driver::quit() {
    {
        // The listener may be answering a prompt on the same pipe.
        const std::lock_guard lock(writing_);
        child_.close_input();
    }
    const auto status = child_.wait(waiting);
    if (!status) kill();
    // Without a status within the bound the program is killed, and -1 stands for its exit code.
    return status ? status->shell_code() : -1;
}

void Driver::listen() {
    while (const auto line = child_.output().read_line().value_or(std::nullopt)) {
        // A line that is not JSON is kept whole as a JSON string.
        auto message = parse_json(*line).value_or(Json(*line));
        // Done before `mutex_` is taken, so a slow write holds up no waiting caller. Whoever then
        // sees the prompt open knows that its approval has been sent.
        approve_if_prompt(message);
        std::lock_guard lock(mutex_);
        transcript_.push_back(*line);
        untaken_.emplace_back(++arrivals_, std::move(message));
        arrived_.notify_all();
    }
    std::lock_guard lock(mutex_);
    // Lets the waits in `await` fail at once instead of running out their time.
    ended_ = true;
    arrived_.notify_all();
}

// Passed on, so that a failing test still shows what the program said.
void Driver::listen_to_logs() {
    while (const auto line = child_.errors().read_line().value_or(std::nullopt)) {
        std::cerr << *line << '\n';
        std::lock_guard lock(mutex_);
        transcript_.push_back(*line);
        logs_ += *line + '\n';
        arrived_.notify_all();
    }
}

// Runs on the listener thread, so it must not wait for the answer, which that same thread would
// have to read. A window labelled "approval-7" is answered from that window with the request id
// "7".
void Driver::approve_if_prompt(const Json& message) const {
    constexpr std::string_view prefix = "approval-";
    const auto label = string_at(message, "opened");
    if (!approving_ || !label || !label->starts_with(prefix)) return;
    send_line(dump_json({{"id", ++last_id_},
                         {"invoke", "vault_approval_resolve"},
                         {"args", {{"requestId", label->substr(prefix.size())}, {"decision", "approve"}}},
                         {"window", *label}}));
}

std::vector<std::string> Driver::transcript() const {
    std::lock_guard lock(mutex_);
    return transcript_;
}

std::string Driver::logs() const {
    std::lock_guard lock(mutex_);
    return logs_;
}

// Searches the whole log again at each wake. The end of the output does not cut this wait short,
// since the log is read by a thread of its own.
void Driver::await_log(std::string_view text) const {
    std::unique_lock lock(mutex_);
    if (arrived_.wait_for(lock, waiting, [&] { return logs_.find(text) != std::string::npos; })) return;
    throw std::runtime_error(fmt::format("the driver did not log {} in time", text));
}

void Driver::send_line(std::string_view line) const {
    std::lock_guard lock(writing_);
    must(child_.write(fmt::format("{}\n", line)));
}

// Approvals draw from the same counter, so no two ids are alike. An answer that comes before the
// wait begins stays in the list until it is looked for.
Answer Driver::request(Json message) const {
    const int id = ++last_id_;
    message["id"] = id;
    send_line(dump_json(message));
    const auto answer = await([id](const Json& candidate) { return int_at(candidate, "id") == id; });
    // An answer without "ok" counts as an error too.
    if (bool_at(answer, "ok") != true) return tl::unexpected(member(answer, "error"));
    return member(answer, "value");
}

Answer Driver::deliver(Invocation call) const {
    return request({{"invoke", call.command}, {"args", call.args}, {"window", call.window}});
}

// `wanted` runs with `mutex_` held, so it must not call a method that takes that lock.
Json Driver::await(const std::function<bool(const Json&)>& wanted) const {
    std::unique_lock lock(mutex_);
    auto found = untaken_.end();
    uint64_t seen = 0;
    arrived_.wait_for(lock, waiting, [&] {
        // Only what arrived since the last look: a long stream of events would otherwise be read again and again.
        auto next = untaken_.end();
        while (next != untaken_.begin() && std::prev(next)->first > seen) --next;
        found = std::find_if(next, untaken_.end(), [&](const auto& entry) { return wanted(entry.second); });
        if (!untaken_.empty()) seen = untaken_.back().first;
        return found != untaken_.end() || ended_;
    });
    // A match wins over the end: a message that came before the program ended is still returned.
    if (found == untaken_.end())
        throw std::runtime_error(ended_ ? "the driver ended" : "the driver did not say it in time");
    auto message = std::move(found->second);
    untaken_.erase(found);
    return message;
}

bool Driver::await_output_end(Duration patience) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, patience, [this] { return ended_; });
}

Json Driver::await_event(std::string_view name) const {
    return member(await([&](const Json& message) { return string_at(message, "event") == name; }), "payload");
}

std::string Driver::await_opened(std::string_view label_prefix) const {
    return await_window("opened", label_prefix);
}

std::string Driver::await_closed(std::string_view label_prefix) const {
    return await_window("closed", label_prefix);
}

std::string Driver::await_window(std::string_view change, std::string_view label_prefix) const {
    const auto is_wanted = [&](const Json& message) {
        const auto label = string_at(message, change);
        return label && label->starts_with(label_prefix);
    };
    return *string_at(await(is_wanted), change);
}

Json Driver::add_credential(std::string_view name, std::string_view kind, std::string_view value, Json more) const {
    // The three arguments replace members of the same names in `more`.
    more.update({{"name", name}, {"kind", kind}, {"value", value}});
    return call("vault_create_credential", {{"input", more}});
}

}  // namespace tavik::test
