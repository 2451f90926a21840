#pragma once

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/tasks.h"

namespace tavik {

/// One call from a page.
struct Invocation {
    std::string command;
    Json args;
    std::string window = "main";  ///< The caller's label, from native state and never from the page.
};

/// A failure is the object {code, message}, or a bare text when the call never reached a command's body.
using Answer = tl::expected<Json, Json>;
using Reply = std::function<void(Answer)>;

/// A body that takes this parameter learns which window called.
struct CallingWindow {
    std::string label;
};

Json command_error(const AppError& error);

/// What a page must send under one argument key.
enum class KeyNeed {
    Value,     ///< present and not null
    AnyValue,  ///< present, null included
    Optional,  ///< absent or null means none
};
TAVIK_ENUM(KeyNeed, "value", "any", "optional")

struct CommandKey {
    std::string name;
    KeyNeed need;
};
TAVIK_RECORD(CommandKey, name, need)

/// A command as pages see it: its name and its argument keys, in order.
struct CommandSignature {
    std::string name;
    std::vector<CommandKey> keys;
};
TAVIK_RECORD(CommandSignature, name, keys)

namespace detail {

/// Hands a body's parameters out in order, and remembers the first that could not be decoded.
class Arguments {
public:
    Arguments(const Invocation& call, const std::vector<std::string>& keys, std::stop_token stop)
        : call_(call), keys_(keys), stop_(std::move(stop)) {}

    void fill(CallingWindow& window) { window.label = call_.window; }
    void fill(std::stop_token& stop) { stop = stop_; }
    template <class T>
    void fill(T& target) {
        decode(is_optional<T>, read_erased<T>, &target);
    }

    const std::optional<std::string>& failure() const { return failure_; }

private:
    void decode(bool optional, ErasedReader reader, void* target);

    const Invocation& call_;
    const std::vector<std::string>& keys_;
    std::stop_token stop_;
    size_t next_ = 0;
    std::optional<std::string> failure_;
};

template <class T>
inline constexpr bool comes_from_json = !std::same_as<T, CallingWindow> && !std::same_as<T, std::stop_token>;

template <class T>
Answer to_answer(const T& value) {
    return to_json(value);
}

template <class T>
Answer to_answer(const Result<T>& result) {
    if (!result) return tl::unexpected(command_error(result.error()));
    if constexpr (std::is_void_v<T>) {
        return Json();
    } else {
        return to_json(*result);
    }
}

/// A body's own answer is handed on, not copied: it may name every row of a table.
inline Answer to_answer(Result<Json>&& result) {
    if (!result) return tl::unexpected(command_error(result.error()));
    return std::move(*result);
}

template <class T>
constexpr KeyNeed need_of() {
    if constexpr (is_optional<T>) return KeyNeed::Optional;
    if constexpr (std::same_as<T, Json>) return KeyNeed::AnyValue;
    return KeyNeed::Value;
}

struct Handler {
    /// One for each JSON parameter, in order.
    std::vector<KeyNeed> needs;
    std::function<Answer(Arguments&)> run;
};

template <class Body, class Output, class... Parameters>
Handler make_handler(Body body, Output (Body::*)(Parameters...) const) {
    auto run = [body = std::move(body)](Arguments& arguments) -> Answer {
        std::tuple<std::decay_t<Parameters>...> values;
        std::apply([&](auto&... value) { (arguments.fill(value), ...); }, values);
        if (arguments.failure()) return tl::unexpected(Json(*arguments.failure()));
        if constexpr (std::is_void_v<Output>) {
            std::apply(body, std::move(values));
            return Json();
        } else {
            return to_answer(std::apply(body, std::move(values)));
        }
    };
    std::vector<KeyNeed> needs;
    (
        [&] {
            if constexpr (comes_from_json<std::decay_t<Parameters>>)
                needs.push_back(need_of<std::decay_t<Parameters>>());
        }(),
        ...);
    return {std::move(needs), std::move(run)};
}

}  // namespace detail

/// Runs an asynchronous command's work, and words a failure that ends it by an exception as the command's own.
template <class Work>
auto as_task(std::string_view failure_prefix, Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const std::exception& error) {
        return custom_error("{}{}", failure_prefix, error.what());
    }
}

/// The commands that pages can call. Decoding, the lock gate and the mapping of errors happen here, once.
///
/// A body is a lambda. `keys` names its JSON parameters in order; it may also take a `CallingWindow` and a
/// `std::stop_token`, anywhere. It returns nothing, a value, or a `Result` of one.
/// Register everything before the first call.
class CommandTable {
public:
    using Gate = std::function<Status(const Invocation&)>;

    /// `serial` runs the synchronous commands and must have one thread.
    CommandTable(TaskPool& serial, TaskPool& pool) : serial_(serial), pool_(pool) {}

    /// Short, local work; such commands run one after the other, in the order in which they were called.
    template <class Body>
    void sync(std::string name, std::vector<std::string> keys, Body body) {
        add(std::move(name), std::move(keys), serial_, detail::make_handler(std::move(body), &Body::operator()));
    }

    /// Work that may wait.
    template <class Body>
    void async(std::string name, std::vector<std::string> keys, Body body) {
        add(std::move(name), std::move(keys), pool_, detail::make_handler(std::move(body), &Body::operator()));
    }

    /// Asked first about every call, known or not, on the calling thread.
    void set_gate(Gate gate) { gate_ = std::move(gate); }

    /// Never waits. `reply` is called exactly once, on any thread.
    void invoke(Invocation call, Reply reply) const;

    /// Answers every command still running as cancelled, as the exit does once it waits no longer; what such a
    /// command answers itself later is dropped. Their names.
    std::vector<std::string> cut_off() const;

    std::vector<std::string> names() const;
    /// In the order of their names.
    std::vector<CommandSignature> signatures() const;

private:
    struct Command {
        std::vector<std::string> keys;
        TaskPool* runner;
        detail::Handler handler;
    };

    /// A command's reply, until it is sent, by the command or by `cut_off`.
    struct Owed {
        std::string command;
        Reply reply;
    };
    using OwedList = std::list<std::shared_ptr<Owed>>;

    void add(std::string name, std::vector<std::string> keys, TaskPool& runner, detail::Handler handler);
    static Answer run(const Command& command, const Invocation& call, std::stop_token stop);
    OwedList::iterator owe(std::string command, Reply reply) const;
    /// Sends the answer unless it was sent.
    void pay(OwedList::iterator owed, Answer answer) const;

    TaskPool& serial_;
    TaskPool& pool_;
    Gate gate_;
    std::map<std::string, Command> commands_;
    mutable std::mutex owed_mutex_;
    mutable OwedList owed_;
};

}  // namespace tavik
