/*
 * Creates, updates, deletes and clears repositories on several hosting platforms. Handlers receive
 * a Forge for the chosen platform, check the arguments, then connect and send the request, so bad
 * input is refused before a connection is made. Three tools work across platforms through
 * on_any_platform with platform_check as their preparation; clearing is bound to Gitee. All four
 * require confirmation, and the stricter ones demand repeated input or are not exemptible.
 */
#include "base/text.h"
#include "forges/hosting/groups.h"
#include "forges/hosting/schemas.h"
#include "gate/confirm_public.h"

namespace tavik::forges::hosting {
namespace {

// Has no visibility field: create_repo makes private repositories, and going public is a separate
// step through update_repo.
struct RepoCreateArgs {
    std::string credential_name;
    std::string name;
    std::optional<std::string> description;
};
TAVIK_RECORD(RepoCreateArgs, credential_name, name, description)

struct RepoUpdateArgs : RepoArgs {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> homepage;
    // Named differently from its JSON key because `private` is a C++ keyword; the record maps it
    // with key("private"). Absent means leave the visibility alone, which is not the same as
    // false.
    std::optional<bool> is_private;
    // Matters just when is_private is false; otherwise update_repo does not look at it.
    std::optional<std::string> confirm_public;
};
TAVIK_RECORD(RepoUpdateArgs, credential_name, repo, name, description, homepage, (is_private, key("private")),
             confirm_public)

struct RepoDeleteArgs : RepoArgs {
    // A second copy of the repository name, which delete_repo compares with the first.
    std::string confirm_name;
};
TAVIK_RECORD(RepoDeleteArgs, credential_name, repo, confirm_name)

Dialect creation_dialect(const Forge& forge) {
    // A local copy, so these changes apply to creation and leave the dialect of other calls
    // untouched.
    auto dialect = forge.dialect();
    dialect.not_json = fmt::format("{} 响应不是合法 JSON", forge.label());
    if (forge.is_github()) dialect.token_place = TokenPlace::Token;
    return dialect;
}

/// Besides the token: the creation is older than the other writes and keeps headers of its own.
net::Headers creation_headers(const Forge& forge) {
    net::Headers headers{{"Content-Type", "application/json;charset=UTF-8"}};
    // GitHub's API rejects requests without a User-Agent; the Accept value asks for its JSON media
    // type. Other platforms get the content type alone.
    if (forge.is_github())
        headers.insert(headers.end(), {{"User-Agent", "tavik/0.1.0"}, {"Accept", "application/vnd.github+json"}});
    return headers;
}

Result<ToolOutput> create_repo(const Forge& forge, const Json& raw) {
    // Takes the raw JSON and reads the arguments itself, unlike the other handlers here, so that
    // it can put its own prefix before a parsing error.
    const auto args = TRY_OR(gate::read_args<RepoCreateArgs>(forge.call, raw), invalid_input("能力 {}", error.text));
    // Tested before the character check so that an empty name gets its own message.
    if (args.name.empty()) return invalid_input("仓库名不能为空");
    if (!has_repo_name_characters(args.name)) {
        return invalid_input("仓库名含非法字符: {}（仅允许字母数字 + ._-）", args.name);
    }
    auto api = TRY(forge.connect(args.credential_name, creation_dialect(forge)));
    // Private is fixed to true and cannot be changed by an argument. With auto_init false the new
    // repository has no commit yet, which matters on Gitee: an empty repository cannot be made
    // public there.
    const Json body = {
        {"name", args.name}, {"description", args.description.value_or("")}, {"private", true}, {"auto_init", false}};
    const auto repo = TRY(api.post("/user/repos", body, creation_headers(forge)));
    return api.answer(fmt::format("✓ {} 私有仓库创建成功\n  URL: {}\n  名称: {}", forge.label(),
                                  html_url_or_unknown(repo), args.name));
}

Builtin git_repo_create(const Hosting& frame) {
    return {
        .name = "git_repo_create",
        .description =
            "创建**私有**仓库（Gitee / GitHub / GitCode 通用）。平台由 credential_name 自动推断，"
            "也可显式传 platform。⚠️ 改动型，需要桌面端确认。注意：一律建私有仓，不支持建公开仓。",
        .input_schema = multi_platform_schema(
            {{"name", text_property("仓库名")}, {"description", text_property("仓库描述（可选）")}}, {"name"}),
        .requires_confirm = true,
        .summary = gate::summaries::repo_create,
        .group = gate::tool_groups::remote_git,
        .prepare = platform_check(frame),
        .run = on_any_platform(frame, create_repo)};
}

/// Gitee wants the name in every update.
Result<std::string> current_name(Connection& gitee, const OwnerRepo& repo) {
    const auto response = TRY(gitee.exchange({.path = repo.path()}));
    // The status is examined here rather than left to a general helper, so that the message can
    // say why a read took place during an update: the name was needed to fill in a required field.
    if (!response.ok()) {
        return executor_failed("Gitee 读取仓库信息失败（用于回填必填的 name）{}",
                               net::status_and_quote(response, gitee.quoter(), short_excerpt_chars));
    }
    // A body that is not JSON is replaced by a null value, so it is treated like a reply without a
    // name and ends in the failure below. A blank name is never handed on to the update.
    auto name = text_at(parse_json(response.body).value_or(Json()), "name", "");
    if (is_blank(name)) return executor_failed("Gitee 仓库信息里没有 name 字段");
    return name;
}

Failure with_empty_repository_hint(AppError error) {
    // Recognises the case by error kind and by the words for "empty repository" in the text. Other
    // errors pass through unchanged; a match keeps its original text and gains the advice after
    // it.
    if (error.kind == ErrorKind::ExecutorFailed && contains(error.text, "空仓库")) {
        error.text += "\n↳ Gitee 不允许把空仓库设为公开：先推送至少一次提交（如用 git_file_put 建 README.md），再重试";
    }
    return fail(std::move(error));
}

Result<ToolOutput> update_repo(const Forge& forge, const RepoUpdateArgs& args) {
    const auto repo = TRY(parse_owner_repo(args.repo, RepoRule::AnyForge));
    // Comparing the optional with false is true just for an explicit false. An absent value gives
    // false here, so a plain rename does not count as going public; testing with `!` or
    // value_or(false) would blur that difference.
    const bool going_public = args.is_private == false;
    // Stands before the connection, so without a matching confirmation no request goes out, not
    // even the read of the current name.
    if (going_public) TRY(gate::require_confirm_public(args.repo, args.confirm_public));
    if (args.name && !has_repo_name_characters(*args.name)) {
        return invalid_input("新仓库名含非法字符: {}（仅允许字母数字 + ._-）", *args.name);
    }
    auto api = TRY(forge.connect(args.credential_name));

    auto body = Json::object();
    put_given(body, "name", args.name);
    // Needed when the caller is not renaming. Changing just the description on Gitee thus takes
    // two requests, a read of the current name and then the update; with a new name, or on another
    // platform, the extra read is skipped.
    if (!args.name && forge.is_gitee()) body["name"] = TRY(current_name(api, repo));
    put_given(body, "description", args.description);
    put_given(body, "homepage", args.homepage);
    put_given(body, "private", args.is_private);

    // The advice about empty repositories is considered just when a Gitee repository is being made
    // public; in other cases the error is returned as it came.
    const auto updated = TRY_OR(api.write("PATCH", repo.path(), body),
                                going_public && forge.is_gitee() ? with_empty_repository_hint(error) : fail(error));
    // Prefers the name from the reply, which shows the new one after a rename, and falls back to
    // the name that was asked for.
    return api.answer(fmt::format("✓ {} 仓库已更新\n  {}", forge.label(), text_at(updated, "full_name", args.repo)));
}

Builtin git_repo_update(const Hosting& frame) {
    // turns_private_off is used twice, to mark the call as going public and to choose its summary,
    // so the two agree on which calls those are. exemptible is false for the whole tool, so it
    // covers harmless changes such as a new description as well.
    return {
        .name = "git_repo_update",
        .description =
            "更新仓库设置（Gitee / GitHub / GitCode 通用；改名 / 描述 / 主页 / 可见性）。"
            "⚠️ 改动型，需要桌面端确认。改为公开（private=false）须同时传 confirm_public=<owner/repo>，"
            "并经桌面端阻塞审批（不可「本会话不再询问」）；公开前请先确认仓库内无密钥 / .env / 证书等敏感文件。",
        .input_schema = multi_platform_schema(
            {{"repo", text_property(repo_in_short)},
             {"name", text_property("新仓库名（改名，可选）")},
             {"description", text_property("新描述（可选）")},
             {"homepage", text_property("主页 URL（可选）")},
             {"private",
              gate::property("boolean",
                             "true=设为私有；false=改为公开（须同时传 confirm_public，触发桌面端阻塞审批）")},
             {"confirm_public", gate::confirm_public_property("repo（owner/repo）")}},
            {"repo"}),
        .requires_confirm = true,
        .going_public = gate::GoingPublic{"repo", gate::turns_private_off},
        .exemptible = false,
        .summary = gate::summary_when(gate::turns_private_off, gate::summaries::repo_going_public),
        .group = gate::tool_groups::remote_git,
        .prepare = platform_check(frame),
        .run = on_any_platform(frame, update_repo)};
}

Result<ToolOutput> delete_repo(const Forge& forge, const RepoDeleteArgs& args) {
    const auto repo = TRY(parse_owner_repo(args.repo, RepoRule::AnyForge));
    // An exact comparison of the two texts as given, including case: "team/App" does not confirm
    // "team/app". It comes before the connection, so a mismatch sends nothing. The message quotes
    // both values, which makes a stray space visible.
    if (args.confirm_name != args.repo) {
        return invalid_input("confirm_name 必须与 repo 完全一致（防误删）；收到 repo={} confirm_name={}",
                             debug_quoted(args.repo), debug_quoted(args.confirm_name));
    }
    auto api = TRY(forge.connect(args.credential_name));
    // The success text is handed to remove along with the path, so this handler does not inspect a
    // reply itself.
    return api.remove(
        repo.path(),
        fmt::format(
            "✓ {} 仓库已永久删除\n  {}\n  ⚠️ 此操作不可撤销，仓库内容与 issue / PR 一并消失",
            forge.label(), args.repo));
}

Builtin git_repo_delete(const Hosting& frame) {
    return {.name = "git_repo_delete",
            .description =
                "永久删除仓库（Gitee / GitHub / GitCode 通用）。必须同时传 confirm_name 且与 repo 完全一致。"
                "⚠️⚠️⚠️ 不可撤销，需要桌面端确认。",
            .input_schema = multi_platform_schema(
                {{"repo", text_property("要删除的仓库 owner/repo")},
                 {"confirm_name", text_property("必须与 repo 完全相同；防止 AI 误删（双重输入校验）")}},
                {"repo", "confirm_name"}),
            .destructive = true,
            .requires_confirm = true,
            .exemptible = false,
            .summary = gate::summaries::repo_delete,
            .group = gate::tool_groups::remote_git,
            .prepare = platform_check(frame),
            .run = on_any_platform(frame, delete_repo)};
}

Result<ToolOutput> clear_repo(const Forge& forge, const RepoArgs& args) {
    // The repository name is parsed before anything else; if it is malformed, TRY returns and no
    // connection is made.
    const auto path = TRY(parse_owner_repo(args.repo, RepoRule::AnyForge)).path("/clear");
    auto dialect = forge.dialect();
    // Replaces the platform label for this one connection with one that names the operation.
    dialect.label = "Gitee 清空仓库";
    auto api = TRY(forge.connect(args.credential_name, std::move(dialect)));
    // Clearing takes no parameters, so the body is an empty object. What the call returns is not
    // used beyond success or failure.
    TRY(api.write("PUT", path, Json::object()));
    return api.answer_as(
        "PUT " + api.url(path),
        fmt::format("✓ Gitee 仓库已清空（仓库与可见性保留）\n  仓库: {}\n  现在可向其 push 精简历史以恢复内容。",
                    args.repo));
}

Builtin gitee_repo_clear(const Hosting& frame) {
    // Uses platform_schema and on_platform with a fixed Gitee, so the platform is not worked out
    // from the call and no platform_check is set. Since the contents cannot be brought back, the
    // tool is marked destructive and not exemptible.
    return {.name = "gitee_repo_clear",
            .description =
                "清空 Gitee 仓库的全部内容（删除所有分支/提交/文件，但保留仓库本身与公开/私有可见性设置）。"
                "用途：仓库满仓（超配额）后无法 force push 自我瘦身时，先清空再推精简历史；"
                "release 兜底仓清空后保持原可见性，重新 push 即恢复 raw 端点。"
                "⚠️ 不可逆：清空后仓库内所有历史与文件被永久删除。",
            .input_schema = platform_schema(Platform::Gitee, {{"repo", text_property(repo_in_full)}}, {"repo"}),
            .destructive = true,
            .requires_confirm = true,
            .exemptible = false,
            .summary = gate::summaries::repo_clear,
            .group = gate::tool_groups::gitee,
            .run = on_platform(frame, Platform::Gitee, clear_repo)};
}

}  // namespace

std::vector<Builtin> administration_tools(const Hosting& frame) {
    return {git_repo_create(frame), git_repo_update(frame), git_repo_delete(frame), gitee_repo_clear(frame)};
}

}  // namespace tavik::forges::hosting
