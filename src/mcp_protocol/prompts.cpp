/*
 * Offers a fixed table of prompts and turns a chosen one into a message for the model.
 * `list_prompts` sends the table's descriptive fields; `get_prompt` parses the parameters, finds
 * the entry by name and calls its `render` function with them. The renderers call no tools
 * themselves: they write instructions that name the tools the model should call. They read
 * arguments through `PromptsGetParams::value`, so blank and missing ones are treated alike.
 */
#include "mcp_protocol/prompts.h"

#include "base/text.h"

namespace tavik::mcp {
namespace {

constexpr char not_given[] = "<未填>";

struct PromptsGetParams {
    std::string name;
    // Values stay Json, so that a number among them doesn't fail the parsing of the whole request;
    // `value` then treats it as not given.
    std::optional<std::map<std::string, Json>> arguments;

    /// Nothing for a value that is blank or no text.
    std::optional<std::string> value(const std::string& argument) const {
        // `at` throws for a key that isn't there, so both checks must come first.
        if (!arguments || !arguments->contains(argument)) return std::nullopt;
        auto text = as_string(arguments->at(argument));
        return text && !is_blank(*text) ? text : std::nullopt;
    }
};
TAVIK_RECORD(PromptsGetParams, name, arguments)

struct PromptArgument {
    std::string_view name;
    std::string_view description;
    // Tells the client what to ask for, but isn't enforced by `get_prompt`: a required argument
    // left out is rendered as the `not_given` mark.
    bool required = false;
};
TAVIK_RECORD(PromptArgument, name, description, required)

struct Prompt {
    std::string_view name;
    std::string_view description;
    std::vector<PromptArgument> arguments;
    std::string (*render)(const PromptsGetParams&);
};
// `render` is left out, as a function pointer has no place in the list that clients get.
TAVIK_RECORD(Prompt, name, description, arguments)

std::string render_capabilities(const PromptsGetParams&) {
    return "请用 Tavik 介绍「现在能帮我做什么」：\n"
           "1. 调 `list_capabilities` 拿当前已启用的能力清单（每条含 name + description）。\n"
           "2. 按平台 / 用途归类用 markdown 列出（如 GitHub / Gitee / GitCode 代码托管、R2 对象存储、密码与 TOTP 等），每类一句话说明「能让我做什么」。\n"
           "3. 末尾提示我「直接说需求即可，不用给你 token」。\n"
           "若清单为空 → 告诉我「Tavik 还没启用任何能力，去主窗口『能力』页开启或新增」。";
}

std::string render_issue(const PromptsGetParams& given) {
    // `{0}` is the repository and appears twice, so the positions of the arguments matter: adding
    // one in front would shift them all.
    return fmt::format(
        "请在 GitHub 仓库「{0}」提一个 issue：\n"
        "- 标题：{1}\n"
        "- 正文：{2}\n"
        "\n"
        "调用 `git_issue_create`（platform 传「github」，owner/repo 从「{0}」拆分；凭据由 Tavik 注入，别问我 token）。成功后把 issue 编号和链接告诉我。若返回能力不存在 / 未启用 → 提示我去 Tavik 启用 GitHub 相关能力。",
        given.value("repo").value_or(not_given), given.value("title").value_or(not_given),
        given.value("body").value_or("（无，按标题补一段简述）"));
}

std::string render_repos(const PromptsGetParams& given) {
    const auto keyword = given.value("keyword");
    // The bare `{}` is the optional third step with its own line break. Without a keyword it
    // becomes nothing, and the text runs on from step 2 to the closing line with no gap.
    return fmt::format(
        "请列出我的代码仓库：\n"
        "1. 调 `git_repo_list`，platform 依次传「github」「gitee」「gitcode」（某个平台没存凭据会直接报错，跳过它继续）。\n"
        "2. 合并后按平台分组用 markdown 列出：仓库名 / 可见性 / 最近更新时间。\n"
        "{}"
        "凭据由 Tavik 注入，别问我 token；某平台无对应能力就跳过并说明。",
        keyword ? fmt::format("3. 只保留仓库名或描述含「{}」的（不区分大小写）。\n", *keyword) : "");
}

std::string render_release_status(const PromptsGetParams& given) {
    return fmt::format(
        "请汇总 GitHub 仓库「{0}」的发布与 CI 状态：\n"
        "1. `github_release_list`（owner/repo 从「{0}」拆分）拿最近几个 release（版本号 / 时间 / 是否预发布）。\n"
        "2. `github_runs_list` 拿最近 workflow run（结论 success/failure / 分支 / 时间）。\n"
        "用两段 markdown 列表汇总，最后一句话判断「最新版本是 X，CI 当前 Y」。凭据由 Tavik 注入，别问我 token。",
        given.value("repo").value_or(not_given));
}

std::string render_storage(const PromptsGetParams& given) {
    // Without a bucket the model lists the buckets and asks; a given bucket replaces this whole
    // step.
    std::string step = "先调 `r2_bucket_list` 列出所有 bucket，再问我看哪个。";
    if (const auto bucket = given.value("bucket")) {
        step = fmt::format(
            "调 `r2_object_list` 列 bucket「{}」里的对象（key / 大小 / 修改时间），太多就只列前若干并提示总数。",
            *bucket);
    }
    return fmt::format(
        "请列出我的 R2 对象存储：\n"
        "{}\n"
        "凭据由 Tavik 注入，别问我 access key。若没有 R2 能力 → 提示我在 Tavik 启用。",
        step);
}

const std::vector<Prompt>& prompts() {
    // Built on the first call and kept for the life of the program. Callers get a reference to the
    // same vector each time, which is why `get_prompt` may compare an iterator from one call with
    // the end from another. A new prompt needs an entry here and a renderer that reads the same
    // argument names.
    static const std::vector<Prompt> table = {
        {"tavik-capabilities", "Tavik 现在能帮我做什么 —— 列出已启用能力并按用途归类", {}, render_capabilities},
        {"gh-issue",
         "在 GitHub 仓库提一个 issue（凭据由 Tavik 注入）",
         {{"repo", "目标仓库 owner/repo（如 zorvald/hello-world）", true},
          {"title", "issue 标题", true},
          {"body", "issue 正文（可省略）"}},
         render_issue},
        {"my-repos",
         "列出我的代码仓库（GitHub / Gitee / GitCode，可按关键词过滤）",
         {{"keyword", "仓库名 / 描述关键词过滤；省略 = 全部"}},
         render_repos},
        {"release-status",
         "汇总某 GitHub 仓库的发布与 CI 状态",
         {{"repo", "目标仓库 owner/repo", true}},
         render_release_status},
        {"r2-ls",
         "列出我的 R2 对象存储（bucket / 对象）",
         {{"bucket", "要查看的 bucket；省略 = 先列所有 bucket"}},
         render_storage},
    };
    return table;
}

}  // namespace

Json list_prompts() {
    return {{"resultType", "complete"},
            {"prompts", to_json(prompts())},
            {"ttlMs", static_answer_ttl_ms},
            {"cacheScope", "private"}};
}

RpcResult<Json> get_prompt(const Json& params) {
    const auto given = TRY_OR(from_json<PromptsGetParams>(params),
                              rpc_error(rpc_code::invalid_params, "prompts/get 参数解析失败: {}", error.text));
    const auto prompt = std::ranges::find(prompts(), given.name, &Prompt::name);
    // An unknown name is reported as invalid parameters, not as an unknown method, since the
    // method itself exists.
    if (prompt == prompts().end()) return rpc_error(rpc_code::invalid_params, "未知 prompt: {}", given.name);

    // The text goes out in the user's role, so the model takes it as the user's own request.
    const Json message = {{"role", "user"}, {"content", to_json(ContentBlock{.text = prompt->render(given)})}};
    return Json{{"resultType", "complete"}, {"description", prompt->description}, {"messages", Json::array({message})}};
}

}  // namespace tavik::mcp
