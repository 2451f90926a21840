#pragma once

#include "mcp/clients/guidance_text.h"
#include "mcp/clients/places.h"

namespace tavik::store {
class Settings;
}
namespace tavik::vault {
class CredentialRows;
}

namespace tavik::mcp {

struct GuidanceTarget {
    std::string label;
    std::string guidance_path;
    bool is_global = false;
    GuidanceState state = GuidanceState::Missing;
    std::string current_content;
};
TAVIK_CAMEL_RECORD(GuidanceTarget, label, guidance_path, is_global, state, current_content)

struct GuidanceOutdatedItem {
    AiClientKind kind = AiClientKind::ClaudeCode;
    std::string label;
    std::string guidance_path;
};
TAVIK_CAMEL_RECORD(GuidanceOutdatedItem, kind, label, guidance_path)

struct GuidanceUpdateNotice {
    bool should_prompt = false;
    std::string signature;
    std::vector<GuidanceOutdatedItem> outdated;
};
TAVIK_CAMEL_RECORD(GuidanceUpdateNotice, should_prompt, signature, outdated)

/// Whether there was a block. A file that held nothing else is backed up and deleted.
Result<bool> guidance_block_remove(const fs::path& path);

/// The guidance blocks in the clients' instruction files. Where they were written is not recorded: they are found
/// by looking.
class Guidance {
public:
    Guidance(UserFolders folders, const vault::CredentialRows& credentials, store::Settings& settings)
        : folders_(std::move(folders)), credentials_(credentials), settings_(settings) {}

    std::vector<GuidanceTarget> targets(AiClientKind kind) const;
    /// The rules, with the present git credentials.
    std::string suggestion(AiClientKind kind) const;
    /// Answers the path.
    Result<std::string> apply(AiClientKind kind, const std::string& path, std::string_view body);

    /// The blocks of connected clients that an update of the program has left behind.
    GuidanceUpdateNotice update_notice() const;
    Status dismiss_notice(const std::string& signature);

private:
    std::vector<ConfigTarget> places_of(AiClientKind kind) const;

    const UserFolders folders_;
    const vault::CredentialRows& credentials_;
    store::Settings& settings_;
};

}  // namespace tavik::mcp
