#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/record.h"
#include "browser/fingerprint.h"
#include "commands/command_table.h"

// What an environment shows the sites it visits, as this engine can show it.
namespace tavik::browser {

class Environments;

/// What the pages of an environment would show with these fingerprint settings, and what this engine can't show.
struct FpPreview {
    std::string system;  ///< "Windows" or "macOS"
    /// The Chrome version that the user agent names: none, since this engine is no Chrome and says so.
    std::optional<unsigned> chrome_major;
    std::string user_agent;
    std::string platform;  ///< "Win32" or "MacIntel"
    /// None: the engine's own language.
    std::optional<std::string> lang;
    /// None: the machine's zone.
    std::optional<std::string> timezone;
    unsigned cores = 0;
    /// 0: the engine tells pages no memory size at all.
    unsigned memory_gb = 0;
    bool noise = true;
    /// Whether pages are kept from WebRTC, which this engine lacks: always.
    bool webrtc_block = true;
    std::optional<std::string> seed_code;
    /// The engine and its version, which the user agent names truthfully.
    std::string engine;
    /// What the engine shows otherwise than the settings ask, one sentence each.
    std::vector<std::string> limits;
};
TAVIK_RECORD(FpPreview, system, chrome_major, user_agent, platform, lang, timezone, cores, memory_gb, noise,
             webrtc_block, seed_code, engine, limits)

/// What a page is told of the machine's processors when the settings leave it to the machine.
unsigned host_cpu_count();

/// What the exit is known to be, where the preview is for a saved environment.
struct KnownExit {
    std::optional<std::string> country;
    std::optional<std::string> time_zone;
};

/// The preview of `preset` on an engine whose own agent and name are given.
FpPreview preview_fingerprint(const FingerprintPreset& preset, const std::optional<std::string>& env_id,
                              const KnownExit& exit, const std::string& engine_user_agent,
                              const std::string& engine_name);

/// The fingerprint preview.
void register_identity_commands(CommandTable& table, Environments& environments);

}  // namespace tavik::browser
