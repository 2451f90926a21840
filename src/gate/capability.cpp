/*
 * Finds the group label of a capability name in a fixed table of prefixes and exact names.
 */
#include "gate/capability.h"

#include <algorithm>

#include "base/text.h"

namespace tavik::gate {
namespace {

// A name belongs to the group if it starts with one of the prefixes or equals one of the names.
// Either list may be empty.
struct Group {
    std::string_view label;
    std::vector<std::string_view> prefixes = {};
    std::vector<std::string_view> names = {};
};

// The first match decides.
const std::vector<Group> groups = {
    {"GitHub", {"github_"}, {"gh_api"}},
    {"Gitee", {"gitee_"}},
    {"GitCode", {"gitcode_"}},
    {"本地工作区", {"workspace_"}},
    {"Git 本地", {}, {"git_push", "git_clone"}},
    {"Git 多平台（远端）", {"git_"}},
    {"GitLab", {"gitlab_"}},
    {"对象存储", {"r2_", "cos_"}},
    {"Maven Central", {"maven_"}},
    {"Rust / crates.io", {"crates_"}},
    {"MQTT / 物联网", {"mqtt_"}},
    {"代码签名", {"codesign_"}},
    {"加密分享 / 文件加密", {"share_", "file_lock_"}},
    {"邮件", {}, {"send_mail", "read_mail", "search_mail", "list_mail"}},
    {"HTTP 代理", {"http_"}},
    {"密码管理", {"password_", "totp_"}},
    {"安全管家", {"credential_", "policy_"}},
    {"元工具 / 自省",
     {},
     {"list_credentials", "get_credential_meta", "list_capabilities", "get_capability_detail",
      "credentials_for_capability", "list_expiring_credentials", "recent_audit_logs", "audit_search", "audit_stats"}},
    {"系统级", {}, {"get_app_info", "list_mcp_tokens", "list_external_clients", "kill_switch_status"}},
};

}  // namespace

std::string_view capability_group_table(std::string_view name) {
    const auto starts_name = [&](std::string_view prefix) { return name.starts_with(prefix); };
    for (const auto& group : groups) {
        // Order matters here: git_push meets the exact name in the local group before the prefix
        // git_ further down, while git_fetch gets past the local group and falls to that prefix.
        if (std::ranges::any_of(group.prefixes, starts_name) || is_one_of(name, group.names)) return group.label;
    }
    // The labels are string literals, so the returned view doesn't depend on the lifetime of name.
    return "其他";
}

}  // namespace tavik::gate
