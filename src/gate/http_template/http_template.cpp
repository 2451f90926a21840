/*
 * Runs a capability that is described as an HTTP request. The executor made here resolves the
 * credential, renders the URL, headers and body from it and the arguments, has the finished URL
 * checked, and sends the request. The answer is masked and shortened before it becomes output or
 * an error. Any step that fails ends the call, so nothing is sent after a failed rendering or
 * check.
 */
#include "gate/http_template/http_template.h"

#include "base/masking.h"
#include "base/text.h"
#include "gate/call_secrets.h"
#include "gate/http_method.h"
#include "gate/http_template/placeholders.h"
#include "vault/http_auth.h"

namespace tavik::gate {
namespace {

constexpr size_t shown_body_bytes = 8192;

// For an HttpAuth credential the secret is a profile, which is also split into fields. Whether
// fields is set later decides which form of the secret placeholder a template may use.
Result<TemplateValues> values_for(const HttpTemplates& templates, const HttpTemplateConfig& config, ExecContext& call,
                                  const Json& args) {
    auto credential =
        TRY(templates.access.resolve_credential_for_tool(call.access, call.capability, config.secret_ref));
    TemplateValues values{.secret = std::move(credential.value), .args = args, .allowed_env = config.allowed_env};
    if (credential.kind == vault::CredentialKind::HttpAuth) {
        values.fields = vault::auth_field_map(TRY(vault::parse_http_auth_profile(values.secret)).fields);
    }
    return values;
}

Result<net::HttpRequest> render_request(const HttpTemplateConfig& config, const Secret& url,
                                        const TemplateValues& values, std::stop_token stop) {
    net::HttpRequest request{.method = to_upper(config.method), .url = url.expose(), .stop = stop};
    for (const auto& [name, value] : config.headers) {
        const auto rendered = TRY(render_header_value(value, values));
        request.headers.emplace_back(name, rendered.expose());
    }
    if (config.body_template) request.body = TRY(render_body(*config.body_template, values)).expose();
    // The guard must see the URL with all values filled in, since an argument can be part of the
    // host. What it returns travels with the request.
    request.pinned = TRY(net::ssrf_guard_check(request.url, stop));
    // The method is already in upper case here, so a template may say "post".
    if (!is_one_of(request.method, {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"})) {
        return invalid_input("不支持的 HTTP method: {}", request.method);
    }
    return request;
}

// A body that is not JSON, or a template without paths, comes back unchanged. Otherwise the whole
// value at each path is replaced, be it text or an object: "data.0.token" masks the token of the
// first element of data. Paths that lead nowhere are skipped.
std::string redact_paths(std::string body, const std::vector<std::string>& paths) {
    auto document = paths.empty() ? std::nullopt : ok(parse_json(body));
    if (!document) return body;
    for (const auto& path : paths) {
        // find_json_path returns a const pointer, but it points into the local document, which is
        // not const, so writing through it is allowed.
        if (const auto* found = find_json_path(*document, path)) *const_cast<Json*>(found) = secret_mask;
    }
    return dump_json_pretty(*document);
}

std::string shown_body(const net::HttpResponse& response, const HttpTemplateConfig& config,
                       std::span<const std::string> secrets) {
    // Again after the paths: writing the JSON anew undoes escapes behind which a secret may have hidden.
    const auto redacted =
        redact_paths(to_utf8_lossy(mask_secret_occurrences(secrets, response.body)), config.redact_paths);
    const auto body = mask_secret_occurrences(secrets, redacted);
    // Shortened only after masking. Cut first, a secret starting at offset 8190 would leave its
    // first two bytes at the end, where they no longer match the whole secret.
    if (body.size() <= shown_body_bytes) return body;
    return fmt::format("{}\n…（响应已截断到 {} bytes）", first_bytes(body, shown_body_bytes), shown_body_bytes);
}

Result<ToolOutput> run(const HttpTemplates& templates, const HttpTemplateConfig& config, ExecContext& call,
                       const Json& args) {
    const auto values = TRY(values_for(templates, config, call, args));
    const auto url = TRY(render_url(config.url, values));
    const auto request = TRY(render_request(config, url.url, values, call.stop));
    const auto response = TRY(templates.http.send(request));

    const auto status = net::status_text(response.status);
    const auto body = shown_body(response, config, collect_call_secrets(call, templates.leak_watch));
    // An HTTP error also carries the body to the agent, so it uses the same masked text as a
    // success.
    if (!response.ok()) return executor_failed("HTTP {} 调用失败 (status={}):\n{}", call.capability, status, body);
    // The summary takes url.shown, in which confidential parts are masked, and not the URL that
    // was sent.
    return ToolOutput{.text = fmt::format("✓ HTTP {} {}\n\n{}", status, call.capability, body),
                      .credential_names = {config.secret_ref},
                      .summary = fmt::format("{} {} (Authorization injected)", request.method, url.shown)};
}

Json default_template_input_schema() {
    return {{"type", "object"}, {"properties", Json::object()}, {"additionalProperties", true}};
}

}  // namespace

Builtin HttpTemplates::executor(std::string name, std::string description, std::string_view input_schema,
                                HttpTemplateConfig config) const {
    // is_read_only_method knows upper case only, so a template's "get" would otherwise count as
    // writing. POST and PATCH end up neither read-only nor destructive.
    const auto method = to_upper(config.method);
    // The run lambda copies the config and this struct, so it does not depend on either object.
    // The struct's members are references, though, so the access chain, leak watch and HTTP client
    // must outlive the executor.
    return {
        .name = std::move(name),
        .description = std::move(description),
        .input_schema = parse_json(input_schema).value_or(default_template_input_schema()),
        .secret_refs = {config.secret_ref},
        .read_only = is_read_only_method(method),
        .destructive = method == "DELETE" || method == "PUT",
        .run = [templates = *this, config](ExecContext& call,
                                           const Json& args) { return run(templates, config, call, args); },
    };
}

}  // namespace tavik::gate
