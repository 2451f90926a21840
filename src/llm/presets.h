#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/record.h"
#include "net/service_addresses.h"

namespace tavik::llm {

/// The protocol a profile or preset speaks.
enum class ProviderKind { Anthropic, OpenAiCompatible };
TAVIK_ENUM(ProviderKind, "anthropic", "openai_compatible")

std::string_view wire_name(ProviderKind kind);
/// The name that user messages show.
std::string_view display_name(ProviderKind kind);
/// Only the exact wire names, around which blanks are allowed.
std::optional<ProviderKind> provider_kind_from_str(std::string_view text);

/// Where a token limit came from.
enum class LimitsSource { User, Endpoint, Preset };
TAVIK_ENUM(LimitsSource, "user", "endpoint", "preset")

struct TokenLimits {
    std::optional<uint32_t> context_window;
    std::optional<uint32_t> max_output;
    LimitsSource source = LimitsSource::User;
    std::optional<LimitsSource> context_window_source;
    std::optional<LimitsSource> max_output_source;

    bool operator==(const TokenLimits&) const = default;
};
TAVIK_CAMEL_RECORD(TokenLimits, context_window, max_output, source, context_window_source, max_output_source)

struct ModelOption {
    std::string value;
    std::string label;
    std::optional<uint32_t> context_window;
    std::optional<uint32_t> max_output;
};
TAVIK_CAMEL_RECORD(ModelOption, value, label, context_window, max_output)

struct ExtraField {
    std::string key;
    std::string label_key;
    std::string label;
    std::optional<std::string> placeholder;
    bool required = false;
};
TAVIK_CAMEL_RECORD(ExtraField, key, label_key, label, placeholder, required)

struct ProviderPreset {
    std::string key;
    std::string vendor_id;
    std::string group_key;
    std::string group_label;
    std::string label_key;
    std::string label;
    std::optional<std::string> hint_key;
    std::optional<std::string> hint;
    std::optional<std::string> base_url;
    std::string model;
    std::vector<ModelOption> models;
    ProviderKind protocol = ProviderKind::OpenAiCompatible;
    std::vector<std::string> match_hosts;
    std::vector<ExtraField> extra_fields;
    std::vector<std::pair<std::string, std::string>> default_extra;
    std::optional<std::string> apply_url;
    bool is_local = false;
    std::optional<std::string> verified_at;
    std::optional<std::string> thinking_off;

    /// The listed model of that id, if the preset has one.
    const ModelOption* model_option(std::string_view id) const;
};

/// The JSON object a thinking-off text stands for, or the error text that says why it is none.
tl::expected<Json, std::string> validate_thinking_off(std::string_view text);

/// The 25 presets, in the order of the listing. Remote vendors' hosts come from the service addresses.
class PresetTable {
public:
    explicit PresetTable(const net::ServiceAddresses& services);

    const std::vector<ProviderPreset>& rows() const { return rows_; }
    const ProviderPreset* by_key(std::string_view key) const;

    /// The key of the preset a base URL belongs to; always one of the table's keys.
    std::string_view vendor_for_base_url(ProviderKind kind, std::optional<std::string_view> base_url) const;

    /// What `llm_list_presets` answers; fails as a whole when a row's thinking-off text is no object.
    Result<Json> listing() const;

private:
    std::vector<ProviderPreset> rows_;
    std::string anthropic_host_;
};

}  // namespace tavik::llm
