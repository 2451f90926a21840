#pragma once

#include <condition_variable>
#include <memory>

#include "base/scheduler.h"
#include "gate/approval/exemptions.h"
#include "gate/approval/question.h"

namespace tavik::gate {

/// Holds calls until the user decides. Each waits on its own thread and delays no other.
class ApprovalGate {
public:
    ApprovalGate(Exemptions& exemptions, Presenter& presenter, const Events& events, Scheduler& scheduler,
                 const Clock& clock)
        : exemptions_(exemptions), presenter_(presenter), events_(events), scheduler_(scheduler), clock_(clock) {}

    /// True if an exemption or the user allows the call; false if it is denied, times out or `stop` fires before the
    /// user decides.
    bool request_approval(const Question& question, std::stop_token stop);

    Result<ApprovalRequest> get_pending(const std::string& request_id) const;
    size_t pending_count() const;
    Status resolve(const std::string& request_id, const ApprovalDecision& decision);
    /// Returns how many requests belonged to the batch.
    size_t resolve_batch(const std::string& batch_id, const ApprovalDecision& decision);
    /// Brings one pending request's window forward; false if there is none to show.
    bool focus_pending();

private:
    struct Pending {
        const ApprovalRequest request;
        std::optional<ApprovalDecision> decision;
        bool timed_out = false;
    };

    bool is_exempt(const Question& question);
    std::optional<ApprovalDecision> ask(const Question& question, std::stop_token stop);
    void show(const ApprovalRequest& request, const Action& action, bool foreground);
    Status open_window(const std::string& request_id, bool batch);
    void wait(const Pending& pending, std::stop_token stop);
    /// Whoever takes a request out of the pending set first has settled it.
    bool settle(const std::string& request_id, const std::optional<ApprovalDecision>& decision);
    void announce_count();

    bool apply(const ApprovalDecision& decision, const Question& question);
    void exempt_for_session(const Question& question);
    void exempt_for_window(const Question& question, const TimeWindow& window);

    Exemptions& exemptions_;
    Presenter& presenter_;
    const Events& events_;
    Scheduler& scheduler_;
    const Clock& clock_;

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::map<std::string, std::shared_ptr<Pending>> pending_;
    /// Keeps announcements in order, so that the last one tells the true count.
    std::mutex announcing_;
};

}  // namespace tavik::gate
