/*
 * Builds the release tools in two families. Creation and deletion pick their forge per call
 * through on_any_platform, while listing and reading are bound to one forge when the tool is
 * built, so the same builder serves Gitee and GitCode under different names. The handlers take a
 * Forge and parsed arguments either way, and where the forges differ they branch on the Forge.
 * release_marks is shared by the list line and the detail view so that both flag drafts and
 * prereleases alike.
 */
#include "base/text.h"
#include "forges/hosting/groups.h"
#include "forges/hosting/schemas.h"

namespace tavik::forges::hosting {
namespace {

struct ReleaseCreateArgs : RepoArgs {
    std::string tag_name;
    // Left unset, the title falls back to the tag name when the request is built.
    std::optional<std::string> name;
    std::optional<std::string> body;
    std::optional<bool> prerelease;
    // Kept optional rather than defaulted here, because create_release treats an absent value
    // differently per forge.
    std::optional<std::string> target_commitish;
};
TAVIK_RECORD(ReleaseCreateArgs, credential_name, repo, tag_name, name, body, prerelease, target_commitish)

struct ReleaseDeleteArgs : RepoArgs {
    // This is the forge's numeric id for the release, not its tag; the tool's schema points to the
    // list tools as the source.
    uint64_t release_id = 0;
};
TAVIK_RECORD(ReleaseDeleteArgs, credential_name, repo, release_id)

struct ForgeReleaseGetArgs : RepoArgs {
    uint64_t id = 0;
};
TAVIK_RECORD(ForgeReleaseGetArgs, credential_name, repo, id)

Result<ToolOutput> create_release(const Forge& forge, const ReleaseCreateArgs& args) {
    const auto repo = TRY(parse_owner_repo(args.repo, RepoRule::AnyForge));
    auto api = TRY(forge.connect(args.credential_name));

    // Optional members get their defaults here, so the forge receives a complete request. With tag
    // "v1.2.3" and no name, the title is "v1.2.3" too and prerelease is false.
    Json body = {{"tag_name", args.tag_name},
                 {"name", args.name.value_or(args.tag_name)},
                 {"body", args.body.value_or("")},
                 {"prerelease", args.prerelease.value_or(false)}};
    // Only GitHub is sent a draft member, and it is set to false so that the release is published
    // at once.
    if (forge.is_github()) body["draft"] = false;
    // A target given by the caller is sent to each forge. Without one, Gitee and GitCode get
    // "master", while on GitHub the member is left out and the forge picks its default. So a
    // GitHub repository whose main branch is "main" isn't pointed at a branch it lacks.
    if (args.target_commitish || !forge.is_github())
        body["target_commitish"] = args.target_commitish.value_or("master");

    const auto release = TRY(api.post(repo.path("/releases"), body));
    // The id is shown because the tools that read or delete a release ask for it rather than for
    // the tag.
    return api.answer(fmt::format("✓ {} release 创建成功\n  {} · tag={}\n  id: {}  URL: {}", forge.label(), args.repo,
                                  args.tag_name, json_field_text(release, "id"), html_url_or_unknown(release)),
                      " tag=" + args.tag_name);
}

Builtin git_release_create(const Hosting& frame) {
    return {.name = "git_release_create",
            .description =
                "创建 release（Gitee / GitHub / GitCode 通用）。Gitee / GitCode 需 tag 已存在；"
                "GitHub 可从 target_commitish 自动建 tag。⚠️ 改动型，需要桌面端确认。",
            .input_schema = multi_platform_schema(
                {{"repo", text_property(repo_in_short)},
                 {"tag_name", text_property("tag 名（如 v1.2.3）")},
                 {"name", text_property("release 标题，缺省 = tag_name")},
                 {"body", text_property("release 正文 / changelog（Markdown）")},
                 {"prerelease", gate::property("boolean", "是否预发布，默认 false")},
                 {"target_commitish", text_property("（仅 GitHub）目标分支或 commit sha，默认 master")}},
                {"repo", "tag_name"}),
            .requires_confirm = true,
            .summary = gate::summaries::release_create,
            .group = gate::tool_groups::remote_git,
            .prepare = platform_check(frame),
            .run = on_any_platform(frame, create_release)};
}

Result<ToolOutput> delete_release(const Forge& forge, const ReleaseDeleteArgs& args) {
    // Builds the path from the id alone, for example one ending in "/releases/42", so no lookup by
    // tag takes place. A repository name that doesn't parse stops the call before connecting.
    const auto path =
        TRY(parse_owner_repo(args.repo, RepoRule::AnyForge)).path(fmt::format("/releases/{}", args.release_id));
    auto api = TRY(forge.connect(args.credential_name));
    // The success text is composed up front and handed to remove. It mentions that the tag stays,
    // since deleting a release doesn't delete the git tag behind it.
    return api.remove(path, fmt::format("✓ {} release 已删除\n  {} · release_id={}\n  注意：tag 本身仍保留",
                                        forge.label(), args.repo, args.release_id));
}

Builtin git_release_delete(const Hosting& frame) {
    // Both the destructive and the confirmation flag are set, unlike creation, which sets only the
    // latter.
    return {.name = "git_release_delete",
            .description =
                "删除指定 release（Gitee / GitHub / GitCode 通用；按 release_id，tag 本身不会被删）。"
                "⚠️⚠️ 破坏性，需要桌面端确认。",
            .input_schema = multi_platform_schema(
                {{"repo", text_property(repo_in_short)},
                 {"release_id", gate::property("integer",
                                               "release 数据库 id（先用对应平台的 github_release_list / "
                                               "gitee_release_list / gitcode_release_list 查到）")}},
                {"repo", "release_id"}),
            .destructive = true,
            .requires_confirm = true,
            .summary = gate::summaries::release_delete,
            .group = gate::tool_groups::remote_git,
            .prepare = platform_check(frame),
            .run = on_any_platform(frame, delete_release)};
}

// Puts before_each in front of each mark, so that a caller can join the marks to preceding text.
// With a space, a release that is both draft and prerelease gives " [草稿] [预发布]", and one that is
// neither adds nothing.
std::string release_marks(const Json& release, std::string_view before_each) {
    std::string marks;
    // Comparing the optional with true makes an absent flag count as not set, so a forge that
    // omits "draft" simply shows no mark.
    if (bool_at(release, "draft") == true) marks.append(before_each).append("[草稿]");
    if (bool_at(release, "prerelease") == true) marks.append(before_each).append("[预发布]");
    return marks;
}

Result<ToolOutput> get_release(const Forge& forge, const ForgeReleaseGetArgs& args) {
    const auto path = TRY(parse_owner_repo(args.repo, RepoRule::AnyForge)).path(fmt::format("/releases/{}", args.id));
    auto api = TRY(forge.connect(args.credential_name));
    const auto release = TRY(api.get_object(path));
    // Fields the forge left out get a placeholder or 0 instead of failing the call. The body is
    // cut to 600, so a long changelog appears only in part, and assets are counted rather than
    // listed.
    return api.read_answer(
        path, fmt::format("release id={} · tag={} {}\n  标题: {}\n  作者: {} · created: {} · 附件 {} 个\n  正文:\n{}",
                          int_at(release, "id").value_or(0), text_at(release, "tag_name"), release_marks(release, ""),
                          text_at(release, "name", "(无标题)"), text_at(member(release, "author"), "login"),
                          text_at(release, "created_at", ""), elements(member(release, "assets")).size(),
                          ellipsize(text_at(release, "body", "(无正文)"), 600)));
}

/// Release reading is offered for the forges whose own tools stand in groups of their own.
std::string_view group_of(Platform platform) {
    // Anything but GitCode lands in the gitee group, GitHub included. That fits the two platforms
    // release_tools passes in; offering a third needs a case of its own.
    return platform == Platform::GitCode ? gate::tool_groups::gitcode : gate::tool_groups::gitee;
}

// The platform is fixed when the tool is built and passed to the label, schema, group and runner
// alike, so these can't disagree. No prepare step is set, unlike in the tools that work out their
// forge per call.
Builtin forge_release_get(const Hosting& frame, std::string name, Platform platform) {
    return {.name = std::move(name),
            .description = fmt::format("取 {} 单个 release 详情（owner/repo + 数字 id）。", label_of(platform)),
            .input_schema =
                platform_schema(platform,
                                {{"repo", text_property(repo_in_full)},
                                 {"id", gate::property("integer", "release 的数字 id（先用 *_release_list 取）")}},
                                {"repo", "id"}),
            .read_only = true,
            .group = group_of(platform),
            .run = on_platform(frame, platform, get_release)};
}

std::string release_line(const Json& release) {
    // There is no space between the name and the marks in the format, because release_marks brings
    // its own. An unmarked release therefore leaves no double gap before "(created=".
    return fmt::format("id={} {} {}{} (created={})", int_at(release, "id").value_or(0), text_at(release, "tag_name"),
                       ellipsize(text_at(release, "name", ""), 60), release_marks(release, " "),
                       text_at(release, "created_at", ""));
}

Result<ToolOutput> list_releases(const Forge& forge, const ListRefArgs& args) {
    // Only the path, the wording and the line formatter are specific to releases; paging comes in
    // with ListRefArgs.
    return list_below_repo(forge, args, "/releases", {}, {" release", "个 release", release_line});
}

Builtin forge_release_list(const Hosting& frame, std::string name, Platform platform) {
    return {.name = std::move(name),
            .description = fmt::format("列出 {} 仓库的 release（owner/repo，分页）。", label_of(platform)),
            .input_schema = platform_schema(platform, list_ref_properties(), {"repo"}),
            .read_only = true,
            .group = group_of(platform),
            .run = on_platform(frame, platform, list_releases)};
}

}  // namespace

// The list and get names also appear in the texts that tell the model where to find a release id,
// so renaming one here means changing those descriptions as well. GitHub gets no read tool from
// this list, though creation and deletion cover it.
std::vector<Builtin> release_tools(const Hosting& frame) {
    return {forge_release_list(frame, "gitee_release_list", Platform::Gitee),
            forge_release_get(frame, "gitee_release_get", Platform::Gitee),
            forge_release_list(frame, "gitcode_release_list", Platform::GitCode),
            forge_release_get(frame, "gitcode_release_get", Platform::GitCode),
            git_release_create(frame),
            git_release_delete(frame)};
}

}  // namespace tavik::forges::hosting
