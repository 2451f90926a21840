#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "llm/presets.h"

// Rules that every caller of a model endpoint shares: request URLs, chat-model ids, limits read from a model listing,
// and what an error reply means. None does input or output.
namespace tavik::llm {

inline constexpr std::string_view chat_completions_path = "chat/completions";
inline constexpr std::string_view messages_path = "messages";
inline constexpr std::string_view models_path = "models";

constexpr std::string_view endpoint_path(ProviderKind kind) {
    return kind == ProviderKind::Anthropic ? messages_path : chat_completions_path;
}

/// The URL that a request to that endpoint path goes to.
std::string endpoint_url(std::string_view base_url, std::string_view path);
/// The base to which "messages" is joined: "/v1" is added unless the base has a version or ends with "#".
std::string messages_base_url(std::string_view base_url);
std::string join_endpoint(std::string_view base_url, std::string_view path);
/// Without a trailing "chat/completions" or "messages" that follows a slash.
std::string strip_endpoint_suffix(std::string_view url);
bool has_version_segment(std::string_view base_url);
std::optional<std::string> suggest_versioned_url(std::string_view base_url);

bool is_chat_model(std::string_view model_id);
std::optional<std::string> first_chat_model(std::span<const std::string> model_ids);

struct ModelLimits {
    std::string model;
    TokenLimits limits;
};

/// The next entry of a model listing, from `position` on, that states a limit; `position` is left after it.
std::optional<ModelLimits> model_limits_from_listing(std::span<const Json> entries, size_t& position);
/// A token limit from a listing's value: at least 1 and below 2^32, else none.
std::optional<uint32_t> parse_limit_value(const Json& value);

bool is_context_overflow(int status, std::string_view body);
bool rejects_stream_options(int status, std::string_view body);
bool looks_like_html(std::string_view body);

}  // namespace tavik::llm
