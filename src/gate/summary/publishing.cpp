/*
 * Summarizes publishing to crates.io and Maven Central, and moving publishing or signing
 * credentials into and out of the vault. Each entry works from the arguments alone; no file or
 * deployment is opened to build the text. Everything here is high risk except a crate dry run.
 * Where an argument is optional, the fallback text tells the user which default is assumed instead
 * of leaving a "?".
 */
#include "base/text.h"
#include "gate/summary/previews.h"
#include "gate/summary/summaries.h"

namespace tavik::gate {
namespace {

SummaryFact server_id_fact(const SummarizedCall& call) {
    // Shared by the export and the import of Maven settings, so both show the same default.
    return {"server id", call.text("server_id", "central（默认）")};
}

// Absent and zero mean different things: no value shows the default of 60 minutes, 0 shows that
// automatic deletion is off, and 15 shows 15 minutes. The absent case must be tested before the
// value is read.
std::string settings_lifetime(const SummarizedCall& call) {
    const auto minutes = uint_at(call.args, "ttl_minutes");
    if (!minutes) return "60 分钟后（默认）";
    return *minutes == 0 ? "关闭（需手动删）" : fmt::format("{} 分钟后", *minutes);
}

}  // namespace

namespace summaries {

ActionSummary crates_publish(const SummarizedCall& call) {
    const auto target = fmt::format("crates.io · {} {}", call.text("package"), call.text("version"));
    // Built before the branch because the dry run and the real publication both show it.
    const SummaryFact folder{"目录", call.text("manifest_dir")};
    // The flag is false when missing, so a call that does not ask for a dry run gets the full
    // warning. The dry run carries no consequence and no credential.
    if (call.flag("dry_run")) {
        return {.verb = "预检 crate 发布（不上传）", .risk = Risk::Low, .target = target, .facts = {folder}};
    }
    return {.verb = "发布 crate 到 crates.io",
            .risk = Risk::High,
            .consequence = "该版本将永久留在 crates.io，不能删除、不能覆盖（只能 yank）；发现问题只能再发新版本",
            .target = target,
            .facts = {folder, {"凭据", call.text("credential_name")}}};
}

ActionSummary maven_deployment_publish(const SummarizedCall& call) {
    return {.verb = "发布到 Maven Central",
            .risk = Risk::High,
            .consequence = "该版本将永久留在公共 Maven Central，不可删除、不可修改；发现问题只能再发新版本",
            .target = call.text("confirm_gav", "(未指定坐标)"),
            .facts = {{"部署 ID", call.text("deployment_id")}}};
}

ActionSummary maven_deployment_drop(const SummarizedCall& call) {
    return {.verb = "丢弃 Maven 部署",
            .risk = Risk::High,
            .consequence = "丢弃这次尚未发布的部署，需重新构建并上传才能再发",
            .target = "部署 " + call.text("deployment_id")};
}

ActionSummary maven_settings_materialize(const SummarizedCall& call) {
    const auto path = call.given("dest_path");
    // The tokens and passphrase leave the vault as plaintext, hence the high risk and the lifetime
    // fact next to the target.
    return {.verb = "导出 Maven 凭据到临时文件",
            .risk = Risk::High,
            .consequence = "Portal token 与 GPG 口令将以**明文**写入该文件，供 mvn -s 使用；用完需删除",
            .target = path ? "文件 " + file_name_part(*path) : "系统临时目录（随机文件名）",
            .facts = {server_id_fact(call), {"自动删除", settings_lifetime(call)}}};
}

ActionSummary maven_import_from_settings(const SummarizedCall& call) {
    return {.verb = "导入 Maven 发布凭据",
            .risk = Risk::High,
            .consequence = "Tavik 将读取本地 settings.xml 中的 Portal token 与 GPG 口令并加密入库",
            .target = "凭据 " + call.text("credential_name"),
            .facts = {{"读取文件", call.text("settings_path", "~/.m2/settings.xml（默认）")}, server_id_fact(call)}};
}

ActionSummary codesign_import_from_dir(const SummarizedCall& call) {
    return {.verb = "导入本地签名资产",
            .risk = Risk::High,
            .consequence = "Tavik 会读取该目录下的密钥 / 证书 / 密码文件（key、pwd、mac.txt、.p12）并存入金库",
            .target = ellipsize(call.text("dir"), 100),
            .facts = {{"存为凭据", call.text("credential_name", "(自动命名)")}}};
}

ActionSummary codesign_materialize_local(const SummarizedCall& call) {
    return {.verb = "把签名证书落盘",
            .risk = Risk::High,
            .consequence = "证书与密码会以**明文**写到该目录，出了金库就不再受保护，用完请自行删除",
            .target = ellipsize(call.text("dest_dir"), 100),
            .facts = {{"凭据", call.text("credential_name")}, {"落地范围", call.text("os", "both")}}};
}

}  // namespace summaries

}  // namespace tavik::gate
