#pragma once

#include <span>

#include "base/record.h"

// The rules that Tavik writes into an agent's standing instructions, as one marked block among the user's own text.
namespace tavik::mcp {

enum class AiClientKind { ClaudeCode, Codex, Cursor };
TAVIK_ENUM(AiClientKind, "claude_code", "codex", "cursor")

enum class GuidanceState { Missing, NoBlock, UpToDate, Outdated, Unreadable };
TAVIK_ENUM(GuidanceState, "missing", "no_block", "up_to_date", "outdated", "unreadable")

inline constexpr uint32_t guidance_format_version = 10;

/// A git credential, as the rules list it.
struct SnapshotRow {
    std::string_view platform;
    std::string credential_name;
    bool lacks_account = false;
};

std::string guidance_text(AiClientKind kind, std::span<const SnapshotRow> rows);
/// Changes with the program's wording, never with the user's credentials.
std::string guidance_signature(AiClientKind kind);

/// Judged by the first block's begin line alone, so that the user may edit the body.
GuidanceState guidance_block_state(std::string_view text, AiClientKind kind);
/// The text with exactly one block: in the place of the first that it had, or else at its end.
std::string with_guidance_block(std::string_view text, AiClientKind kind, std::string_view body);
/// Nothing if the text has no block.
std::optional<std::string> without_guidance_blocks(std::string_view text);

}  // namespace tavik::mcp
