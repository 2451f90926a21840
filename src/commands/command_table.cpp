/*
 * Takes a page's call through a gate, a lookup and a hand-over to the command's task pool, then
 * sends back one answer. The reply to a known command waits in `owed_` from before the task is
 * spawned until the task, a refused spawn or `cut_off` takes it under the mutex; whoever takes it
 * first sends it. `commands_` is read without a lock, so registration must be over before calls
 * begin, and the table must outlive the tasks, which point into it.
 */
#include "commands/command_table.h"

#include <stdexcept>

#include "base/freed_memory.h"
#include "base/log.h"

namespace tavik {
namespace {

constexpr Logger logger{"tavik_lib::commands"};

Answer refusal(const Failure& failure) {
    return tl::unexpected(command_error(failure.value()));
}

/// Values in an answer, at its top, from which it counts as large.
constexpr size_t many_values = 10'000;

// Counts direct members only: 10,000 rows are large, while an object with one member that holds
// those rows is not.
bool holds_many(const Answer& answer) {
    return answer && (answer->is_array() || answer->is_object()) && answer->size() >= many_values;
}

}  // namespace

Json command_error(const AppError& error) {
    return {{"code", error.code()}, {"message", error.message()}};
}

void detail::Arguments::decode(bool optional, ErasedReader reader, void* target) {
    // The first failure stays, and later parameters are neither read nor matched with a key.
    if (failure_) return;
    // `add` made the numbers of keys and JSON parameters equal, so the index stays in range.
    const auto& key = keys_[next_++];
    std::string problem;
    if (has_member(call_.args, key)) {
        if (auto read = reader(member(call_.args, key), target); !read) problem = std::move(read.error().text);
    } else if (!optional) {
        problem = fmt::format("command {} missing required key {}", call_.command, key);
    }
    if (!problem.empty()) failure_ = fmt::format("invalid args `{}` for command `{}`: {}", key, call_.command, problem);
}

void CommandTable::add(std::string name, std::vector<std::string> keys, TaskPool& runner, detail::Handler handler) {
    if (keys.size() != handler.needs.size()) throw std::logic_error(name + ": keys and parameters differ in number");
    // `emplace` would silently keep the first command of that name.
    if (commands_.contains(name)) throw std::logic_error(name + ": registered twice");
    commands_.emplace(std::move(name), Command{std::move(keys), &runner, std::move(handler)});
}

void CommandTable::invoke(Invocation call, Reply reply) const {
    if (const auto admitted = gate_ ? gate_(call) : Status(); !admitted) return reply(refusal(fail(admitted.error())));

    const auto found = commands_.find(call.command);
    if (found == commands_.end()) return reply(tl::unexpected(Json(fmt::format("Command {} not found", call.command))));

    const auto& command = found->second;
    // Entered before the spawn, since the task may run and pay at once.
    const auto owed = owe(call.command, std::move(reply));
    const bool accepted = command.runner->spawn([this, &command, call = std::move(call), owed](std::stop_token stop) {
        auto answer = run(command, call, std::move(stop));
        // Measured before the answer is moved away.
        const bool large = holds_many(answer);
        pay(owed, std::move(answer));
        // A large answer was built and freed in small pieces on this thread, whose part of the allocator keeps them
        // for itself unless asked: the program gives them back once the answer has gone.
        if (large) give_back_freed_memory();
    });
    if (!accepted) pay(owed, refusal(cancelled()));
}

CommandTable::OwedList::iterator CommandTable::owe(std::string command, Reply reply) const {
    const std::lock_guard lock(owed_mutex_);
    return owed_.insert(owed_.end(), std::make_shared<Owed>(Owed{std::move(command), std::move(reply)}));
}

void CommandTable::pay(OwedList::iterator owed, Answer answer) const {
    // Declared outside the lock's scope so that the reply runs unlocked: a reply that invokes
    // another command would otherwise lock the mutex twice.
    std::shared_ptr<Owed> taken;
    {
        const std::lock_guard lock(owed_mutex_);
        taken = std::move(*owed);
        owed_.erase(owed);
    }
    // Empty once `cut_off` answered it.
    if (taken) taken->reply(std::move(answer));
}

std::vector<std::string> CommandTable::cut_off() const {
    OwedList left;
    {
        const std::lock_guard lock(owed_mutex_);
        // Each entry stays in the list, empty, until its own command comes to pay it.
        for (auto& owed : owed_) {
            // The moved-from pointer is null, which tells `pay` to send nothing. Erasing the entry
            // would leave the running task with a dangling iterator.
            if (owed) left.push_back(std::move(owed));
        }
    }
    std::vector<std::string> names;
    for (const auto& owed : left) {
        names.push_back(owed->command);
        owed->reply(refusal(cancelled()));
    }
    return names;
}

Answer CommandTable::run(const Command& command, const Invocation& call, std::stop_token stop) {
    try {
        detail::Arguments arguments(call, command.keys, std::move(stop));
        return command.handler.run(arguments);
    } catch (const std::exception& error) {
        logger.error("Command `{}` 异常结束: {}", call.command, error.what());
        // An exception becomes the command's own failure object, so the caller still gets a reply.
        return refusal(custom_error("{}", error.what()));
    }
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> names;
    for (const auto& entry : commands_) names.push_back(entry.first);
    return names;
}

std::vector<CommandSignature> CommandTable::signatures() const {
    std::vector<CommandSignature> signatures;
    for (const auto& [name, command] : commands_) {
        auto& signature = signatures.emplace_back(CommandSignature{.name = name});
        for (size_t i = 0; i < command.keys.size(); ++i) {
            signature.keys.push_back({.name = command.keys[i], .need = command.handler.needs[i]});
        }
    }
    return signatures;
}

}  // namespace tavik
