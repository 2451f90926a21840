#include "mcp/clients/guidance.h"

#include "base/text.h"
#include "mcp/clients/entries.h"
#include "store/settings.h"
#include "vault/credential_rows.h"

namespace tavik::mcp {
namespace {

using vault::CredentialKind;

constexpr char dismissed_setting[] = "guidance.dismissed_signature";
/// No secret goes into these files, so they keep the rights that they have.
constexpr mode_t any_mode = 0777;

constexpr std::pair<CredentialKind, std::string_view> git_platforms[] = {{CredentialKind::GithubToken, "GitHub"},
                                                                         {CredentialKind::GiteeToken, "Gitee"},
                                                                         {CredentialKind::GitcodeToken, "GitCode"},
                                                                         {CredentialKind::GitlabToken, "GitLab"}};

Result<std::string> guidance_file_read(const fs::path& path) {
    return TRY_OR(
        read_text_or_empty(path),
        custom_error(
            "读取指令文件失败，已中止写入（原文件未被改动）: {} —— {}。若该文件不是 UTF-8 编码（GBK / 带 BOM），请先转成 UTF-8 无 BOM 再重试。",
            path, error.text));
}

GuidanceTarget inspect(const ConfigTarget& place, AiClientKind kind) {
    GuidanceTarget target{place.label, place.guidance_path, place.is_global};
    if (auto text = read_text_or_empty(place.guidance_path); !text) {
        target.state = GuidanceState::Unreadable;
    } else if (path_exists(place.guidance_path)) {
        target.state = guidance_block_state(*text, kind);
        target.current_content = std::move(*text);
    }
    return target;
}

}  // namespace

Result<bool> guidance_block_remove(const fs::path& path) {
    const auto rest = without_guidance_blocks(TRY(guidance_file_read(path)));
    if (!rest) return false;

    std::error_code failed;
    // Deleting a link would leave the block in the file behind it.
    if (!rest->empty() || fs::is_symlink(path, failed)) {
        TRY(safe_replace_file(path, *rest, any_mode));
        return true;
    }
    TRY(back_up_file(path));
    fs::remove(path, failed);
    if (failed) return os_error(failed);
    return true;
}

std::vector<GuidanceTarget> Guidance::targets(AiClientKind kind) const {
    std::vector<GuidanceTarget> found;
    for (const auto& place : places_of(kind)) found.push_back(inspect(place, kind));
    return found;
}

std::string Guidance::suggestion(AiClientKind kind) const {
    std::vector<SnapshotRow> rows;
    for (const auto& credential : credentials_.list().value_or(std::vector<vault::CredentialMeta>())) {
        for (const auto& [git_kind, platform] : git_platforms) {
            if (credential.kind != git_kind) continue;
            // GitHub takes any user name beside a token.
            rows.push_back(
                {platform, credential.name, git_kind != CredentialKind::GithubToken && !non_blank(credential.account)});
        }
    }
    return guidance_text(kind, rows);
}

Result<std::string> Guidance::apply(AiClientKind kind, const std::string& path, std::string_view body) {
    const auto is_wanted = [&](const ConfigTarget& place) { return place.guidance_path.native() == path; };
    if (std::ranges::none_of(places_of(kind), is_wanted))
        return invalid_input("非法的指令文件目标（不在可写入实例列表内）: {}", path);

    const auto lock = lock_client_files();
    TRY(safe_replace_file(path, with_guidance_block(TRY(guidance_file_read(path)), kind, body), any_mode));
    clients_logger.info("Tavik 指令规则已写入: {}", path);
    return path;
}

GuidanceUpdateNotice Guidance::update_notice() const {
    GuidanceUpdateNotice notice{.signature = fmt::format("v{}", guidance_format_version)};
    for (const auto kind : {AiClientKind::ClaudeCode, AiClientKind::Codex}) {
        notice.signature += "-" + guidance_signature(kind);
        for (const auto& place : places_of(kind)) {
            if (inspect(place, kind).state == GuidanceState::Outdated && has_tavik_entry(place)) {
                notice.outdated.push_back({kind, place.label, place.guidance_path});
            }
        }
    }
    notice.should_prompt = !notice.outdated.empty() && settings_.get_or(dismissed_setting, "") != notice.signature;
    return notice;
}

Status Guidance::dismiss_notice(const std::string& signature) {
    return settings_.set(dismissed_setting, signature);
}

std::vector<ConfigTarget> Guidance::places_of(AiClientKind kind) const {
    if (kind == AiClientKind::Cursor) return {};
    return instance_targets(folders_, kind == AiClientKind::Codex ? Client::Codex : Client::ClaudeCode);
}

}  // namespace tavik::mcp
