#pragma once

#include <map>

#include "llm/chat_exchange.h"

// Checks that a base URL, key and model work, before a profile is saved and at any time after.
namespace tavik::llm {

/// What a model listing showed.
struct VerifyOk {
    /// From sending the listing request until its headers came.
    uint32_t latency_ms = 0;
    std::vector<std::string> models;
    size_t dropped = 0;
    std::vector<std::string> dropped_models;
    bool model_in_list = true;
    std::optional<TokenLimits> limits;
    /// By model id, in listing order.
    Json model_limits = Json::object();
};
TAVIK_CAMEL_RECORD(VerifyOk, latency_ms, models, dropped, dropped_models, model_in_list, limits, model_limits)

/// What went wrong, in terms the user can act on: an object whose first key is `code`.
struct VerifyError {
    enum class Code { AuthFailed, NotFound, Unreachable, Malformed };
    Code code;
    std::string detail;
    std::string requested_url;
    std::optional<std::string> suggested_url;
    bool proxy_hint = false;

    Json to_json() const;
    /// As a message shows it.
    std::string text() const;
};

struct VerifyOutcome {
    bool ok = false;
    std::optional<VerifyOk> result;
    std::optional<Json> error;
    /// False only when the endpoint could not be reached at all.
    bool actionable = true;
};
TAVIK_RECORD(VerifyOutcome, ok, result, error, actionable)

struct TestConnectionOut {
    bool ok = true;
    std::string provider;
    std::string model;
    std::string reply_preview;
    uint32_t input_tokens = 0;
    uint32_t output_tokens = 0;
};
TAVIK_RECORD(TestConnectionOut, ok, provider, model, reply_preview, input_tokens, output_tokens)

/// A profile as the settings page holds it before it is saved.
struct DraftEndpoint {
    std::string provider;
    std::optional<std::string> base_url;
    std::optional<std::string> api_key;
    std::optional<std::string> model;
    /// The saved profile being edited, whose key serves when none is typed.
    std::optional<std::string> existing_id;
};

class EndpointCheck {
public:
    EndpointCheck(const net::HttpClient& http, const ProfileStore& profiles, const PresetTable& presets,
                  const net::ServiceAddresses& services, const ChatExchange& chat)
        : http_(http), profiles_(profiles), presets_(presets), services_(services), chat_(chat) {}

    /// Lists the endpoint's models with the key; sends no prompt. Endpoint problems are reported inside.
    Result<VerifyOutcome> verify(const DraftEndpoint& draft, std::stop_token stop = {}) const;
    /// One short prompt with unsaved settings.
    Result<TestConnectionOut> test_draft(const DraftEndpoint& draft, std::stop_token stop = {}) const;
    /// One short prompt with the named or the active profile.
    Result<TestConnectionOut> test_profile(const std::optional<std::string>& id, std::stop_token stop = {}) const;

private:
    Result<Secret> draft_key(const DraftEndpoint& draft) const;
    Result<TestConnectionOut> test_call(const ApiProfileInfo& profile, const Secret& key, std::stop_token stop) const;
    bool proxy_hint(std::string_view url) const;

    const net::HttpClient& http_;
    const ProfileStore& profiles_;
    const PresetTable& presets_;
    const net::ServiceAddresses& services_;
    const ChatExchange& chat_;
};

}  // namespace tavik::llm
