/*
 * Runs page calls on a command table inside the test's own process, blocking each caller until the
 * table has answered.
 */
#pragma once

#include <future>

#include "support/page_calls.h"

namespace tavik::test {

/// A command table of the test's own.
class CommandHarness : public PageCalls {
public:
    ~CommandHarness() override {
        // Members go in reverse order, the table before the pools, so the pools stop while it
        // still exists.
        serial.stop();
        pool.stop();
    }

    TaskPool serial{"test-serial", 1};
    TaskPool pool{"test-pool"};
    CommandTable table{serial, pool};

private:
    Answer deliver(Invocation call) const override {
        auto answer = std::make_shared<std::promise<Answer>>();
        table.invoke(std::move(call), [answer](Answer given) { answer->set_value(std::move(given)); });
        return answer->get_future().get();
    }
};

}  // namespace tavik::test
