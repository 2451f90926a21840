/*
 * Tests a model endpoint in two ways: by requesting its model listing, and by sending it one short
 * prompt. verify settles the base URL and key, sends the listing request, and sorts the answer
 * into a VerifyError or a VerifyOk with model ids and limits. Endpoint problems come back inside a
 * successful VerifyOutcome, while an unknown provider or a key that cannot be loaded fails the
 * Result itself. test_draft and test_profile differ in where profile and key come from and meet in
 * test_call. The class holds references, so the services passed to it must outlive it.
 */
#include "llm/endpoint_check.h"

#include <chrono>

#include "base/log.h"
#include "base/text.h"
#include "llm/answer_text.h"
#include "llm/protocol.h"
#include "vault/redaction.h"

namespace tavik::llm {
namespace {

using std::string;

constexpr Logger logger{"tavik_lib::services::vault::llm"};
constexpr auto verify_connect_timeout = std::chrono::seconds(10);
constexpr auto verify_timeout = std::chrono::seconds(20);
constexpr size_t detail_chars = 300;
constexpr size_t preview_chars = 100;
constexpr std::string_view test_prompt = "回一句话证明你在听（中文不超过 20 字）。";
/// Vendors that some networks reach only through a proxy.
constexpr std::string_view proxied_vendors[] = {
    "openai_official", "anthropic_official", "gemini", "openrouter", "groq", "xai"};

// Used for log lines, because a query may carry a key: "host/v1?key=k" is logged as "host/v1".
// Without a "?" or "#", find_first_of gives npos and substr keeps the whole text.
string cut_query(std::string_view url) {
    return string(url.substr(0, url.find_first_of("?#")));
}

/// The error text an endpoint gave, else "HTTP <status>".
string refusal_detail(const net::HttpResponse& response, const Quoter& secrets) {
    std::optional<string> found;
    if (const auto parsed = parse_json(response.body)) {
        // Three shapes are tried in turn: {"error":{"message":"x"}}, {"error":"x"} and
        // {"message":"x"}. The first that holds a string wins, even a blank one, which then falls
        // back to the status.
        const auto& error = member(*parsed, "error");
        found = as_string(member(error, "message"));
        if (!found) found = as_string(error);
        if (!found) found = as_string(member(*parsed, "message"));
    }
    const auto text = found.value_or("");
    const auto detail = trim(text);
    if (detail.empty()) return fmt::format("HTTP {}", response.status);
    return secrets.quote(detail, detail_chars, "");
}

/// The ids of a listing, trimmed, without blanks or repeats, in listing order.
std::vector<string> listed_ids(const std::vector<Json>& items) {
    std::vector<string> ids;
    for (const auto& item : items) {
        // An item may be an object with an id or a bare string; others are skipped. So [{"id":" a
        // "}, "a", "", "b"] gives a, b.
        auto id = as_string(member(item, "id"));
        if (!id) id = as_string(item);
        if (!id) continue;
        const auto trimmed = string(trim(*id));
        if (!trimmed.empty() && std::ranges::find(ids, trimmed) == ids.end()) ids.push_back(trimmed);
    }
    return ids;
}

}  // namespace

// Writes just the fields that belong to the code. Malformed leaves the switch and is built by the
// last return, so the function also returns a value to the compiler's eye when no case does.
Json VerifyError::to_json() const {
    switch (code) {
        case Code::AuthFailed:
            return {{"code", "auth_failed"}, {"detail", detail}};
        case Code::NotFound:
            return {{"code", "not_found"},
                    {"requested_url", requested_url},
                    {"suggested_url", suggested_url ? Json(*suggested_url) : Json()}};
        case Code::Unreachable:
            return {{"code", "unreachable"}, {"proxy_hint", proxy_hint}};
        case Code::Malformed:
            break;
    }
    return {{"code", "malformed"}, {"detail", detail}};
}

string VerifyError::text() const {
    switch (code) {
        case Code::AuthFailed:
            return fmt::format("鉴权失败（密钥无效、已过期，或账号 / 地区无权访问）：{}", detail);
        case Code::NotFound:
            return fmt::format("端点不存在：{}", requested_url);
        case Code::Unreachable:
            return fmt::format("无法连接到端点{}", proxy_hint ? "（国内访问该站点可能需要代理）" : "");
        case Code::Malformed:
            break;
    }
    return fmt::format("端点返回了无法解析的内容：{}", detail);
}

// A typed key wins over the saved one. With neither a typed key nor an existing_id the result is
// an empty Secret, not an error, and verify then sends no key header.
Result<Secret> EndpointCheck::draft_key(const DraftEndpoint& draft) const {
    // Kept whole: a trimmed view of the temporary that value_or returns would outlive it.
    const auto typed = std::string(trim(draft.api_key.value_or("")));
    // A saved profile that is being edited can be tested without typing its key again.
    if (!draft.existing_id || !typed.empty()) return Secret(typed);
    const auto profile = TRY(profiles_.load(*draft.existing_id));
    return profiles_.api_key(profile);
}

// Looks for a preset's host anywhere in the URL, ignoring ASCII case. Blank hosts must be skipped,
// as an empty string is contained in every URL and would turn the hint on for all of them.
bool EndpointCheck::proxy_hint(std::string_view url) const {
    const auto lowered = ascii_lower(url);
    for (const auto key : proxied_vendors) {
        const auto* preset = presets_.by_key(key);
        if (!preset) continue;
        for (const auto& host : preset->match_hosts)
            if (!host.empty() && contains(lowered, ascii_lower(host))) return true;
    }
    return false;
}

// The order matters: provider and key are settled before the request, so their errors return
// before anything is sent. After that, each exit is a VerifyOutcome.
Result<VerifyOutcome> EndpointCheck::verify(const DraftEndpoint& draft, std::stop_token stop) const {
    const auto kind = TRY(parse_provider_kind(draft.provider));
    const auto key = TRY(draft_key(draft));
    const bool anthropic = kind == ProviderKind::Anthropic;
    auto base = string(trim(draft.base_url.value_or("")));
    // A blank base URL means the vendor's own service, chosen by protocol; a typed one is used as
    // given.
    if (base.empty()) base = (anthropic ? services_.llm_anthropic : services_.llm_openai) + "/v1";
    const auto model = string(trim(draft.model.value_or("")));
    logger.info("[llm_verify_endpoint] {}", cut_query(base));

    // For Anthropic the base first goes through messages_base_url, so that the listing is
    // requested under the same base as messages.
    const auto url = join_endpoint(anthropic ? messages_base_url(base) : base, models_path);
    net::Headers headers;
    if (anthropic) {
        headers.emplace_back("anthropic-version", "2023-06-01");
        // An empty key sends no header at all, rather than an empty credential, so an endpoint
        // that needs no key can be tested.
        if (!key.expose().empty()) headers.emplace_back("x-api-key", key.expose());
    } else if (!key.expose().empty()) {
        headers.emplace_back("Authorization", "Bearer " + key.expose());
    }
    vault::RedactionBag secrets(vault::RedactionBag::Echoes::Masked);
    // Must come before refusal_detail runs: an endpoint may repeat the key in its error text, and
    // that text is shown to the user.
    secrets.add(key.expose());

    // Leaves result unset and derives actionable from the code, so the failure exits below cannot
    // disagree about it.
    const auto failed = [](VerifyError error) {
        return VerifyOutcome{.ok = false,
                             .result = std::nullopt,
                             .error = error.to_json(),
                             .actionable = error.code != VerifyError::Code::Unreachable};
    };
    const auto not_found = [&] {
        return failed(
            {.code = VerifyError::Code::NotFound, .requested_url = url, .suggested_url = suggest_versioned_url(base)});
    };

    // Set by the sink when the headers arrive, so the time spent on the body does not count as
    // latency. If the sink never ran, value_or(sent_at) makes the latency 0.
    std::optional<std::chrono::steady_clock::time_point> headers_at;
    const auto sent_at = std::chrono::steady_clock::now();
    const auto response = http_.send({.url = url,
                                      .headers = headers,
                                      .timeout = verify_timeout,
                                      .connect_timeout = verify_connect_timeout,
                                      .stop = stop,
                                      .redirects = net::never_redirect,
                                      .sink = [&](const net::HttpResponse&) -> Result<net::BodyWriter> {
                                          headers_at = std::chrono::steady_clock::now();
                                          return net::BodyWriter();
                                      }});
    if (!response) {
        // A body that broke off still answered: it reads as empty.
        if (!response.error().partial)
            return failed({.code = VerifyError::Code::Unreachable, .proxy_hint = proxy_hint(url)});
    }
    // From here a complete answer and one that broke off share the same path. A refusal keeps its
    // status code, so a 401 with a broken body is still AuthFailed, with "HTTP 401" as its detail.
    const auto& answer = response ? *response : *response.error().partial;
    const auto& body = response ? answer.body : string();
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(headers_at.value_or(sent_at) - sent_at);

    // 401 and 403 point to the key, 404 to the address, and other failing statuses, such as 500,
    // are reported as Malformed with the endpoint's own text.
    if (!answer.ok()) {
        const auto detail = refusal_detail({.status = answer.status, .body = body}, secrets);
        if (answer.status == 401 || answer.status == 403)
            return failed({.code = VerifyError::Code::AuthFailed, .detail = detail});
        if (answer.status == 404) return not_found();
        return failed({.code = VerifyError::Code::Malformed, .detail = detail});
    }
    const auto listing = parse_json(body);
    // A successful status without JSON, such as a web page or a body that broke off, suggests that
    // the base path is wrong, so the user gets the suggested URL instead of a parse error.
    if (!listing) return not_found();

    const auto& data = member(*listing, "data");
    // Accepts both {"data":[...]} and a bare array at the top level.
    const auto& items = data.is_array() ? elements(data) : elements(*listing);
    // The count is capped before it is narrowed, so a huge value becomes UINT32_MAX instead of
    // wrapping round.
    VerifyOk ok{.latency_ms = static_cast<uint32_t>(std::min<int64_t>(latency.count(), UINT32_MAX))};
    for (auto& id : listed_ids(items)) (is_chat_model(id) ? ok.models : ok.dropped_models).push_back(std::move(id));
    ok.dropped = ok.dropped_models.size();
    // True as well when there is nothing to compare: no model typed, or no chat model listed.
    // Otherwise only chat models count, so a typed model that landed in dropped_models gives false
    // while other chat models are listed.
    ok.model_in_list = model.empty() || ok.models.empty() || std::ranges::find(ok.models, model) != ok.models.end();
    size_t position = 0;
    // position carries the place in items from one call to the next, and the loop ends when no
    // further entry with limits is found. If an id repeats, limits keeps its first entry and
    // model_limits its last.
    while (auto found = model_limits_from_listing(items, position)) {
        if (!ok.limits && found->model == model) ok.limits = found->limits;
        ok.model_limits[found->model] = to_json(found->limits);
    }
    return VerifyOutcome{.ok = true, .result = std::move(ok), .error = std::nullopt, .actionable = true};
}

Result<TestConnectionOut> EndpointCheck::test_draft(const DraftEndpoint& draft, std::stop_token stop) const {
    // The kind itself is not needed here; the call is made so that a wrong provider is reported
    // before a missing model.
    TRY(parse_provider_kind(draft.provider));
    const auto model = string(trim(draft.model.value_or("")));
    if (model.empty()) return invalid_input("请先填写模型");
    const auto key = TRY(draft_key(draft));
    // A profile built in memory and not stored. The key travels beside it, and a blank base URL
    // becomes nullopt.
    const ApiProfileInfo profile{.id = draft.existing_id.value_or("draft"),
                                 .name = draft.existing_id.value_or("draft"),
                                 .provider = draft.provider,
                                 .base_url = non_blank(draft.base_url),
                                 .model = model};
    logger.info("[llm_test_draft] {} model={}", profile.base_url ? cut_query(*profile.base_url) : "(default)", model);
    return test_call(profile, key, stop);
}

Result<TestConnectionOut> EndpointCheck::test_profile(const std::optional<string>& id, std::stop_token stop) const {
    // Without an id the active profile is used, and load_active fails when there is none.
    const auto profile = TRY(id ? profiles_.load(*id) : profiles_.load_active());
    const auto key = TRY(profiles_.api_key(profile));
    return test_call(profile.info, key, stop);
}

Result<TestConnectionOut> EndpointCheck::test_call(const ApiProfileInfo& profile, const Secret& key,
                                                   std::stop_token stop) const {
    const auto kind = TRY(parse_provider_kind(profile.provider));
    // A failed call leaves through TRY, so reaching the return below means success and ok keeps
    // its default of true. The model reported is the one named in the answer, which may differ
    // from the one asked for.
    const auto answer = TRY(chat_.test_call(profile, key, test_prompt, stop));
    const auto text = answer_text(answer.content);
    return TestConnectionOut{.provider = string(wire_name(kind)),
                             .model = answer.model,
                             .reply_preview = string(first_chars(text, preview_chars)),
                             .input_tokens = answer.input_tokens,
                             .output_tokens = answer.output_tokens};
}

}  // namespace tavik::llm
