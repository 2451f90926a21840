/*
 * Holds a tool call until a person decides on it, unless an earlier decision exempts it.
 * request_approval blocks its thread in ask, while resolve or resolve_batch delivers the decision
 * from another thread, and a timer or the stop token can end the wait first. They meet in
 * pending_, guarded by mutex_: settle takes the request out, and whoever does so first determines
 * the outcome. apply then turns the decision into yes or no and may store an exemption for later
 * calls.
 */
#include "gate/approval/approval_gate.h"

#include <algorithm>

#include "base/log.h"
#include "base/random.h"
#include "gate/call_summary.h"

namespace tavik::gate {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::approval"};

constexpr uint64_t max_window_minutes = 60;
constexpr uint32_t max_window_uses = 1000;
constexpr uint32_t default_scope_uses = 200;

/// A user who isn't looking needs longer, and so does one who has a list to read.
uint64_t timeout_secs(bool foreground, bool batch) {
    if (foreground) return batch ? 120 : 20;
    return batch ? 300 : 180;
}

ApprovalRequest request_for(const Question& question, bool foreground) {
    ApprovalRequest request{.request_id = new_uuid(),
                            .capability_name = question.action.capability,
                            .capability_description = question.action.description,
                            .caller = question.action.caller,
                            .args_preview = question.args_preview,
                            .action_summary = question.action.summary,
                            .timeout_secs = timeout_secs(foreground, question.batch_items.has_value()),
                            .batch_id = question.batch_id,
                            .exemptible = question.exemptible_by_name || question.scope,
                            .batch_items = question.batch_items};
    if (question.scope) request.exempt_scope = question.scope->label;
    return request;
}

Failure no_such_request(const std::string& request_id) {
    return not_found("审批请求 {} 不存在（可能已超时，或发起调用的一方已断开）", request_id);
}

}  // namespace

bool ApprovalGate::request_approval(const Question& question, std::stop_token stop) {
    if (is_exempt(question)) return true;
    // A decision made before the stop holds: the person answered the call that was still there to answer, and the
    // call, approved, ends as its own run decides.
    const auto decision = ask(question, stop);
    // Having no decision, after a timeout or a stop, refuses the call just as a denial does.
    return decision && apply(*decision, question);
}

bool ApprovalGate::is_exempt(const Question& question) {
    const auto& name = question.action.capability;
    // The scope is tried only when the name doesn't cover the call, so a call covered by name
    // leaves the scope's exemption untouched.
    const bool exempt = (question.exemptible_by_name && exemptions_.use(name)) ||
                        (question.scope && exemptions_.use(question.scope->key));
    if (exempt)
        logger.info("能力 {} 命中放行（{}），跳过审批弹窗", name, question.scope ? question.scope->label : "按能力名");
    return exempt;
}

std::optional<ApprovalDecision> ApprovalGate::ask(const Question& question, std::stop_token stop) {
    const bool foreground = presenter_.main_window_in_foreground();
    // Shared with the timer's callback, which must find the object alive even if it runs after
    // this function has returned.
    const std::shared_ptr<Pending> pending(new Pending{request_for(question, foreground)});
    const auto& request = pending->request;
    {
        std::lock_guard lock(mutex_);
        // Entered before the window opens, because open_window takes a request missing from
        // pending_ for one already settled and closes its window.
        pending_.emplace(request.request_id, pending);
    }
    const auto timer = scheduler_.after(std::chrono::seconds(request.timeout_secs), [this, pending](std::stop_token) {
        std::lock_guard lock(mutex_);
        pending->timed_out = true;
        changed_.notify_all();
    });

    show(request, question.action, foreground);
    wait(*pending, stop);
    scheduler_.cancel(timer);
    // False means that an answer got in first, even if the timer had fired: with a 20-second
    // limit, one that arrives after the timer but before this line still counts. Whoever settled
    // it wrote the decision under mutex_, which this call has just taken, so it can be read here
    // without a lock.
    if (!settle(request.request_id, std::nullopt)) return pending->decision;

    announce_count();
    if (stop.stop_requested()) {
        logger.warn("审批等待被中断（调用方断开或取消了这次调用），已撤下审批窗: request_id={}", request.request_id);
    } else {
        logger.warn("审批超时（{}s）: capability={} request_id={}", request.timeout_secs, request.capability_name,
                    request.request_id);
    }
    return std::nullopt;
}

void ApprovalGate::show(const ApprovalRequest& request, const Action& action, bool foreground) {
    const auto opened = open_window(request.request_id, request.batch_items.has_value());
    if (!opened) {
        logger.warn("审批独立窗口创建失败，回退主窗口 Modal: {}", opened.error());
        events_.emit("vault://approval-needed", request);
    }
    announce_count();
    if (!foreground) presenter_.notify_waiting(action);
    if (!opened) presenter_.recall_main_window();
    logger.info("审批等待中: capability={} request_id={} timeout={}s（前台可见={}）", request.capability_name,
                request.request_id, request.timeout_secs, foreground);
}

Status ApprovalGate::open_window(const std::string& request_id, bool batch) {
    TRY(presenter_.open_approval_window(request_id, batch));
    // Settled while its window was being made: nobody else would close it.
    if (!get_pending(request_id)) presenter_.close_approval_window(request_id);
    return {};
}

