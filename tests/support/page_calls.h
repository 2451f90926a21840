#pragma once

#include "commands/command_table.h"
#include "support/results.h"

namespace tavik::test {

/// Calls commands as a page would, and waits for their answers.
class PageCalls {
public:
    virtual ~PageCalls() = default;

    Answer invoke(std::string command, Json args = Json::object(), std::string window = "main") const {
        return deliver({std::move(command), std::move(args), std::move(window)});
    }

    /// The result; a failure ends the test.
    Json call(const std::string& command, Json args = Json::object(), std::string window = "main") const {
        auto answer = invoke(command, std::move(args), std::move(window));
        if (!answer) throw std::runtime_error(fmt::format("{}: {}", command, dump_json(answer.error())));
        return *answer;
    }

    /// "CODE: message", the bare text of a call that reached no body, or "(succeeded)".
    std::string failure(std::string command, Json args = Json::object(), std::string window = "main") const {
        const auto answer = invoke(std::move(command), std::move(args), std::move(window));
        if (answer) return "(succeeded)";
        if (auto text = as_string(answer.error())) return *text;
        return fmt::format("{}: {}", *string_at(answer.error(), "code"), *string_at(answer.error(), "message"));
    }

private:
    virtual Answer deliver(Invocation call) const = 0;
};

}  // namespace tavik::test
