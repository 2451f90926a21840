#include "llm/bundles.h"

#include "base/text.h"

namespace tavik::llm {
namespace {

using std::optional;
using std::string;
using std::string_view;

constexpr string_view single_kind = "quorvel";
constexpr string_view bundle_kind = "quorvel.bundle";
constexpr uint32_t supported_version = 1;

struct Document {
    string kind;
    uint32_t v = 1;
    Json data;
};
TAVIK_RECORD(Document, (kind, defaulted), (v, defaulted), (data, defaulted))

struct Hints {
    optional<string> tool_id;
};
TAVIK_RECORD(Hints, (tool_id, key("toolId"), alias("tool_id")))

struct ImportedProfile {
    optional<string> name;
    optional<string> provider;
    optional<string> base_url;
    optional<string> api_key;
    optional<string> model;
    optional<Hints> hints;
    optional<string> tool_id;
    optional<string> auth_type;
};
TAVIK_RECORD(ImportedProfile, name, provider, (base_url, key("baseURL"), alias("baseUrl", "base_url")),
             (api_key, key("apiKey"), alias("api_key")), model, hints, (tool_id, key("toolId"), alias("tool_id")),
             (auth_type, key("authType"), alias("auth_type")))

struct BundleData {
    optional<Json> profiles;
};
TAVIK_RECORD(BundleData, (profiles, alias("api_profiles")))

struct ImportError {
    Json error;
};

ImportError error_of(string_view code, Json details = Json::object()) {
    Json error{{"code", code}};
    for (auto& [key, value] : details.items()) error[key] = value;
    return {std::move(error)};
}

ImportError invalid_json(string_view detail) {
    return error_of("invalid_json", {{"detail", detail}});
}

string trimmed(const optional<string>& text) {
    return string(trim(text.value_or("")));
}

ProviderKind guess_kind(const ImportedProfile& profile) {
    const auto hinted = profile.hints ? trimmed(profile.hints->tool_id) : string();
    const auto tool = ascii_lower(hinted.empty() ? trimmed(profile.tool_id) : hinted);
    const auto provider = ascii_lower(trimmed(profile.provider));
    if (contains(provider, "anthropic") || contains(provider, "claude")) return ProviderKind::Anthropic;
    if (ascii_lower(trimmed(profile.model)).starts_with("claude-")) return ProviderKind::Anthropic;
    if (contains(tool, "claude") || contains(tool, "anthropic")) return ProviderKind::Anthropic;
    return ProviderKind::OpenAiCompatible;
}

ProfileImportPreview preview_of(const PresetTable& presets, const ImportedProfile& profile) {
    const auto kind = guess_kind(profile);
    const auto raw_provider = trimmed(profile.provider);
    const auto base_url = trimmed(profile.base_url);
    auto name = trimmed(profile.name);
    if (name.empty()) name = raw_provider.empty() ? string(single_kind) : raw_provider;
    auto model = trimmed(profile.model);
    const bool fallback = model.empty();
    if (fallback) {
        model = presets.by_key(presets.vendor_for_base_url(kind, base_url))->model;
        if (model.empty())
            model = presets.by_key(kind == ProviderKind::Anthropic ? "anthropic_official" : "deepseek")->model;
    }
    return {std::move(name),
            string(wire_name(kind)),
            raw_provider,
            base_url.empty() ? optional<string>() : base_url,
            trimmed(profile.api_key),
            std::move(model),
            fallback};
}

struct Read {
    std::vector<ImportedProfile> profiles;
    uint64_t skipped = 0;
};

tl::expected<Read, ImportError> read_bundle(const Json& data) {
    // A list may come wrapped in a one-element array.
    BundleData bundle;
    if (data.is_array()) {
        if (!data.empty()) bundle.profiles = data.front();
    } else {
        auto read = from_json<BundleData>(data);
        if (!read) return tl::unexpected(invalid_json(read.error().text));
        bundle = std::move(*read);
    }
    const Json list = bundle.profiles.value_or(Json::array());
    if (!list.is_array() && !list.is_null()) return tl::unexpected(invalid_json("profiles 必须是数组"));
    Read result;
    for (const auto& entry : elements(list)) {
        if (!entry.is_object()) continue;
        auto profile = from_json<ImportedProfile>(entry);
        if (!profile) return tl::unexpected(invalid_json(profile.error().text));
        if (equals_ignoring_ascii_case(trimmed(profile->auth_type), "oauth")) {
            ++result.skipped;
            continue;
        }
        result.profiles.push_back(std::move(*profile));
    }
    if (result.profiles.empty()) return tl::unexpected(error_of("empty_bundle", {{"skipped", result.skipped}}));
    return result;
}

tl::expected<ProfileImportOutcome, ImportError> parse(const PresetTable& presets, string_view pasted) {
    const auto text = trim(pasted);
    if (text.empty()) return tl::unexpected(error_of("empty"));
    const auto tree = parse_json(text);
    if (!tree) return tl::unexpected(invalid_json(tree.error().text));
    if (!tree->is_object()) return tl::unexpected(invalid_json("顶层必须是 JSON 对象"));
    const auto document = parse_record<Document>(text);
    if (!document) return tl::unexpected(invalid_json(document.error().text));
    if (document->v > supported_version)
        return tl::unexpected(
            error_of("unsupported_version", {{"found", document->v}, {"supported", supported_version}}));
    const bool is_bundle = document->kind == bundle_kind;
    if (!is_bundle && document->kind != single_kind)
        return tl::unexpected(error_of("not_quorvel", {{"found", document->kind}}));
    if (document->data.is_null()) return tl::unexpected(error_of("missing_data"));

    Read read;
    if (is_bundle) {
        read = TRY(read_bundle(document->data));
    } else {
        auto profile = from_json<ImportedProfile>(document->data);
        if (!profile) return tl::unexpected(invalid_json(profile.error().text));
        read.profiles.push_back(std::move(*profile));
    }

    ProfileImportOutcome outcome{.ok = true, .skipped = read.skipped, .bundle = is_bundle, .error = nullptr};
    for (const auto& profile : read.profiles) {
        if (is_blank(profile.api_key.value_or(""))) {
            ++outcome.skipped;
            continue;
        }
        outcome.profiles.push_back(preview_of(presets, profile));
    }
    if (outcome.profiles.empty()) return tl::unexpected(error_of("missing_api_key"));
    outcome.profile = outcome.profiles.front();
    return outcome;
}

}  // namespace

ProfileImportOutcome parse_exchange_document(const PresetTable& presets, string_view text) {
    auto outcome = parse(presets, text);
    if (outcome) return std::move(*outcome);
    return {.ok = false,
            .profile = std::nullopt,
            .profiles = {},
            .skipped = 0,
            .bundle = false,
            .error = std::move(outcome.error().error)};
}

Result<string> export_exchange_document(const ProfileStore& profiles, const string& id) {
    const auto profile = TRY(profiles.load(id));
    const auto key = TRY(profiles.api_key(profile));
    const auto kind = TRY(parse_provider_kind(profile.info.provider));
    const Json document{{"kind", single_kind},
                        {"v", supported_version},
                        {"data",
                         {{"name", profile.info.name},
                          {"provider", kind == ProviderKind::Anthropic ? "anthropic" : "openai"},
                          {"baseURL", profile.info.base_url.value_or("")},
                          {"apiKey", key.expose()},
                          {"model", profile.info.model}}}};
    return dump_json_pretty(document);
}

}  // namespace tavik::llm
