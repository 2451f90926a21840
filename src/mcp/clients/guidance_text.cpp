#include "mcp/clients/guidance_text.h"

#include "base/text.h"
#include "crypto/digest.h"
#include "resources/guidance_md.h"

namespace tavik::mcp {
namespace {

constexpr std::string_view begin_marker = "<!-- TAVIK:GUIDANCE:BEGIN";
constexpr std::string_view end_marker = "<!-- TAVIK:GUIDANCE:END -->";
constexpr size_t signature_digits = 8;

std::string_view client_sentence(AiClientKind kind) {
    constexpr std::string_view sentences[] = {
        "本段写在 Claude Code 全局记忆 `CLAUDE.md`，对所有项目生效。Tavik 的工具以 `mcp__tavik__` 前缀出现。",
        "本段写在 Codex 全局指令 `AGENTS.md`。Tavik 的工具可能收在 `codex_apps` 里 —— 需要时用 `tool_search` 搜「tavik gitee repo list」等直接取用，**别自己 shell 调 git**。",
        "本段放到 Cursor 的**项目根** `AGENTS.md`（Cursor 会读），或 `.cursor/rules/`。Tavik 的工具以 `mcp__tavik__` 前缀出现。",
    };
    return sentences[static_cast<size_t>(kind)];
}

std::string credentials_section(std::span<const SnapshotRow> rows) {
    if (rows.empty()) {
        return "## 凭据\n\n"
               "- `git_push` 不用传 `credential_name`：Tavik 按远程地址选择；同一平台有多条时会报出候选，再显式传入其中一条。\n"
               "- 其他工具需要 `credential_name` 时，问用户或调 `list_credentials`，不要猜。\n"
               "- `git_push` 不用传 `username`。";
    }
    std::string section =
        "## 凭据（快照）\n\n"
        "`git_push` 省略 `credential_name` 时按远程地址选择凭据，同一平台有多条时会报出候选。其他工具的 `credential_name` 从下表取。下表是写入本文件时的快照：报告某个名字不存在时，用 `list_credentials` 核实。\n\n"
        "| 平台 | credential_name |\n"
        "|---|---|\n";
    for (const auto& row : rows) {
        section +=
            fmt::format("| {} | `{}`{} |\n", row.platform, row.credential_name, row.lacks_account ? "  ⚠️" : "");
    }
    section += "\n> `username` 不用传 —— Tavik 按凭据自动带出。";
    if (std::ranges::any_of(rows, &SnapshotRow::lacks_account)) {
        section +=
            "\n> ⚠️ 标记的凭据没填登录名，用它推 Gitee / GitCode 会失败 —— 去 Tavik 凭据管理补填该凭据的「账号」字段。";
    }
    return section;
}

/// There is one more piece of the user's text than there are blocks.
struct Pieces {
    std::vector<std::string_view> around;
    std::vector<std::string_view> blocks;
};

/// A marker without its partner counts as the user's text, so nothing of theirs is ever taken into a block.
Pieces cut_at_blocks(std::string_view text) {
    Pieces pieces;
    size_t piece_begin = 0;
    for (size_t at = 0, end; (end = text.find(end_marker, at)) != std::string_view::npos;) {
        end += end_marker.size();
        if (const auto offset = text.substr(at, end - at).rfind(begin_marker); offset != std::string_view::npos) {
            const auto begin = at + offset;
            pieces.around.push_back(text.substr(piece_begin, begin - piece_begin));
            pieces.blocks.push_back(text.substr(begin, end - begin));
            piece_begin = end;
        }
        at = end;
    }
    pieces.around.push_back(text.substr(piece_begin));
    return pieces;
}

}  // namespace

std::string guidance_text(AiClientKind kind, std::span<const SnapshotRow> rows) {
    const auto text = replace_all(resources::guidance_md(), "{client}", client_sentence(kind));
    return replace_all(text, "{credentials}", credentials_section(rows));
}

std::string guidance_signature(AiClientKind kind) {
    return crypto::sha256_hex(guidance_text(kind, {})).substr(0, signature_digits);
}

GuidanceState guidance_block_state(std::string_view text, AiClientKind kind) {
    const auto blocks = cut_at_blocks(text).blocks;
    if (blocks.empty()) return GuidanceState::NoBlock;

    uint32_t version = 0;
    std::optional<std::string_view> signature;
    const auto header = blocks.front().substr(begin_marker.size());
    for (const auto word : split_whitespace(header.substr(0, header.find("-->")))) {
        if (word.starts_with('v')) version = parse_number<uint32_t>(word.substr(1)).value_or(version);
        if (word.starts_with("s=")) signature = word.substr(2);
    }
    const bool current = version >= guidance_format_version && (!signature || signature == guidance_signature(kind));
    return current ? GuidanceState::UpToDate : GuidanceState::Outdated;
}

std::string with_guidance_block(std::string_view text, AiClientKind kind, std::string_view body) {
    const auto block = fmt::format("{} v{} s={} -->\n{}\n{}", begin_marker, guidance_format_version,
                                   guidance_signature(kind), trim(body), end_marker);
    const auto around = cut_at_blocks(text).around;
    if (around.size() == 1) return fmt::format("{}{}{}\n", trim_end(text), is_blank(text) ? "" : "\n\n", block);

    auto replaced = fmt::format("{}{}{}", around[0], block, around[1]);
    for (const auto piece : std::span(around).subspan(2)) replaced += strip_start(piece, "\r\n");
    return replaced;
}

std::optional<std::string> without_guidance_blocks(std::string_view text) {
    auto [around, blocks] = cut_at_blocks(text);
    if (blocks.empty()) return std::nullopt;

    for (auto& piece : around) piece = trim_end(strip_start(piece, "\r\n"));
    std::erase(around, "");
    const std::string line_end = contains(text, "\r\n") ? "\r\n" : "\n";
    return around.empty() ? "" : join(around, line_end + line_end) + line_end;
}

}  // namespace tavik::mcp
