#pragma once

#include <any>

#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "base/record.h"
#include "gate/summary/summaries.h"
#include "gate/tool_groups.h"
#include "vault/access_chain.h"
#include "vault/credential_kind.h"

namespace tavik::gate {

/// One call of one capability: who makes it, what it may reach, and the secrets that it has been given.
struct ExecContext {
    std::optional<std::string> caller;
    std::optional<std::string> token_name;
    /// The capabilities that the calling token may call; every one when absent.
    std::optional<std::set<std::string>> allowed_capabilities;
    vault::CallAccess access;
    /// Fires when the client hangs up or the program exits.
    std::stop_token stop;
    /// The name under which the call runs, set by the gate: a family's frame resolves credentials for it.
    std::string capability;
    /// What the tool's `prepare` settled for its `run`, such as the addresses that a guard let through.
    std::any prepared;

    /// The one way a tool quotes what a service, a server or a child said: masked with every secret that the call has
    /// been given, then cut to `chars` characters. The gate masks the answer again, but it can't recognise a piece.
    std::string quote(std::string_view outside_text, size_t chars, std::string_view mark = "…") const {
        return access.secrets.quote(outside_text, chars, mark);
    }
    /// The whole text masked, for a tool that pages or picks lines out of it. One that shows a window of a large
    /// body reads it through a `MaskedPieceReader` with the call's `access.secrets.mask_forms()` instead.
    std::string mask(std::string_view outside_text) const { return access.secrets.mask(outside_text); }
    const Quoter& quoter() const { return access.secrets; }
};

struct ToolOutput {
    std::string text;
    std::vector<std::string> credential_names;
    /// The audit row's `response_summary`.
    std::optional<std::string> summary;
    /// Only for tools that have an output schema.
    std::optional<Json> structured;
};

using RunTool = std::function<Result<ToolOutput>(ExecContext& call, const Json& args)>;

/// Arguments that put a call to the user although the tool's tier lets it run.
struct Escalation {
    /// What such arguments do, in the words of the review of every tool's policy.
    std::string_view label;
    bool (*applies)(const Json& args);
};

/// A call that makes a repository public must repeat its name, the argument `target_key`, in `confirm_public`.
struct GoingPublic {
    std::string_view target_key;
    bool (*applies)(const Json& args);
};

/// A tool is a value that stands next to the function that does its work, and carries all of its policy. Approval,
/// masking and the audit row are the gate's business, so a tool may return whatever its service said.
struct Builtin {
    std::string name;
    std::string description;
    Json input_schema;
    std::optional<Json> output_schema;
    std::vector<std::string> secret_refs;
    /// What the audit row shows in place of the arguments; the arguments themselves when unset.
    std::function<Json(const Json& args)> args_summary;
    bool read_only = false;
    bool destructive = false;
    /// Every call is put to the user.
    bool requires_confirm = false;
    std::vector<Escalation> escalations;
    std::optional<GoingPublic> going_public;
    /// False when each call chooses its target anew and can't be undone, so no approval may cover later calls.
    bool exemptible = true;
    /// The arguments are one HTTP request or a batch of them: a prompt lists a batch, and an approval may cover later
    /// requests to the same endpoint.
    bool approves_by_endpoint = false;
    /// What the approval prompt and the notice say the call does; they fall back to the description without it.
    std::function<std::optional<ActionSummary>(const SummarizedCall& call)> summary;
    /// The label of the group under which the tool is shown.
    std::string_view group = tool_groups::others;
    /// The tool is switched on only while the vault holds a credential of this kind.
    std::optional<vault::CredentialKind> credential_kind;
    /// May complete the arguments; the prompt, the audit row and `run` all see the result.
    std::function<Status(ExecContext& call, Json& args)> prepare;
    /// A reason why this call must be put to the user whatever its tier. No exemption covers such a call.
    std::function<std::optional<std::string>(const ExecContext& call, const Json& args)> reason_to_ask;
    RunTool run;
};

/// Decodes a tool's arguments into its record.
template <class Args>
Result<Args> read_args(const ExecContext& call, const Json& args) {
    return TRY_OR(from_json<Args>(args), invalid_input("{} 入参解析失败: {}", call.capability, error.text));
}

/// For a tool whose arguments are all optional, and that runs with its defaults when they can't be read.
template <class Frame, class Args>
RunTool with_optional_args(Frame& frame,
                           Result<ToolOutput> (*work)(std::type_identity_t<Frame>&, ExecContext&, const Args&)) {
    return [&frame, work](ExecContext& call, const Json& args) {
        return work(frame, call, from_json<Args>(args).value_or(Args()));
    };
}

/// Binds `work` to its family's frame, which must outlive the tool, and decodes the arguments for it.
template <class Frame, class Args>
RunTool with_args(Frame& frame, Result<ToolOutput> (*work)(std::type_identity_t<Frame>&, ExecContext&, const Args&)) {
    return [&frame, work](ExecContext& call, const Json& args) -> Result<ToolOutput> {
        return work(frame, call, TRY(read_args<Args>(call, args)));
    };
}

}  // namespace tavik::gate
