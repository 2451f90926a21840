#pragma once

#include <future>

#include "commands/command_table.h"
#include "support/results.h"

namespace tavik::test {

/// A command table that a test calls as a page would.
class CommandHarness {
public:
    Answer invoke(std::string command, Json args = Json::object(), std::string window = "main") const {
        auto answer = std::make_shared<std::promise<Answer>>();
        table.invoke({std::move(command), std::move(args), std::move(window)},
                     [answer](Answer given) { answer->set_value(std::move(given)); });
        return answer->get_future().get();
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

    ~CommandHarness() {
        serial.stop();
        pool.stop();
    }

    TaskPool serial{"test-serial", 1};
    TaskPool pool{"test-pool"};
    CommandTable table{serial, pool};
};

}  // namespace tavik::test
