/*
 * Lists, shows, creates and deletes the releases of a GitLab project. A release is addressed by
 * its tag name, which release_address turns into the path used for showing and deleting; creating
 * sends the tag in the body instead. Handlers open the project first and stop at the first
 * failure. Creating and deleting require confirmation, and deleting is also marked destructive.
 */
#include "base/text.h"
#include "forges/api_path.h"
#include "forges/gitlab/groups.h"
#include "forges/gitlab/schemas.h"

namespace tavik::forges::gitlab {
namespace {

struct ReleaseArgs : ProjectArgs {
    // Serves as the key of the release, since GitLab releases have no number to address them by.
    std::string tag_name;
};
TAVIK_RECORD(ReleaseArgs, credential_name, base_url, project, tag_name)

struct ReleaseCreateArgs : ReleaseArgs {
    // Title of the release; create_release falls back to the tag name.
    std::optional<std::string> name;
    std::optional<std::string> body;
    // Branch or commit from which GitLab creates the tag if it does not exist yet. It is not
    // needed for an existing tag.
    std::optional<std::string> ref;
};
TAVIK_RECORD(ReleaseCreateArgs, credential_name, base_url, project, tag_name, name, body, ref)

Result<std::string> release_address(const ReleaseArgs& args) {
    // The tag is caller text and may hold characters with a meaning in a path, such as the slash
    // in "release/1.0". It goes through path_segment so that it counts as one segment; if that
    // fails, the error is returned and there is no address to send a request to.
    return "/releases/" + TRY(path_segment("tag_name", args.tag_name));
}

std::string release_line(const Json& release) {
    // The title may be empty, in which case the tag still identifies the line.
    return fmt::format("{} {} (created={})", string_at(release, "tag_name").value_or("?"),
                       ellipsize(string_at(release, "name").value_or(""), 60),
                       string_at(release, "created_at").value_or(""));
}

Result<ToolOutput> list_releases(const Forges& forges, ExecContext& call, const ListRefArgs& args) {
    return list_project_page(forges, call, args, "/releases", {}, {" release", "个 release", release_line});
}

Builtin gitlab_release_list(const Forges& forges) {
    return {.name = "gitlab_release_list",
            .description = "列出 GitLab 项目的 release（GitLab release 用 tag_name 定位，无数字 id）",
            .input_schema = list_schema(),
            .read_only = true,
            .group = gate::tool_groups::gitlab,
            .run = gate::with_args(forges, list_releases)};
}

Result<ToolOutput> show_release(const Forges& forges, ExecContext& call, const ReleaseArgs& args) {
    auto project = TRY(open_project(forges, call, args));
    // The inner TRY runs first: a tag that yields no address ends the call before the request is
    // made.
    const auto release = TRY(project.get(TRY(release_address(args))));
    const auto text = [&](const char* key, const char* fallback) { return string_at(release, key).value_or(fallback); };
    // Author and asset count sit in nested objects and are read through member, unlike the flat
    // fields handled by text. The notes can be long and are shortened with a limit of 600; the
    // rest of the answer stays at full length.
    return project.answer(fmt::format(
        "release tag={}\n  标题: {}\n  作者: @{} · created: {} · released: {} · 附件 {} 个\n  正文:\n{}",
        text("tag_name", "?"), text("name", "(无标题)"), string_at(member(release, "author"), "username").value_or("?"),
        text("created_at", ""), text("released_at", ""), int_at(member(release, "assets"), "count").value_or(0),
        ellipsize(text("description", "(无正文)"), 600)));
}

Builtin gitlab_release_get(const Forges& forges) {
    return {.name = "gitlab_release_get",
            .description = "获取 GitLab 项目某个 release 详情（按 tag_name 定位）",
            .input_schema = project_schema(
                {{"tag_name", text_property("release 对应的 tag 名（用 gitlab_release_list 先取）")}}, {"tag_name"}),
            .read_only = true,
            .group = gate::tool_groups::gitlab,
            .run = gate::with_args(forges, show_release)};
}

Result<ToolOutput> create_release(const Forges& forges, ExecContext& call, const ReleaseCreateArgs& args) {
    auto project = TRY(open_project(forges, call, args));
    // Name and description are filled in even when absent. With just tag_name "v2" the body holds
    // tag_name "v2", name "v2" and an empty description.
    auto body = Json::object({{"tag_name", args.tag_name},
                              {"name", args.name.value_or(args.tag_name)},
                              {"description", args.body.value_or("")}});
    // Left out when not given, unlike the fields above: there is no sensible default for where a
    // new tag should start. If the tag is missing on GitLab and no ref is sent, GitLab refuses the
    // release and the failure is returned.
    put_given(body, "ref", args.ref);
    const auto release = TRY(project.fetch({"POST", "/releases", body}));
    // The address of a release is found under `_links.self`, not in a top-level web_url as with
    // issues and merge requests.
    return project.answer(fmt::format("✓ GitLab release 创建成功\n  {} · tag={}\n  URL: {}", args.project,
                                      args.tag_name, string_at(member(release, "_links"), "self").value_or("")));
}

Builtin gitlab_release_create(const Forges& forges) {
    return {
        .name = "gitlab_release_create",
        .description =
            "在 GitLab 项目创建 release（按 tag_name；tag 不存在时可传 ref 自动建 tag）。"
            "⚠️ 改动型，需要桌面端确认。",
        .input_schema = project_schema({{"tag_name", text_property("release 对应 tag 名")},
                                        {"name", text_property("release 标题（可选，默认用 tag_name）")},
                                        {"body", text_property("release 说明 Markdown（可选，映射到 description）")},
                                        {"ref", text_property("tag 不存在时从此分支/sha 创建 tag（可选）")}},
                                       {"tag_name"}),
        .requires_confirm = true,
        .summary = gate::summaries::release_create,
        .group = gate::tool_groups::gitlab,
        .run = gate::with_args(forges, create_release)};
}

Result<ToolOutput> delete_release(const Forges& forges, ExecContext& call, const ReleaseArgs& args) {
    auto project = TRY(open_project(forges, call, args));
    // The address is settled before the DELETE is sent, so a tag that path_segment refuses cannot
    // lead to a request on some other path.
    const auto address = TRY(release_address(args));
    TRY(project.send({"DELETE", address}));
    // GitLab deletes the release entry and leaves the Git tag in place, so the answer says so: a
    // caller who wants the tag gone has to remove it separately.
    return project.answer(
        fmt::format("✓ GitLab release 已删除\n  {} · tag={}\n  注意：tag 本身仍保留", args.project, args.tag_name));
}

Builtin gitlab_release_delete(const Forges& forges) {
    // Carries the destructive flag on top of the confirmation, which release creation does not
    // have.
    return {
        .name = "gitlab_release_delete",
        .description =
            "删除 GitLab 项目的指定 release（按 tag_name；tag 本身不会被删）。⚠️⚠️ 破坏性，需要桌面端确认。",
        .input_schema = project_schema({{"tag_name", text_property("要删除的 release 对应 tag 名")}}, {"tag_name"}),
        .destructive = true,
        .requires_confirm = true,
        .summary = gate::summaries::release_delete,
        .group = gate::tool_groups::gitlab,
        .run = gate::with_args(forges, delete_release)};
}

}  // namespace

std::vector<Builtin> release_tools(const Forges& forges) {
    return {gitlab_release_list(forges), gitlab_release_get(forges), gitlab_release_create(forges),
            gitlab_release_delete(forges)};
}

}  // namespace tavik::forges::gitlab
