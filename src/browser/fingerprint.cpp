#include "browser/fingerprint.h"

#include <fmt/format.h>

#include <array>

#include "base/text.h"
#include "resources/identity_js.h"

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

/// The exits' countries most often met, each with the zone and language that most of its people use.
constexpr std::array<ExitCountry, 42> country_table{{
    {"US", "America/New_York", "en-US"},
    {"CA", "America/Toronto", "en-CA"},
    {"MX", "America/Mexico_City", "es-MX"},
    {"BR", "America/Sao_Paulo", "pt-BR"},
    {"AR", "America/Argentina/Buenos_Aires", "es-AR"},
    {"GB", "Europe/London", "en-GB"},
    {"IE", "Europe/Dublin", "en-IE"},
    {"FR", "Europe/Paris", "fr-FR"},
    {"DE", "Europe/Berlin", "de-DE"},
    {"AT", "Europe/Vienna", "de-AT"},
    {"CH", "Europe/Zurich", "de-CH"},
    {"NL", "Europe/Amsterdam", "nl-NL"},
    {"BE", "Europe/Brussels", "nl-BE"},
    {"ES", "Europe/Madrid", "es-ES"},
    {"PT", "Europe/Lisbon", "pt-PT"},
    {"IT", "Europe/Rome", "it-IT"},
    {"SE", "Europe/Stockholm", "sv-SE"},
    {"NO", "Europe/Oslo", "nb-NO"},
    {"DK", "Europe/Copenhagen", "da-DK"},
    {"FI", "Europe/Helsinki", "fi-FI"},
    {"PL", "Europe/Warsaw", "pl-PL"},
    {"CZ", "Europe/Prague", "cs-CZ"},
    {"HU", "Europe/Budapest", "hu-HU"},
    {"GR", "Europe/Athens", "el-GR"},
    {"TR", "Europe/Istanbul", "tr-TR"},
    {"UA", "Europe/Kyiv", "uk-UA"},
    {"RU", "Europe/Moscow", "ru-RU"},
    {"IL", "Asia/Jerusalem", "he-IL"},
    {"AE", "Asia/Dubai", "ar-AE"},
    {"IN", "Asia/Kolkata", "en-IN"},
    {"SG", "Asia/Singapore", "en-SG"},
    {"MY", "Asia/Kuala_Lumpur", "ms-MY"},
    {"TH", "Asia/Bangkok", "th-TH"},
    {"VN", "Asia/Ho_Chi_Minh", "vi-VN"},
    {"ID", "Asia/Jakarta", "id-ID"},
    {"PH", "Asia/Manila", "en-PH"},
    {"CN", "Asia/Shanghai", "zh-CN"},
    {"HK", "Asia/Hong_Kong", "zh-HK"},
    {"TW", "Asia/Taipei", "zh-TW"},
    {"JP", "Asia/Tokyo", "ja-JP"},
    {"KR", "Asia/Seoul", "ko-KR"},
    {"AU", "Australia/Sydney", "en-AU"},
}};

/// The parenthesised part of a user agent that names the system, as each system's own browsers write it.
std::string_view platform_token(bool mac) {
    return mac ? "Macintosh; Intel Mac OS X 10_15_7" : "Windows NT 10.0; Win64; x64";
}

