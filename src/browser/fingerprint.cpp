#include "browser/fingerprint.h"

#include <fmt/format.h>

#include "base/text.h"

namespace tavik::browser {
namespace {

constexpr int64_t max_cores = 64;

std::optional<std::string> text_of(const Json& fingerprint, const char* key) {
    if (!fingerprint.is_object() || !fingerprint.contains(key) || !fingerprint[key].is_string()) return std::nullopt;
    return fingerprint[key].get<std::string>();
}

/// A blank language or zone is the automatic one.
std::optional<std::string> preset_text(const Json& fingerprint, const char* key) {
    auto text = text_of(fingerprint, key);
    if (!text || trim(*text).empty()) return std::nullopt;
    return std::string(trim(*text));
}

uint32_t fnv1a(std::string_view text) {
    constexpr uint32_t offset_basis = 0x811c9dc5;
    constexpr uint32_t prime = 16777619;
    uint32_t hash = offset_basis;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= prime;
    }
    return hash;
}

}  // namespace

FingerprintPreset parse_fingerprint_preset(const Json& fingerprint) {
    FingerprintPreset preset;
    preset.language = preset_text(fingerprint, "lang");
    preset.time_zone = preset_text(fingerprint, "tz");
    if (fingerprint.is_object() && fingerprint.contains("hw") && fingerprint["hw"].is_number_integer()) {
        preset.cpu_cores = static_cast<unsigned>(std::clamp<int64_t>(fingerprint["hw"].get<int64_t>(), 1, max_cores));
    }
    preset.mac = text_of(fingerprint, "preset") == "mac";
    preset.block_webrtc = text_of(fingerprint, "webrtc") != "allow";
    preset.canvas_noise = text_of(fingerprint, "noise") != "off";
    return preset;
}

Result<FingerprintPreset> read_fingerprint_column(std::string_view stored) {
    auto parsed = parse_json(stored);
    if (!parsed) return custom_error("指纹设置读不出来（{}）", parsed.error().message());
    if (!parsed->is_object()) return custom_error("指纹设置不是一个对象");
    return parse_fingerprint_preset(*parsed);
}

std::optional<std::string> fingerprint_seed_code(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    constexpr unsigned half = 16;
    constexpr uint32_t low_mask = 0xffff;
    const auto hash = fnv1a(*text);
    return fmt::format("{:04X}-{:04X}", hash >> half, hash & low_mask);
}

}  // namespace tavik::browser
