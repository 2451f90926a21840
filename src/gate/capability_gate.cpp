/*
 * Takes an agent's call through admission, argument checks, consent and the run, and writes its
 * audit row. CapabilityGate::call lists an UnderWay record and lets a Passage do the steps on the
 * caller's thread. At exit, record_cut_off goes through the same list and writes rows for calls
 * that have none. The atomic recorded flag in the shared record decides which side writes, so a
 * call gets at most one row.
 */
#include "gate/capability_gate.h"

#include "base/masking.h"
#include "base/text.h"
#include "gate/arguments.h"
#include "gate/call_secrets.h"
#include "gate/confirm_public.h"
#include "gate/tiers.h"

namespace tavik::gate {
namespace {

using store::AuditEntry;
using store::AuditStatus;

std::string cut_off_text(std::string_view stage) {
    return fmt::format("调用在{}被中断（调用方断开连接或取消了这次调用）", stage);
}

constexpr std::string_view left_at_exit_text =
    "调用在执行过程中被中断：Tavik 正在退出，等不到这次调用结束，已按取消处理";

/// One call on its way through the gate. Each step that refuses writes the call's audit row.
class Passage {
public:
    Passage(const CapabilityGate::Needs& needs, ExecContext& context, const std::string& name, Json args,
            std::shared_ptr<CapabilityGate::UnderWay> under_way)
        : needs_(needs),
          context_(context),
          name_(name),
          args_(std::move(args)),
          tool_(needs.executors.find(name)),
          under_way_(std::move(under_way)) {
        context.capability = name;
        // From here the uses gather in held_uses, until record takes them along with the audit row
        // or the destructor writes what is left.
        context.access.held_uses.emplace();
        // What the exit's row of a call it cut off says: no argument, which only this call's thread may read.
        under_way_->entry = {.capability_name = name,
                             .caller = context.caller,
                             .token_name = context.token_name,
                             .caller_ip = std::string(store::local_caller_ip)};
        under_way_->started = started_;
    }

    /// Uses that no row took, as when a tool ended by an exception, are written all the same.
    ~Passage() {
        needs_.access.write_uses(context_.access.held_uses->take());
        // The context is the caller's and outlives this object, so it is handed back without the
        // holder.
        context_.access.held_uses.reset();
    }

    Passage(const Passage&) = delete;
    Passage& operator=(const Passage&) = delete;

    Result<ToolOutput> go() {
        const auto capability = TRY(admit());
        // prepare writes no row of its own, so its failure is recorded here, and the caller gets
        // the same error back.
        TRY_OR(prepare(capability), refuse(error.message(), fail(error)));
        TRY(obtain_consent(capability));
        return run();
    }

private:
    Result<Capability> admit() {
        // Asked before the table is read: while AI is disabled, even an unknown name gets this
        // refusal.
        if (needs_.kill_switch.ai_disabled()) {
            return refuse("AI Kill Switch 已开启，拒绝所有能力调用",
                          permission_denied("AI 总开关已关闭 —— 请在 Tavik 侧边栏点击恢复"));
        }
        auto capability = TRY(needs_.capabilities.select_by_name(name_));
        if (!capability) return not_found("能力 {} 不存在", name_);
        if (!capability->enabled) return refuse(fmt::format("能力 {} 已禁用", name_), capability_disabled("{}", name_));
        if (!tool_) {
            // An enabled row may have nothing to run it, as with a Script, for which
            // renew_executor registers no executor. This counts as Error, not Rejected, since
            // nobody refused the call.
            const auto failure = executor_failed("能力 {} 没有可用的 executor 实现", name_);
            record({.status = AuditStatus::Error, .error_message = failure.value().text});
            return failure;
        }
        return std::move(*capability);
    }

    // Comes before consent, so the user is only asked about arguments that have passed these
    // checks.
    Status prepare(const Capability& capability) {
        // Both sides named, so that neither is copied: a tool's schema is a tree of hundreds of values.
        static const Json no_schema;
        TRY(require_named_arguments(args_, capability.is_builtin ? tool_->input_schema : no_schema));
        if (tool_->prepare) TRY(tool_->prepare(context_, args_));
        return capability.is_builtin ? check_visibility_confirmation(*tool_, args_) : Status();
    }

    Status obtain_consent(const Capability& capability) {
        auto reason = tool_->reason_to_ask ? tool_->reason_to_ask(context_, args_) : std::nullopt;
        // A reason given by the tool outranks the tiers: the call is asked about even if
        // tier_of_call would have let it run quietly.
        const auto tier = reason ? Tier::Ask : tier_of_call(capability, *tool_, args_);
        // Notify tells the user and goes on without waiting, and Quiet goes on without a word.
        // Only Ask reaches the question below.
        if (tier == Tier::Notify) needs_.presenter.notify_running(describe(capability));
        if (tier != Tier::Ask) return {};

        auto question = question_about(describe(capability), capability.is_builtin ? tool_.get() : nullptr, args_);
        if (reason) insist_on_asking(question, std::move(*reason));
        if (needs_.approvals.request_approval(question, context_.stop)) return {};
        // The answer false doesn't say why. If stop has fired, the call was cut off and is
        // recorded so; otherwise the user refused or the prompt timed out. A stop that fires after
        // approval doesn't matter here but reaches the tool through the context.
        if (context_.stop.stop_requested()) return refuse(cut_off_text("等待审批时"), cancelled());

        record({.credential_names = credential_names_from_args(args_),
                .status = AuditStatus::Rejected,
                .error_message = "用户拒绝或在审批弹窗超时未确认"});
        return custom_error("调用被用户拒绝或在审批弹窗超时未确认: {}", name_);
    }

