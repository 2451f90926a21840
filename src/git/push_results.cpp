/*
 * Turns the output of `git push --porcelain` into one result per ref, presents those as JSON or
 * text, and finds advice for a push that failed. `parse_push_porcelain` keeps only lines whose
 * flag is in `flag_meanings`, and the later steps look flags up without testing for null. A
 * `PushRefResult` built in another way must keep to the same flags. Advice comes from a separate
 * path, which searches git's messages for known signs.
 */
#include "git/push_results.h"

#include "base/text.h"
#include "gate/schema.h"

namespace tavik::git {
namespace {

struct FlagMeaning {
    char flag;
    std::string_view word;
    bool changed;
};

// The last value tells whether the remote ref moved, and "pushed" in the JSON rests on it. A flag
// that isn't listed here makes the parser drop its line.
constexpr FlagMeaning flag_meanings[] = {{' ', "更新", true}, {'*', "新建", true},  {'+', "强制更新", true},
                                         {'-', "删除", true}, {'!', "被拒", false}, {'=', "已最新(未推)", false}};

const FlagMeaning* meaning_of(char flag) {
    const auto found = std::ranges::find(flag_meanings, flag, &FlagMeaning::flag);
    return found == std::end(flag_meanings) ? nullptr : found;
}

bool changed(const PushRefResult& ref) {
    return meaning_of(ref.flag)->changed;
}

bool all_up_to_date(const std::vector<PushRefResult>& refs) {
    // `all_of` is true for an empty list, so without the first test unparsed output would be
    // reported as up to date.
    return !refs.empty() && std::ranges::all_of(refs, [](const auto& ref) { return ref.flag == '='; });
}

struct Hint {
    std::vector<std::string_view> signs;
    std::string_view advice;
};

// The first entry with a sign in the message wins, so order matters. Git reports a failed lease as
// "[rejected] ... (stale info)", which fits both the second and third entries; "stale" must stay
// ahead to get its own advice. Signs are written in lower case because the message is lowered
// before the search.
const Hint hints[] = {
    {{"quota", "repo size", "size limit", "超出配额", "仓库大小"},
     "↳ 恢复：远程仓库已满仓（超配额），平台 pre-receive 拒绝一切推送（force 也拒），物理对象无法靠 push 自我瘦身。"
     "若这是你自己可控的 release 兜底仓：① 调 `gitee_repo_clear` 清空该仓库（删光内容但保留仓库与公开/私有可见性，"
     "需桌面端审批）；② 再重新 push 精简后的历史。清空保留可见性——无需删仓重建、无需手动改公开。"},
    {{"stale"},
     "↳ 恢复：force-with-lease 基准过期（远程在读取后又被其他会话 / CI 改动）。直接重试本工具即可——"
     "Tavik 会在 force=true 时重新读取远程最新 sha 作 lease。切勿在本地手写 remote-tracking ref / reflog / 浅 fetch："
     "本工具走凭据 URL 直推，那些对它无效。"},
    {{"non-fast-forward", "fetch first", "updates were rejected", "[rejected]"},
     "↳ 恢复：远程有你本地没有的提交（非快进）。① 若是有意重写历史 / 瘦身后覆盖 → 重新调用本工具并设 force=true，"
     "Tavik 会自动安全覆盖（无需先查 sha、无需传 lease_sha）；② 否则先把远程改动合并到本地（pull / fetch+merge）再推。"},
    {{"the token username invalid", "403", "authentication failed", "invalid username or password"},
     "↳ 恢复：鉴权失败。检查：① 凭据是否对该仓库有写权限 / 是否过期；② Gitee/GitCode 要求 URL 用户名是 token "
     "属主的真实登录名——在凭据里补 account 字段，或本次调用显式传 username。"},
    {{"could not read username", "terminal prompts disabled"},
     "↳ 恢复：凭据注入异常 / 触发了交互式凭据提示。确认 credential_name 正确且凭据有效未过期。"},
};

std::string without_echoes(std::string_view message, const std::vector<std::string>& names) {
    auto words = split_whitespace(message);
    std::erase_if(words, [&](std::string_view word) {
        // A branch called "stale-fix" would otherwise bring up the advice on leases. Punctuation
        // is ignored only for the comparison with the names, so quoted names are found as well.
        return contains(word, "://") || contains(word, "refs/") || is_one_of(strip(word, "'\"`()[].,:;"), names);
    });
    // Single spaces replace line breaks, so a sign of several words is found even where git's
    // message wraps.
    return join(words, " ");
}

/// A status code counts only as a word of its own, since object names and ports hold digits too.
bool shows(std::string_view text, std::string_view sign) {
    if (!is_ascii_digit(sign.front())) return contains(text, sign);
    // "(403)" and "403:" count, while "1403" does not.
    return std::ranges::any_of(split(text, " "), [&](auto word) { return strip(word, "()[].,:;") == sign; });
}

}  // namespace

std::vector<PushRefResult> parse_push_porcelain(std::string_view text) {
    std::vector<PushRefResult> refs;
    for (const auto line : split_lines(text)) {
        // Drops lines such as "To <url>" and "Done", which have no tab in second place.
        if (line.size() < 2 || line[1] != '\t' || !meaning_of(line[0])) continue;
        const auto rest = line.substr(2);
        const auto [refspec, summary] = split_once(rest, "\t").value_or(std::pair(rest, std::string_view()));
        // What follows the last colon is the remote's ref. "*", tab, "refs/tags/v1:refs/tags/v1",
        // tab, "[new tag]" gives flag '*', ref "refs/tags/v1" and summary "[new tag]". A deletion
        // has nothing before the colon and still gives its ref.
        const auto sides = rsplit_once(refspec, ":");
        refs.push_back({line[0], std::string(sides ? sides->second : refspec), std::string(trim(summary))});
    }
    return refs;
}

Json git_push_output_schema() {
    using gate::property;
    // The property names must stay in step with the keys that `push_result_json` writes.
    return gate::object_schema(
        {{"pushed", property("boolean",
                             "远端 ref 是否真被改动。false = 远端已是最新、本次零 push 事件，"
                             "靠 push/tag 触发的 CI 与 webhook 都不会运行")},
         {"up_to_date", property("boolean", "所有 ref 都已是最新（本次未推送任何内容）")},
         {"refs", property("array", "逐 ref 结果：flag(porcelain 标志) / ref / summary / changed")}},
        {"pushed"});
}

Json push_result_json(const std::vector<PushRefResult>& refs) {
    auto list = Json::array();
    for (const auto& ref : refs) {
        list.push_back({{"flag", std::string(1, ref.flag)},
                        {"ref", ref.ref},
                        {"summary", ref.summary},
                        {"changed", changed(ref)}});
    }
    // One new ref beside one that is up to date gives pushed true and up_to_date false. With no
    // refs both are false, which tells unparsed output from a push that had nothing to do.
    return {{"pushed", std::ranges::any_of(refs, changed)}, {"up_to_date", all_up_to_date(refs)}, {"refs", list}};
}

std::string push_result_text(const std::vector<PushRefResult>& refs, std::string_view label) {
    if (refs.empty()) {
        return fmt::format(
            "✓ push 命令执行成功（{}）\n  注：未能解析 --porcelain 输出，无法确认远端 ref 是否实际变更。", label);
    }
    if (all_up_to_date(refs)) {
        return fmt::format(
            "⚠ 未推送任何内容：{} 在远端已存在且指向同一提交（git 报 up to date）。\n"
            "  → 本次**没有产生 push 事件**：靠 push / tag 触发的 CI、webhook 都不会运行。\n"
            "  → 要跑 CI：① `github_workflow_dispatch` 手动触发；② 或先删远端 ref（`github_ref_delete`）再重推。",
            label);
    }
    auto text = fmt::format("✓ 推送成功（{}）\n  远端 ref 变更：", label);
    for (const auto& ref : refs)
        text += fmt::format("\n    {} {} {}", meaning_of(ref.flag)->word, ref.ref, ref.summary);
    return text;
}

std::optional<std::string_view> push_error_hint(std::string_view message,
                                                const std::vector<std::string>& pushed_names) {
    // Echoes are removed before lowering, since the pushed names are compared in their own case.
    const auto text = ascii_lower(without_echoes(message, pushed_names));
    for (const auto& hint : hints) {
        if (std::ranges::any_of(hint.signs, [&](auto sign) { return shows(text, sign); })) return hint.advice;
    }
    return std::nullopt;
}

}  // namespace tavik::git
