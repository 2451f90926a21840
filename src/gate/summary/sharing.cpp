/*
 * Summarizes sharing encrypted packs, adding recipients, encrypting files in place and removing
 * pack records. File lists are shortened with first_paths, while the number beside them comes from
 * the whole list, so the user sees how much is affected even when few paths are named.
 */
#include "base/text.h"
#include "gate/summary/previews.h"
#include "gate/summary/summaries.h"

namespace tavik::gate {
namespace {

// Up to two paths are shown. Three files read as a count of 3, the first two paths and a trailing
// "等"; with one or two files that suffix is left out.
std::string packed_files(const SummarizedCall& call) {
    constexpr size_t most_shown = 2;
    const auto count = call.list("files").size();
    return fmt::format("{} 个：{}{}", count, first_paths(member(call.args, "files"), most_shown),
                       count > most_shown ? " 等" : "");
}

}  // namespace

namespace summaries {

ActionSummary share_pack_create(const SummarizedCall& call) {
    // Decides both the target line and the extra recipient fact. With no names the pack is
    // described as opened by passphrase alone.
    const auto recipients = join(strings_at(call.args, "recipient_names"), "、");
    ActionSummary summary{.verb = "加密打包分享",
                          .risk = Risk::Medium,
                          .consequence =
                              "口令会覆盖你当前的剪贴板内容，放行后请立刻粘贴保存；"
                              "口令务必用另一条渠道发给对方，别和文件走同一个窗口",
                          .target = recipients.empty() ? "仅口令方式（未指定收件人）" : "发给 " + recipients,
                          .facts = {{"文件", packed_files(call)}}};
    if (!recipients.empty()) summary.facts.push_back({"收件人", recipients});
    // The label marks the expiry as a reminder, so the user does not take it for an enforced
    // limit.
    if (const auto expiry = string_at(call.args, "expires_at")) summary.facts.push_back({"有效期（仅提醒）", *expiry});
    summary.facts.push_back({"口令", "打包后自动复制到剪贴板"});
    return summary;
}

ActionSummary share_contact_add(const SummarizedCall& call) {
    return {.verb = "添加分享收件人",
            .risk = Risk::Medium,
            .consequence = "此人以后能免口令直接打开你指定发给他的包 —— 请确认收件人码确实来自本人",
            .target = fmt::format("联系人「{}」", call.text("name")),
            .facts = {{"收件人码", ellipsize(call.text("recipient_code"), 60)}}};
}

// High because the originals are replaced and the agent's tools cannot undo it.
ActionSummary file_lock_encrypt(const SummarizedCall& call) {
    constexpr size_t most_shown = 3;
    const auto count = call.list("paths").size();
    const auto names = first_paths(member(call.args, "paths"), most_shown);
    return {.verb = "就地加密文件",
            .risk = Risk::High,
            .consequence = "原文件会被替换为密文。AI 这套工具**不提供解密**，要解密只能回 Tavik 桌面端操作",
            .target = fmt::format("{} 个文件", count),
            .facts = {{"文件", count > most_shown ? fmt::format("{} 等 {} 个", names, count) : names}}};
}

// Low because just the record goes; the fact tells the user that the pack file stays on disk.
ActionSummary share_pack_forget(const SummarizedCall& call) {
    return {.verb = "移除分享台账记录",
            .risk = Risk::Low,
            .target = "记录 " + ellipsize(call.text("pack_id"), 40),
            .facts = {{"磁盘上的 .tvks", "不删，保持原样"}}};
}

}  // namespace summaries

}  // namespace tavik::gate
