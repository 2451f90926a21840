#include "maintenance/live_tests/registry_probes.h"

#include "base/product.h"
#include "base/text.h"
#include "vault/cargo_registry_profile.h"
#include "vault/maven_profile.h"

namespace tavik::maintenance {
namespace {

/// The Portal has no "who am I", but it checks the token before it looks for a deployment.
constexpr std::string_view status_of_no_deployment = "/api/v1/publisher/status?id=00000000-0000-0000-0000-000000000000";
constexpr size_t quoted_body_length = 200;

/// crates.io refuses /me to every API token, in words that tell whether it knew the token.
TestOutcome classify_crates_answer(const ProbeContext& context, const ProbeAnswer& answer) {
    const auto body = ascii_lower(answer.body);
    if (answer.status == 200) return answer.outcome(true, "token 有效");
    if (contains(body, "only be performed on the crates.io website")) {
        return answer.outcome(true, "token 有效（crates.io 已认出这把 token）");
    }
    if (contains(body, "authentication failed"))
        return answer.outcome(false, "token 无效、已吊销或已过期 —— 去 crates.io 重建");
    if (contains(body, "requires authentication")) return answer.outcome(false, "请求没有带上 token（凭据内容为空？）");
    const auto quoted = context.quoter.quote(answer.body, quoted_body_length);
    return answer.outcome(false, fmt::format("无法判定（HTTP {}）：{}", answer.status, quoted));
}

std::string describe_scope(const vault::CargoRegistryProfile& profile) {
    const auto valid = vault::validate_cargo_registry_profile(profile);
    if (!valid) return fmt::format("；保存前还需处理：{}", valid.error());
    return " · 允许发布：" + vault::allowed_crates_text(profile.allowed_crates);
}

}  // namespace

Result<TestOutcome> probe_maven_central(const ProbeContext& context, const Secret& value) {
    const auto profile =
        TRY_OR(vault::parse_maven_profile(value), invalid_input("不是合法的 maven_central 凭据 JSON: {}", error.text));
    const auto& user = profile.portal_username;
    if (is_blank(user) || is_blank(profile.portal_password.expose())) {
        return TestOutcome{.summary = "缺少 portal_username 或 portal_password"};
    }
    const auto answer = TRY(context.get(
        {fmt::format("{}{}", context.services.maven_portal, status_of_no_deployment),
         {{"Authorization", vault::portal_bearer_header(profile).expose()}, {"User-Agent", probe_user_agent}}}));
    if (answer.status == 401 || answer.status == 403) {
        return answer.outcome(false, fmt::format("Central Portal 返回 {}：user token 失效或已轮换", answer.status),
                              user);
    }
    if (answer.status == 429 || answer.status >= 500) {
        return answer.outcome(false, fmt::format("Central Portal 返回 {}：暂时无法判定，请稍后重试", answer.status),
                              user);
    }
    auto summary = fmt::format("Central Portal 鉴权有效（探测返回 {}）· 账号 {}", answer.status, user);
    if (!profile.portal_namespace.empty()) summary += " · 命名空间 " + profile.portal_namespace;
    return answer.outcome(true, summary, user);
}

Result<TestOutcome> probe_cargo_registry(const ProbeContext& context, const Secret& value) {
    const auto profile = TRY_OR(vault::parse_cargo_registry_profile(value), TestOutcome{.summary = error.message()});
    const std::string token(trim(profile.token.expose()));
    if (token.empty()) return TestOutcome{.summary = "缺少 token"};

    const auto user_agent = fmt::format("tavik-mcp/{} (Tavik credential vault)", product_version());
    auto outcome = classify_crates_answer(
        context, TRY(context.get({.url = context.services.crates_io + "/api/v1/me",
                                  .headers = {{"User-Agent", user_agent}, {"Authorization", token}},
                                  .read_body = ReadBody::Always,
                                  .timeout = 30s})));
    if (outcome.ok) outcome.summary += describe_scope(profile);
    return outcome;
}

}  // namespace tavik::maintenance
