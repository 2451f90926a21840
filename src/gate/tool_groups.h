/*
 * Holds the group labels as compile-time constants, so that `Builtin::group`, which is a
 * `string_view` and owns nothing, can point at them for the whole run.
 */
#pragma once

#include <string_view>

// The groups under which tools are shown. A tool names its own.
namespace tavik::gate::tool_groups {

// These values are the text of the labels themselves, so two constants with equal text would be
// one group to code that compares them.
inline constexpr std::string_view github = "GitHub";
inline constexpr std::string_view gitee = "Gitee";
inline constexpr std::string_view gitcode = "GitCode";
inline constexpr std::string_view workspaces = "本地工作区";
// Also the group of `git_clone` and `git_push`, although both talk to a remote.
inline constexpr std::string_view local_git = "Git 本地";
inline constexpr std::string_view remote_git = "Git 多平台（远端）";
inline constexpr std::string_view gitlab = "GitLab";
inline constexpr std::string_view object_storage = "对象存储";
inline constexpr std::string_view maven = "Maven Central";
inline constexpr std::string_view crates = "Rust / crates.io";
inline constexpr std::string_view mqtt = "MQTT / 物联网";
inline constexpr std::string_view code_signing = "代码签名";
inline constexpr std::string_view sharing = "加密分享 / 文件加密";
inline constexpr std::string_view mail = "邮件";
inline constexpr std::string_view http = "HTTP 代理";
inline constexpr std::string_view passwords = "密码管理";
inline constexpr std::string_view credential_care = "安全管家";
inline constexpr std::string_view inspection = "元工具 / 自省";
inline constexpr std::string_view system = "系统级";
/// Also every capability that the user defined.
inline constexpr std::string_view others = "其他";

}  // namespace tavik::gate::tool_groups
