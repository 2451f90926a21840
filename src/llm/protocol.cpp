/*
 * Builds endpoint URLs from a base that may be written in several forms, tells chat models from
 * others by their ids, reads token limits out of a model listing, and classifies error replies by
 * status and body text. The URL functions share bare_base and strip_endpoint_suffix, so a base
 * that already names an endpoint is cut back before a path is joined to it. Limits pass from
 * model_limits_from_listing through limit_from_keys to parse_limit_value, which decides the
 * accepted range. No state is kept between calls except the position that the caller of the
 * listing function holds.
 */
#include "llm/protocol.h"

#include <cmath>
#include <limits>

#include "base/text.h"

namespace tavik::llm {
namespace {

using std::string;
using std::string_view;

// Exclusive: 4294967295 is accepted and 4294967296 is refused, so the cast to uint32_t in
// parse_limit_value cannot lose bits.
constexpr uint64_t limit_bound = uint64_t{1} << 32;
constexpr size_t html_sniff_chars = 512;

// Matched anywhere inside a lowered id, so entries must be lower case, and a short one such as
// "asr" also excludes longer words that contain it.
constexpr string_view not_chat_words[] = {
    "embedding",  "embed",      "bge-",      "gte-",       "e5-",       "rerank",
    "whisper",    "sensevoice", "cosyvoice", "tts",        "asr",       "stable-diffusion",
    "sdxl",       "kolors",     "flux",      "image",      "dall-e",    "seedream",
    "seedance",   "t2i",        "i2v",       "t2v",        "img2video", "cogvideo",
    "hailuo",     "minimax-h3", "speech",    "transcribe", "captioner", "ocr",
    "moderation", "guard"};

constexpr string_view overflow_phrases[] = {"context_length_exceeded",
                                            "maximum context length",
                                            "context length",
                                            "context window",
                                            "prompt is too long",
                                            "prompt too long",
                                            "too many tokens",
                                            "exceeds the maximum number of tokens",
                                            "exceeded model token limit",
                                            "input is too long",
                                            "input length",
                                            "input tokens exceed",
                                            "请求内容过长",
                                            "超长",
                                            "输入长度",
                                            "超过最大长度",
                                            "上下文长度",
                                            "超出模型"};

// The order is a preference: within one object the first key with a usable limit wins.
constexpr string_view context_keys[] = {"context_length", "context_window", "max_context_length", "max_input_tokens"};
constexpr string_view output_keys[] = {"max_completion_tokens", "max_output_tokens", "max_tokens"};

bool contains_any(string_view text, std::span<const string_view> parts) {
    for (const auto part : parts)
        if (contains(text, part)) return true;
    return false;
}

/// The base with its trailing "#" and "/" removed, in that order.
string_view bare_base(string_view base) {
    return strip_end(strip_end(trim(base), "#"), "/");
}

std::optional<uint64_t> parse_unsigned(const Json& value) {
    // Asked first because is_number_integer also holds for unsigned numbers, and one above the
    // int64_t range would not survive the signed read below.
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer()) {
        const auto number = value.get<int64_t>();
        return number < 0 ? std::nullopt : std::optional<uint64_t>(number);
    }
    if (value.is_number_float()) {
        const auto number = value.get<double>();
        // NaN fails both comparisons with a bound, so without its own test it would reach the
        // cast, which is undefined for it.
        if (std::isnan(number) || number < 0) return std::nullopt;
        // 2^64 is the first double that uint64_t cannot hold. Larger values and infinity saturate
        // here, and parse_limit_value then refuses them as too large.
        if (number >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
        // The fraction is dropped: 8192.7 gives 8192, and 0.5 gives 0, which is no valid limit.
        return static_cast<uint64_t>(number);
    }
    if (value.is_string()) {
        auto text = trim(value.get_ref<const string&>());
        if (text.starts_with('+')) text.remove_prefix(1);
        // all_of holds for an empty range, so a lone "+" needs the empty test. "+4096" passes as
        // 4096, while "4,096" and "4k" give nothing.
        if (text.empty() || !std::ranges::all_of(text, is_ascii_digit)) return std::nullopt;
        return parse_number<uint64_t>(text);
    }
    return std::nullopt;
}

// Tries all keys on the provider object before looking at the entry, so a provider's
// max_input_tokens of 8000 beats the entry's context_length of 32000. An unusable value does not
// end the search.
std::optional<uint32_t> limit_from_keys(const Json& provider, const Json& entry, std::span<const string_view> keys) {
    for (const auto* object : {&provider, &entry})
        for (const auto key : keys)
            if (const auto limit = parse_limit_value(member(*object, key))) return limit;
    return std::nullopt;
}

}  // namespace

string strip_endpoint_suffix(string_view url) {
    for (const auto suffix : {chat_completions_path, messages_path}) {
        const auto before = strip_suffix(url, suffix);
        if (before && before->ends_with('/')) return string(strip_end(*before, "/"));
    }
    return string(url);
}

bool has_version_segment(string_view base_url) {
    const auto bare = strip_end(trim(base_url), "/");
    const auto slash = bare.rfind('/');
    const auto segment = slash == string_view::npos ? bare : bare.substr(slash + 1);
    return segment.size() >= 2 && segment[0] == 'v' && std::ranges::all_of(segment.substr(1), is_ascii_digit);
}

string join_endpoint(string_view base_url, string_view path) {
    return strip_endpoint_suffix(bare_base(base_url)) + "/" + string(path);
}

string messages_base_url(string_view base_url) {
    const auto base = trim(base_url);
    // Must be read before bare_base takes the "#" away.
    const bool keep_as_is = base.ends_with('#');
    auto result = strip_endpoint_suffix(bare_base(base));
    // An empty base stays empty here instead of turning into "/v1".
    if (keep_as_is || result.empty() || has_version_segment(result)) return result;
    return result + "/v1";
}

string endpoint_url(string_view base_url, string_view path) {
    const auto bare = bare_base(base_url);
    if (bare.ends_with("/" + string(path))) return string(bare);
    if (path == messages_path) return join_endpoint(messages_base_url(base_url), messages_path);
    return join_endpoint(base_url, path);
}

std::optional<string> suggest_versioned_url(string_view base_url) {
    const auto base = strip_end(trim(base_url), "/");
    if (base.empty() || has_version_segment(base)) return std::nullopt;
    // The added slash lets a closing "/v1beta" match too, which has_version_segment does not count
    // as a version. A "/v1/" in the middle of the path also rules the suggestion out.
    const auto slashed = string(base) + "/";
    if (contains(slashed, "/v1beta/") || contains(slashed, "/v1/")) return std::nullopt;
    return string(base) + "/v1";
}

bool is_chat_model(string_view model_id) {
    const auto id = ascii_lower(trim(model_id));
    return !id.empty() && !id.starts_with("lora/") && !contains_any(id, not_chat_words);
}

std::optional<string> first_chat_model(std::span<const string> model_ids) {
    for (const auto& id : model_ids)
        if (is_chat_model(id)) return id;
    return std::nullopt;
}

std::optional<uint32_t> parse_limit_value(const Json& value) {
    const auto number = parse_unsigned(value);
    if (!number || *number < 1 || *number >= limit_bound) return std::nullopt;
    return static_cast<uint32_t>(*number);
}

std::optional<ModelLimits> model_limits_from_listing(std::span<const Json> entries, size_t& position) {
    while (position < entries.size()) {
        // Advanced before the entry is judged, so skipped entries are not read again and a caller
        // can loop until nothing is returned.
        const auto& entry = entries[position++];
        const auto id = as_string(member(entry, "id"));
        if (!id) continue;
        const auto& provider = member(entry, "top_provider");
        const auto context = limit_from_keys(provider, entry, context_keys);
        const auto output = limit_from_keys(provider, entry, output_keys);
        if (!context && !output) continue;
        // Each limit gets a source only if the entry states it: with a context limit alone, the
        // output source stays empty.
        const auto source_of = [](const auto& limit) {
            return limit ? std::optional(LimitsSource::Endpoint) : std::nullopt;
        };
        return ModelLimits{*id, {context, output, LimitsSource::Endpoint, source_of(context), source_of(output)}};
    }
    return std::nullopt;
}

bool is_context_overflow(int status, string_view body) {
    if (status == 413) return true;
    if (status != 400 && status != 422) return false;
    const auto text = ascii_lower(body);
    // A complaint about the output limit can contain an overflow phrase: "max_tokens exceeds the
    // maximum number of tokens" would match the list. It counts as overflow only if it also speaks
    // of context, prompt or input.
    const bool names_output_limit = contains(text, "max_tokens") || contains(text, "max_completion_tokens");
    if (names_output_limit && !contains(text, "context") && !contains(text, "prompt") && !contains(text, "input"))
        return false;
    return contains_any(text, overflow_phrases);
}

bool rejects_stream_options(int status, string_view body) {
    // The status has to fit as well: a 500 that mentions stream_options is not taken as a
    // rejection.
    if (status != 400 && status != 422) return false;
    const auto text = ascii_lower(body);
    return contains(text, "stream_options") || contains(text, "include_usage");
}

bool looks_like_html(string_view body) {
    auto rest = trim_start(body);
    while (rest.starts_with("\xEF\xBB\xBF")) rest = trim_start(rest.substr(3));
    // Only the opening characters are lowered and searched, which bounds the work on a long body.
    const auto head = to_lower(first_chars(rest, html_sniff_chars));
    // The last case accepts something before the root tag, such as an XML declaration followed by
    // "<html", as long as the text opens with "<".
    return head.starts_with("<!doctype html") || head.starts_with("<html") ||
           (head.starts_with('<') && contains(head, "<html"));
}

}  // namespace tavik::llm
