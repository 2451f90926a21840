/*
 * Builds the summaries shown for actions on stored credentials: copying a password, importing a
 * file, writing one out and comparing the two. Most fields come from the call's arguments, but the
 * size and destination helpers also look at the disk. What those two report is therefore the state
 * when the summary is built, and it can change before the tool runs.
 */
#include "base/files.h"
#include "base/text.h"
#include "gate/summary/summaries.h"

namespace tavik::gate {
namespace {

std::string path_target(const SummarizedCall& call) {
    return ellipsize(call.text("path"), 120);
}

SummaryFact credential_fact(const SummarizedCall& call) {
    return {"凭据", call.text("credential_name")};
}

// Uses the overload with an error code, so a missing file becomes text in the prompt instead of an
// exception. The separate is_file check gives a directory the same answer on every platform.
std::string source_size(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error || !is_file(path)) return "读不到（文件不存在或不是常规文件，执行时会报错）";
    return fmt::format("{} 字节", size);
}

// symlink_status does not follow links: a link at the path is judged as itself, so even a dangling
// one counts as existing and not as a new file.
const char* destination_state(const SummarizedCall& call) {
    std::error_code error;
    const auto status = fs::symlink_status(call.text("path"), error);
    if (error || !fs::exists(status)) return "不存在 → 新建";
    if (fs::is_directory(status)) return "是目录（执行时会被拒绝）";
    return call.flag("overwrite") ? "已存在 → **将被覆盖**" : "已存在，未允许覆盖（执行时会被拒绝）";
}

}  // namespace

namespace summaries {

ActionSummary password_copy(const SummarizedCall& call) {
    return {.verb = "复制密码到剪贴板",
            .risk = Risk::High,
            .consequence = "把密码明文复制到系统剪贴板（约 15 秒后自动清除）",
            .target = "凭据 " + call.text("credential_name")};
}

ActionSummary import_from_file(const SummarizedCall& call) {
    return {.verb = "把本地文件存进金库",
            .risk = Risk::High,
            .consequence = "Tavik 会读取该文件的内容并加密存为凭据（AI 看不到内容）；覆盖时原凭据值会被替换",
            .target = path_target(call),
            .facts = {{"文件大小", source_size(call.text("path"))},
                      {"存为凭据", call.text("credential_name")},
                      {"编码", call.text("encoding", "text")}}};
}

ActionSummary write_file(const SummarizedCall& call) {
    return {.verb = "把凭据写成本地文件",
            .risk = Risk::High,
            .consequence = "凭据内容会以**明文**写到该路径，出了金库就不再受保护",
            .target = path_target(call),
            .facts = {credential_fact(call), {"目标文件", destination_state(call)}}};
}

ActionSummary compare_file(const SummarizedCall& call) {
    return {
        .verb = "核对凭据与本地文件", .risk = Risk::Low, .target = path_target(call), .facts = {credential_fact(call)}};
}

}  // namespace summaries

// The caller must say whether the credential exists, since the arguments cannot tell. Existence is
// tested first: overwrite=true with an unused name still reads as a new credential.
SummaryFact import_mode_fact(bool credential_exists, const Json& args) {
    if (!credential_exists) return {"方式", "新建"};
    if (json_arg_flag(args, "overwrite")) return {"方式", "**覆盖已有凭据**（原值会被替换）"};
    return {"方式", "同名已存在，未允许覆盖（执行时会被拒绝）"};
}

}  // namespace tavik::gate
