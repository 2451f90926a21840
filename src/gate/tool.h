#pragma once

#include <any>

#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "base/record.h"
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

/// A tool is a value that stands next to the function that does its work. Approval, masking and the audit row are
/// the gate's business, so a tool may return whatever its service said.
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
    bool requires_confirm = false;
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