void ApprovalGate::wait(const Pending& pending, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, std::move(stop), [&] { return pending.decision || pending.timed_out; });
}

bool ApprovalGate::settle(const std::string& request_id, const std::optional<ApprovalDecision>& decision) {
    {
        std::lock_guard lock(mutex_);
        // extract gives the entry to just one caller, so a late answer and a timeout can't both
        // settle a request. The decision is set under the same lock, so nobody finds the entry
        // gone before its outcome is written.
        const auto entry = pending_.extract(request_id);
        if (!entry) return false;
        entry.mapped()->decision = decision;
        changed_.notify_all();
    }
    presenter_.close_approval_window(request_id);
    return true;
}

void ApprovalGate::announce_count() {
    // Reading and publishing the count must be one step. Otherwise one thread could read 2,
    // another read 1 and show it, and the first then leave a stale 2 on display. Don't call this
    // with mutex_ held, since pending_count locks it.
    std::lock_guard in_order(announcing_);
    const auto count = pending_count();
    presenter_.show_pending_count(count);
    events_.emit("vault://approval-pending", count);
}

bool ApprovalGate::apply(const ApprovalDecision& decision, const Question& question) {
    const auto& name = question.action.capability;
    switch (decision.kind) {
        case ApprovalDecision::Kind::Approve:
            logger.info("用户批准: capability={}", name);
            return true;
        case ApprovalDecision::Kind::ApproveSession:
            exempt_for_session(question);
            return true;
        case ApprovalDecision::Kind::ApproveTimed:
            exempt_for_window(question, decision.window);
            return true;
        case ApprovalDecision::Kind::Deny:
            break;
    }
    logger.info("用户拒绝: capability={}", name);
    return false;
}

void ApprovalGate::exempt_for_session(const Question& question) {
    const auto& name = question.action.capability;
    // A scope alone isn't enough for a session: without exemptible_by_name only this one call goes
    // ahead. The entry is stored with neither a use count nor a deadline.
    if (question.exemptible_by_name) {
        exemptions_.insert(name, {name, fmt::format("{}（全部调用，本会话）", name)});
    } else {
        logger.warn("能力 {} 不允许会话豁免（目标由调用方每次指定且不可撤回），本次仅放行一次", name);
    }
    logger.info("用户批准并加入会话豁免: capability={}", name);
}

void ApprovalGate::exempt_for_window(const Question& question, const TimeWindow& window) {
    const auto& name = question.action.capability;
    // Values out of range are pulled in, not refused: 0 minutes become 1 and 90 become 60, and
    // below, 5000 uses become 1000.
    const auto minutes = std::clamp<uint64_t>(window.minutes, 1, max_window_minutes);
    const Duration deadline = clock_.uptime() + std::chrono::minutes(minutes);
    auto uses = window.max_uses;
    if (uses) uses = std::clamp<uint32_t>(*uses, 1, max_window_uses);

    // Exemption by name wins over the scope and leaves a missing use count missing, while a scope
    // then gets 200. A batch with neither is let through once without a warning.
    if (question.exemptible_by_name) {
        exemptions_.insert(name, {name, fmt::format("{}（全部调用）", name), uses, deadline});
    } else if (const auto& scope = question.scope) {
        exemptions_.insert(scope->key, {name, scope->label, uses.value_or(default_scope_uses), deadline});
    } else if (!question.batch_items) {
        logger.warn("能力 {} 不允许时间窗豁免（目标由调用方每次指定且不可撤回），本次仅放行一次", name);
    }
    logger.info("用户批准并加入时间窗豁免: capability={} ({}min, 次数上限 {})", name, minutes,
                option_text(window.max_uses));
}

Result<ApprovalRequest> ApprovalGate::get_pending(const std::string& request_id) const {
    std::lock_guard lock(mutex_);
    const auto found = pending_.find(request_id);
    if (found == pending_.end()) return no_such_request(request_id);
    return found->second->request;
}

size_t ApprovalGate::pending_count() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

Status ApprovalGate::resolve(const std::string& request_id, const ApprovalDecision& decision) {
    // False if the request has timed out, was stopped or was answered already; the decision then
    // has no effect and the caller gets not-found.
    const bool settled = settle(request_id, decision);
    announce_count();
    if (!settled) return no_such_request(request_id);
    return {};
}

size_t ApprovalGate::resolve_batch(const std::string& batch_id, const ApprovalDecision& decision) {
    std::vector<std::string> members;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, pending] : pending_) {
            if (pending->request.batch_id == batch_id) members.push_back(id);
        }
    }
    size_t settled = 0;
    // settle locks mutex_ itself, so the ids are gathered first and the lock is released before
    // this loop. If one of five members times out in between, the other four are settled and 4 is
    // returned.
    for (const auto& id : members) settled += settle(id, decision);
    announce_count();
    return settled;
}

bool ApprovalGate::focus_pending() {
    std::unique_lock lock(mutex_);
    if (pending_.empty()) return false;
    // The id is copied and the lock released because open_window locks mutex_ again through
    // get_pending. If the request is settled meanwhile, open_window closes the window it has just
    // opened.
    const auto request_id = pending_.begin()->first;
    lock.unlock();

    const auto opened = open_window(request_id, false);
    if (!opened) logger.warn("聚焦审批窗口失败: {}", opened.error());
    return opened.has_value();
}

}  // namespace tavik::gate
