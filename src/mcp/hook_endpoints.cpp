/*
 * Answers the local hook's three requests: resolve names to secret values, look for leaked values
 * in a text, and list credentials. Resolving first asks reason_to_refuse, then loads the names one
 * by one, writes one audit row for the whole request and builds the response. The leak check works
 * on the values under watch and wipes the copies it makes for masking.
 */
#include "mcp/hook_endpoints.h"

#include "base/masking.h"
#include "base/text.h"

namespace tavik::mcp {
namespace {

// Used both to load credentials and to label the audit row, so the two agree on who asked.
constexpr char hook_capability[] = "__hook_inject__";

// Adds no data; it exists to give the metadata a JSON form limited to the four fields named below.
struct CredentialListing : vault::CredentialMeta {};
TAVIK_RECORD(CredentialListing, name, kind, account, expires_at)

void describe_outcome(store::AuditEntry& row, const std::vector<std::string>& failures) {
    row.actual_command = fmt::format("hook resolve [{}]", join(row.credential_names, ","));
    // One resolved name is enough for Success, even if others failed. With two of three resolved,
    // the row is a success whose error message names the third.
    row.status = row.credential_names.empty() ? store::AuditStatus::Error : store::AuditStatus::Success;
    row.response_summary = "全部解析成功";
    if (failures.empty()) return;
    row.error_message = join(failures, "; ");
    row.response_summary = fmt::format("{} 失败: {}", failures.size(), *row.error_message);
}

/// Leaves no copy of the values behind but the response's, which the server wipes.
HttpResponse values_response(Json values) {
    Json body = Json::object();
    auto& held = body["values"] = std::move(values);
    auto response = json_response(200, body);
    // Expects strings throughout, which holds because resolve stores nothing else. This runs after
    // the response has been built, since it destroys the values.
    for (auto& value : held) wipe(value.get_ref<std::string&>());
    return response;
}

}  // namespace

HttpResponse HookEndpoints::resolve(const ResolveRequest& request, std::optional<std::string_view> user_agent) {
    store::AuditEntry row{.capability_name = hook_capability,
                          .caller = std::string(user_agent.value_or("secrets-inject-hook")),
                          .caller_ip = store::local_caller_ip,
                          .input_summary = Json{{"requested", to_json(request.names)}}};
    // Decided before any credential is loaded. A refusal is audited too, and its body still has an
    // empty values object, so a caller finds the same key in both answers.
    if (const auto reason = reason_to_refuse()) {
        row.actual_command = "hook resolve（被拒）";
        row.status = store::AuditStatus::Rejected;
        row.error_message = *reason;
        audit_.record(row);
        return json_response(403, {{"error", *reason}, {"values", Json::object()}});
    }

    auto values = Json::object();
    std::vector<std::string> failures;
    vault::HeldUses uses;
    for (const auto& name : request.names) {
        if (const auto credential = access_.load_credential_for_capability(hook_capability, name, &uses)) {
            values[name] = credential->value.expose();
            row.credential_names.push_back(name);
        } else {
            // A name that fails doesn't stop the rest. It is simply absent from the values, the
            // status stays 200, and the reason goes to the audit row.
            failures.push_back(fmt::format("{}: {}", name, credential.error()));
        }
    }
    describe_outcome(row, failures);
    const auto used = uses.take();
    // The uses gathered while loading are written from within the audit call. A request without
    // names leaves no row.
    if (!request.names.empty()) audit_.record(row, [&] { access_.write_uses(used); });
    return values_response(std::move(values));
}

HttpResponse HookEndpoints::check_leak(const CheckLeakRequest& request) {
    // One copy serves the search, the masking and the reported size, so the three agree even if
    // the watch list changes meanwhile.
    const auto watched = leak_watch_.active();
    std::vector<std::string> leaked;
    for (const auto& entry : watched) {
        if (contains(request.text, entry.value.expose()) && !is_one_of(entry.credential_name, leaked))
            leaked.push_back(entry.credential_name);
    }

    Json sanitized;
    if (!leaked.empty()) {
        // Counts requests with a leak, not the credentials in them.
        ++counters_.hook_leaks;
        std::vector<std::string> secrets;
        // Takes every watched value, not just those found, so that the masking also covers
        // variants the plain search above missed.
        for (const auto& entry : watched) secrets.push_back(entry.value.expose());
        secrets = prepare_secret_variants(std::move(secrets));
        sanitized = mask_secret_occurrences(secrets, request.text);
        std::ranges::for_each(secrets, wipe);
    }
    // Without a leak, sanitized is null and not the unchanged text.
    return json_response(200,
                         {{"leaked", to_json(leaked)}, {"sanitized", sanitized}, {"active_bag_size", watched.size()}});
}

HttpResponse HookEndpoints::list_credentials() const {
    auto listed = Json::array();
    for (auto& credential : TRY_OR(credentials_.list(), json_response(500, {{"error", error.message()}}))) {
        listed.push_back(to_json(CredentialListing{std::move(credential)}));
    }
    return json_response(200, {{"credentials", listed}});
}

// Empty means that resolving may go ahead. The kill switch is asked first, so its message wins
// when both apply. The views point to string literals and stay valid after the return.
std::optional<std::string_view> HookEndpoints::reason_to_refuse() const {
    if (kill_switch_.ai_disabled()) return "AI 总开关已关闭：本机凭据注入随之暂停。在 Tavik 里重新允许 AI 访问后再试";
    if (hooks_.local_resolve_enabled()) return std::nullopt;
    return "本机凭据注入未开启：在 Tavik「设置 → 状态」里安装凭据注入 hook 即开启（tavik CLI 同样依赖这个开关）";
}

}  // namespace tavik::mcp
