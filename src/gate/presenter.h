#pragma once

#include <string>

#include "gate/summary/action_summary.h"

namespace tavik::gate {

/// A call, as a notice tells of it.
struct Action {
    std::string capability;
    std::string description;
    std::optional<std::string> caller;
    std::optional<ActionSummary> summary;
};

/// How the gate reaches the user. Called from any thread, with none of the gate's state locked.
class Presenter {
public:
    virtual ~Presenter() = default;

    virtual bool main_window_in_foreground() = 0;
    virtual void recall_main_window() = 0;

    /// Brings the request's window forward if it is open already.
    virtual Status open_approval_window(const std::string& request_id, bool batch) = 0;
    virtual void close_approval_window(const std::string& request_id) = 0;
    virtual void show_pending_count(size_t count) = 0;

    virtual void notify_running(const Action& action) = 0;
    virtual void notify_waiting(const Action& action) = 0;
};

}  // namespace tavik::gate