    Action describe(const Capability& capability) const {
        // A user's capability may bear the name of a tool, but doesn't do what that tool does.
        auto summary = capability.is_builtin && tool_->summary ? tool_->summary({name_, args_}) : std::nullopt;
        return {name_, capability.description, context_.caller, std::move(summary)};
    }

    Result<ToolOutput> run() {
        auto output = run_builtin(*tool_, context_, args_, needs_.leak_watch);
        if (output) {
            // The names that the tool reports win. If it reports none, those found in the
            // arguments stand in.
            const auto& used = output->credential_names;
            record({.credential_names = used.empty() ? credential_names_from_args(args_) : used,
                    .response_summary = output->summary});
        } else if (context_.stop.stop_requested()) {
            // Once stop has fired, a failure counts as cut off, whatever the error itself says. A
            // tool that finished in spite of the stop is recorded as a success above.
            record({.status = AuditStatus::Error, .error_message = cut_off_text("执行过程中")});
        } else {
            record({.credential_names = credential_names_from_args(args_),
                    .status = AuditStatus::Error,
                    .error_message = output.error().message()});
        }
        return output;
    }

    // The audit row and the caller may be told different things: why goes into the row, failure
    // back to the caller. Returning a Failure lets steps with different result types share this.
    Failure refuse(std::string why, Failure failure) const {
        record({.status = AuditStatus::Rejected, .error_message = std::move(why)});
        return failure;
    }

    // Adds what the rows have in common, so a step fills in only the status and its own texts and
    // names. Later calls for the same passage do nothing, as the flag is already set.
    void record(AuditEntry entry) const {
        // The exit wrote this call's row already.
        if (under_way_->recorded.exchange(true)) return;
        entry.capability_name = name_;
        entry.caller = context_.caller;
        entry.token_name = context_.token_name;
        entry.caller_ip = store::local_caller_ip;
        // Without a tool, or without an args_summary, the full arguments go into the row. Either
        // way they are masked below.
        entry.input_summary = tool_ && tool_->args_summary ? tool_->args_summary(args_) : args_;
        // Counted from arrival, so time spent waiting for the user is included: an uptime of 2000
        // at arrival and 2450 now gives 450.
        entry.duration_ms = (needs_.clock.uptime() - started_).count();

        const auto secrets = collect_call_secrets(context_, needs_.leak_watch);
        redact_json_value(*entry.input_summary, secrets);
        for (auto* text : {&entry.response_summary, &entry.error_message}) {
            if (*text) *text = mask_secret_occurrences(secrets, **text);
        }
        // Taken out of the holder here, so that the destructor doesn't write the same uses again.
        const auto uses = context_.access.held_uses->take();
        needs_.audit.record(entry, [&] { needs_.access.write_uses(uses); });
    }

    // The references are to things owned by the gate or by the caller of CapabilityGate::call, and
    // must outlive the passage. needs_ also has to stay declared above tool_ and started_, whose
    // initialisers read it.
    const CapabilityGate::Needs& needs_;
    ExecContext& context_;
    const std::string& name_;
    Json args_;
    // Looked up once and held to the end, so every step works with the same tool even if the
    // service replaces the executor meanwhile. Null if the name has none.
    const Executors::Handle tool_;
    const Duration started_ = needs_.clock.uptime();
    const std::shared_ptr<CapabilityGate::UnderWay> under_way_;
};

}  // namespace

Result<ToolOutput> CapabilityGate::call(ExecContext& context, const std::string& name, Json args) {
    auto under_way = std::make_shared<UnderWay>();
    std::list<std::shared_ptr<UnderWay>>::iterator listed;
    {
        const std::lock_guard lock(under_way_mutex_);
        // The list iterator stays valid while other calls are added and erased, so this call can
        // later take out its own entry without a search.
        listed = under_way_.insert(under_way_.end(), under_way);
    }
    // The Passage is a temporary that ends with this statement, so its destructor has written any
    // leftover uses before the call leaves the list.
    auto output = Passage(needs_, context, name, std::move(args), std::move(under_way)).go();
    const std::lock_guard lock(under_way_mutex_);
    under_way_.erase(listed);
    return output;
}

size_t CapabilityGate::record_cut_off() {
    std::vector<std::shared_ptr<UnderWay>> left;
    {
        const std::lock_guard lock(under_way_mutex_);
        // The copied pointers keep the records alive, and the rows can be written after the lock
        // is released, without holding up calls that arrive or finish.
        left.assign(under_way_.begin(), under_way_.end());
    }
    size_t written = 0;
    for (const auto& call : left) {
        // Passes over a call that has written its own row, even if it did so after the copy was
        // made. With three calls in the copy and one of them recorded, two rows are written and 2
        // is returned.
        if (call->recorded.exchange(true)) continue;
        auto entry = call->entry;
        entry.status = AuditStatus::Error;
        entry.error_message = std::string(left_at_exit_text);
        entry.duration_ms = (needs_.clock.uptime() - call->started).count();
        needs_.audit.record(entry);
        ++written;
    }
    return written;
}

}  // namespace tavik::gate
