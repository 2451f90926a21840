/*
 * Runs a child process that gets secrets in its environment, and masks them in what it prints
 * before the caller sees the output. run_secret_child collects the values of secret_env while
 * passing them on; redact_child_output then masks each stream and cuts it to its last bytes.
 */
#include "base/secret_child.h"

#include "base/masking.h"
#include "base/numbers.h"
#include "base/text.h"

namespace tavik {
namespace {

size_t longest_variant(const std::vector<std::string>& secrets) {
    size_t longest = 0;
    for (const auto& secret : secrets) {
        for (const auto& variant : secret_redaction_variants(secret)) longest = std::max(longest, variant.size());
    }
    return longest;
}

// A requested stop gives the cancelled failure instead of executor_failed, which keeps it apart
// from a child that went wrong.
Failure describe(const ProcessError& error, const SecretChildRequest& request) {
    const auto file_name = fs::path(request.program).filename().string();
    const auto& label = file_name.empty() ? request.program : file_name;
    switch (error.kind) {
        case ProcessError::Kind::Start:
            return executor_failed("启动 {} 失败: {}", label, error.text);
        case ProcessError::Kind::Wait:
            return executor_failed("等待 {} 结束失败: {}", label, error.text);
        case ProcessError::Kind::TimedOut:
            return executor_failed("{} 超过 {} 秒未结束，已终止", label, request.timeout / 1s);
        case ProcessError::Kind::Stopped:
            break;
    }
    return cancelled();
}

}  // namespace

std::string redact_child_output(size_t max_output_bytes, const std::vector<std::string>& secrets, std::string_view raw,
                                uint64_t already_dropped) {
    // Masking comes before the cut below, which could otherwise split a secret so that no mask
    // matches.
    const auto masked = redact_secrets(to_utf8_lossy(raw), secrets);
    // Output that lost its beginning may start in the middle of a secret, which no mask matches.
    const size_t safe_size = saturating_sub(masked.size(), already_dropped > 0 ? longest_variant(secrets) : 0);
    // With 90 masked bytes, 50 dropped earlier, a longest variant of 20 and a limit of 100,
    // safe_size is 70: if all of those 70 are kept, the note counts 50 + 90 - 70 = 70. When bytes
    // were dropped earlier, output no longer than the longest variant leaves only the note.
    const auto kept = last_bytes(masked, std::min(max_output_bytes, safe_size));
    const uint64_t dropped = already_dropped + masked.size() - kept.size();
    return dropped == 0 ? masked : fmt::format("…（前 {} 字节已截断）\n{}", dropped, kept);
}

Result<SecretChildOutput> run_secret_child(const SecretChildRequest& request, std::stop_token stop) {
    ProcessSpec spec{.program = request.program,
                     .args = request.args,
                     .cwd = request.cwd,
                     .env_remove = request.env_remove,
                     .env = request.env};
    std::vector<std::string> secrets;
    // Only these values join the mask list; those in env and args do not.
    for (const auto& variable : request.secret_env) {
        spec.env.push_back(variable);
        secrets.push_back(variable.second);
    }
    const RunOptions options{.timeout = request.timeout, .stop = std::move(stop)};
    const auto output = TRY_OR(run_process(spec, options), describe(error, request));
    return SecretChildOutput{redact_child_output(request.max_output_bytes, secrets, output.out, output.out_dropped),
                             redact_child_output(request.max_output_bytes, secrets, output.err, output.err_dropped),
                             output.status.code};
}

}  // namespace tavik
