/*
 * Runs one tool and masks known secret values in whatever comes back. run_builtin turns an
 * exception into an ordinary error, gathers the secrets, then masks the answer's text and
 * structured JSON, or the error's text. The same gathering and masking serve the gate's audit
 * rows.
 */
#include "gate/call_secrets.h"

#include "base/masking.h"

namespace tavik::gate {
namespace {

Result<ToolOutput> run_guarded(const Builtin& tool, ExecContext& call, const Json& args) {
    // An exception's text could hold anything, and the call must leave its audit row all the same.
    try {
        return tool.run(call, args);
    } catch (const std::exception& error) {
        return executor_failed("{}", error.what());
    }
}

AppError masked(AppError error, std::span<const std::string> secrets) {
    auto text = mask_secret_occurrences(secrets, error.text);
    // An error in which nothing was masked goes back unchanged. One that was masked loses an Io,
    // Database or Json kind and becomes ExecutorFailed, with its full message as the text.
    if (text == error.text) return error;
    error.text = std::move(text);
    const bool from_lower_layer =
        error.kind == ErrorKind::Io || error.kind == ErrorKind::Database || error.kind == ErrorKind::Json;
    return from_lower_layer ? AppError{ErrorKind::ExecutorFailed, error.message()} : error;
}

}  // namespace

std::vector<std::string> collect_call_secrets(const ExecContext& call, const vault::LeakWatch& leak_watch) {
    auto secrets = call.access.secrets.texts();
    for (const auto& entry : leak_watch.active()) secrets.push_back(entry.value.expose());
    return prepare_secret_variants(std::move(secrets));
}

void redact_json_value(Json& value, std::span<const std::string> secrets) {
    if (value.is_string()) {
        value = mask_secret_occurrences(secrets, value.get_ref<const std::string&>());
    } else if (value.is_structured()) {
        for (auto& child : value) redact_json_value(child, secrets);
    }
}

Result<ToolOutput> run_builtin(const Builtin& tool, ExecContext& call, const Json& args,
                               const vault::LeakWatch& leak_watch) {
    call.capability = tool.name;
    auto output = run_guarded(tool, call, args);
    // Gathered after the run, not before, so that secrets the tool was given while it ran are
    // masked too.
    const auto secrets = collect_call_secrets(call, leak_watch);
    if (!output) return fail(masked(std::move(output.error()), secrets));

    output->text = mask_secret_occurrences(secrets, output->text);
    if (output->structured) redact_json_value(*output->structured, secrets);
    return output;
}

}  // namespace tavik::gate
