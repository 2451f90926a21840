#include "browser/identity.h"

#include <thread>

#include "base/log.h"
#include "browser/environments.h"

namespace tavik::browser {
namespace {

constexpr unsigned unknown_cpu_count = 4;

std::vector<std::string> engine_limits(const FingerprintPreset& preset, const std::string& engine,
                                       const FpPreview& preview) {
    std::vector<std::string> limits;
    limits.push_back(fmt::format(
        "UA 只改系统那一段，其余照这个内核（{}）自己的写，不冒充 Chrome：网页遇到的本来就是这个内核", engine));
    limits.emplace_back(
        preset.block_webrtc
            ? "这个内核没有 WebRTC（RTCPeerConnection），网页本来就拿不到本机 IP，封堵总是成立"
            : "选了允许 WebRTC，但这个内核没有 RTCPeerConnection：网页仍拿不到本机 IP，视频通话也用不了");
    limits.emplace_back(
        preset.canvas_noise
            ? "平台、CPU 核数、默认语言格式和画布噪声只改网页和它的各层框架；网页开的 Worker 里看到的是本机的值，也没有噪声"
            : "平台、CPU 核数和默认语言格式只改网页和它的各层框架；网页开的 Worker 里看到的是本机的值");
    limits.emplace_back("这个内核不向网页报内存大小（没有 navigator.deviceMemory），内存无从伪装，也无从泄露");
    if (!preview.lang || !preview.timezone) {
        limits.emplace_back("语言或时区跟着出口走，出口还没探测到的部分先用本机的，打开网页时再定");
    }
    limits.emplace_back("时区对整个环境生效：出口时区变了，这个环境开着的网页会重新打开");
    return limits;
}

}  // namespace

unsigned host_cpu_count() {
    const auto count = std::thread::hardware_concurrency();
    return count == 0 ? unknown_cpu_count : count;
}

FpPreview preview_fingerprint(const FingerprintPreset& preset, const std::optional<std::string>& env_id,
                              const KnownExit& exit, const std::string& engine_user_agent,
                              const std::string& engine_name) {
    FpPreview preview;
    preview.system = preset.mac ? "macOS" : "Windows";
    preview.user_agent = ua_for_platform(preset.mac, engine_user_agent);
    if (auto chrome = fp_chrome_version(preview.user_agent)) preview.chrome_major = chrome->second;
    preview.platform = std::string(navigator_platform(preset.mac));
    preview.lang = fingerprint_language(preset, exit.country);
    preview.timezone = fingerprint_time_zone(preset, exit.time_zone, exit.country);
    preview.cores = preset.cpu_cores.value_or(host_cpu_count());
    preview.noise = preset.canvas_noise;
    preview.seed_code = fingerprint_seed_code(env_id);
    preview.engine = engine_name;
    preview.limits = engine_limits(preset, engine_name, preview);
    return preview;
}

EngineIdentity Environments::engine_identity() {
    {
        std::lock_guard lock(identity_mutex_);
        if (engine_identity_) return *engine_identity_;
    }
    EngineIdentity found{.user_agent = pages_.engine_user_agent(), .name = pages_.engine_name()};
    std::lock_guard lock(identity_mutex_);
    if (!found.user_agent.empty()) engine_identity_ = found;
    return found;
}

Result<std::string> Environments::apply_fingerprint(const std::string& env, const FingerprintPreset& preset,
                                                    platform::WebProfile& profile) {
    const auto engine = engine_identity();
    // Sent as it is, the engine's own agent would name the real system.
    if (engine.user_agent.empty()) return custom_error("内核没有报出自己的 UA");
    const auto country = exit_country(env);
    if (auto language = fingerprint_language(preset, country)) profile.languages = {*language};
    profile.time_zone = fingerprint_time_zone(preset, exit_time_zone(env), country);
    profile.user_agent = ua_for_platform(preset.mac, engine.user_agent);
    return identity_page_script(
        {.seed = fingerprint_seed(env),
         .platform = std::string(navigator_platform(preset.mac)),
         .cores = preset.cpu_cores.value_or(host_cpu_count()),
         .canvas_noise = preset.canvas_noise,
         .locale = profile.languages.empty() ? std::nullopt : std::optional(profile.languages.front())});
}

void Environments::spawn_exit_time_zone_recheck(std::string env) {
    {
        std::lock_guard lock(profiles_mutex_);
        if (!zone_follows_exit_.contains(env)) return;
    }
    {
        std::lock_guard lock(identity_mutex_);
        if (!rechecks_running_.insert(env).second) return;
    }
    pool_.spawn([this, env = std::move(env)](std::stop_token) {
        struct Done {
            Environments& environments;
            const std::string& env;
            ~Done() {
                std::lock_guard lock(environments.identity_mutex_);
                environments.rechecks_running_.erase(env);
            }
        } done{*this, env};
        recheck_exit_time_zone(env);
    });
}

void Environments::forget_exit(const std::string& env) {
    std::lock_guard lock(exits_mutex_);
    exit_locale_cache_.erase(env);
    exit_countries_.erase(env);
    exit_time_zones_.erase(env);
}

void register_identity_commands(CommandTable& table, Environments& environments) {
    table.sync("browser_env_fp_preview", {"fingerprint", "envId", "hostUa"},
               [&](Json fingerprint, std::optional<std::string> env_id,
                   std::optional<std::string> host_ua) -> Result<FpPreview> {
                   const auto preset = TRY(check_fingerprint_preset(fingerprint));
                   auto engine = environments.engine_identity();
                   // Our own pages run on the same engine: their agent stands in while the engine is silent.
                   if (engine.user_agent.empty() && host_ua) engine.user_agent = *host_ua;
                   KnownExit exit;
                   if (env_id) exit = {environments.exit_country(*env_id), environments.exit_time_zone(*env_id)};
                   return preview_fingerprint(preset, env_id, exit, engine.user_agent, engine.name);
               });
}

}  // namespace tavik::browser