Status check_choice(const Json& fingerprint, const char* key, std::initializer_list<std::string_view> choices,
                    std::string_view what) {
    if (!fingerprint.contains(key) || fingerprint[key].is_null()) return {};
    const auto& value = fingerprint[key];
    if (value.is_string() && is_one_of(value.get<std::string>(), choices)) return {};
    return invalid_input("指纹{}设置不认识：{}", what, value.is_string() ? value.get<std::string>() : value.dump());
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

Result<FingerprintPreset> check_fingerprint_preset(const Json& fingerprint) {
    if (fingerprint.is_null()) return parse_fingerprint_preset(Json::object());
    if (!fingerprint.is_object()) return invalid_input("指纹配置格式不对");
    TRY(check_choice(fingerprint, "preset", {"win", "mac"}, "系统"));
    TRY(check_choice(fingerprint, "webrtc", {"block", "allow"}, " WebRTC "));
    TRY(check_choice(fingerprint, "noise", {"noise", "off"}, "噪声"));
    for (const auto* key : {"lang", "tz"}) {
        if (fingerprint.contains(key) && !fingerprint[key].is_string() && !fingerprint[key].is_null())
            return invalid_input("指纹的{}要写成文字", std::string_view(key) == "lang" ? "语言" : "时区");
    }
    if (fingerprint.contains("hw") && !fingerprint["hw"].is_null()) {
        const auto& cores = fingerprint["hw"];
        if (!cores.is_number_integer() || cores.get<int64_t>() < 1 || cores.get<int64_t>() > max_cores)
            return invalid_input("指纹 CPU 核数要在 1 到 {} 之间：{}", max_cores, cores.dump());
    }
    return parse_fingerprint_preset(fingerprint);
}

std::optional<std::string> fingerprint_seed_code(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    constexpr unsigned half = 16;
    constexpr uint32_t low_mask = 0xffff;
    const auto hash = fnv1a(*text);
    return fmt::format("{:04X}-{:04X}", hash >> half, hash & low_mask);
}

uint32_t fingerprint_seed(std::string_view env) {
    return fnv1a(env);
}

std::span<const ExitCountry> exit_countries() {
    return country_table;
}

const ExitCountry* find_exit_country(std::string_view code) {
    const auto upper = ascii_upper(trim(code));
    const auto found = std::ranges::find(country_table, upper, &ExitCountry::code);
    return found == country_table.end() ? nullptr : &*found;
}

std::optional<std::string> fingerprint_language(const FingerprintPreset& preset,
                                                const std::optional<std::string>& exit_country) {
    if (preset.language) return preset.language;
    const auto* country = exit_country ? find_exit_country(*exit_country) : nullptr;
    if (!country) return std::nullopt;
    return std::string(country->language);
}

std::optional<std::string> fingerprint_time_zone(const FingerprintPreset& preset,
                                                 const std::optional<std::string>& exit_zone,
                                                 const std::optional<std::string>& exit_country) {
    if (preset.time_zone) return preset.time_zone;
    if (exit_zone) return exit_zone;
    const auto* country = exit_country ? find_exit_country(*exit_country) : nullptr;
    if (!country) return std::nullopt;
    return std::string(country->time_zone);
}

std::string_view navigator_platform(bool mac) {
    return mac ? "MacIntel" : "Win32";
}

std::string ua_for_platform(bool mac, std::string_view engine_user_agent) {
    const auto open = engine_user_agent.find('(');
    const auto close = open == std::string_view::npos ? open : engine_user_agent.find(')', open);
    if (close == std::string_view::npos) {
        // No system named: it goes after the first word, where every browser names it.
        const auto space = std::min(engine_user_agent.find(' '), engine_user_agent.size());
        return fmt::format("{} ({}){}", engine_user_agent.substr(0, space), platform_token(mac),
                           engine_user_agent.substr(space));
    }
    return fmt::format("{}({}){}", engine_user_agent.substr(0, open), platform_token(mac),
                       engine_user_agent.substr(close + 1));
}

std::optional<std::pair<std::string, unsigned>> fp_chrome_version(std::string_view user_agent) {
    constexpr std::string_view marker = "Chrome/";
    const auto at = user_agent.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    auto version = user_agent.substr(at + marker.size());
    version = version.substr(0, std::min(version.find(' '), version.size()));
    const auto major_text = version.substr(0, std::min(version.find('.'), version.size()));
    unsigned major = 0;
    const auto [end, error] = std::from_chars(major_text.data(), major_text.data() + major_text.size(), major);
    if (major_text.empty() || error != std::errc() || end != major_text.data() + major_text.size()) return std::nullopt;
    return std::pair(std::string(version), major);
}

std::string identity_page_script(const PageIdentity& identity) {
    const Json config = {{"seed", identity.seed},
                         {"platform", identity.platform},
                         {"cores", identity.cores},
                         {"noise", identity.canvas_noise},
                         {"locale", identity.locale ? Json(*identity.locale) : Json()}};
    return fmt::format("(() => {{\nconst config = {};\n{}}})();\n", config.dump(), resources::identity_js());
}

}  // namespace tavik::browser
