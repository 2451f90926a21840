/*
 * Provides the tools for GitHub releases: listing them, showing one, generating notes, publishing
 * a draft and uploading an asset. Each handler opens the repository, sends its request and writes
 * fields of the reply into a text answer; a failing TRY ends the call with its error. Drafts shape
 * much of the code: GitHub does not find them by tag, so release ids are accepted as well and
 * error texts point to them. Uploading takes the longest path, from checks on the local file
 * through finding the release id to a second client for the upload host.
 */
#include "base/text.h"
#include "forges/api_path.h"
#include "forges/github/tools.h"
#include "forges/paging.h"

namespace tavik::forges::github {
namespace {

using namespace gate;

struct ReleaseListArgs : RepoArgs {
    std::optional<uint32_t> per_page;
};
TAVIK_RECORD(ReleaseListArgs, credential_name, repo, per_page)

std::string_view state_of(const Json& release) {
    // The draft flag is tested first, so a draft that is also marked as a prerelease shows as
    // [draft]. Comparing with true makes an absent flag count as false.
    if (bool_at(release, "draft") == true) return "[draft]";
    return bool_at(release, "prerelease") == true ? "[prerelease]" : "[published]";
}

Result<ToolOutput> list_releases(const GitHub& github, ExecContext& call, const ReleaseListArgs& args) {
    auto repo = TRY(github.open(call, args));
    // The default of 10 and the limit of 50 are repeated in the input schema of
    // github_release_list, so change them together.
    const auto answer = TRY(repo.get(fmt::format("/releases?per_page={}", page_size(args.per_page, 10, 50))));
    const auto& releases = elements(answer);
    auto text = fmt::format("{} 共 {} 个 release：", repo.full_name, releases.size());
    for (const auto& release : releases) {
        // The assets come embedded in each release, so counting them takes no further request. The
        // name is shortened to keep a release on one line.
        text += fmt::format("\n  id={} {} tag={} {} assets={}", number_at(release, "id"), state_of(release),
                            text_at(release, "tag_name"), ellipsize(text_at(release, "name", ""), 40),
                            elements(member(release, "assets")).size());
    }
    if (releases.empty()) text += "\n  （没有 release）";
    return repo.answer(text);
}

Builtin github_release_list(const GitHub& github) {
    return {
        .name = "github_release_list",
        .description =
            "列出 GitHub 仓库的 release（包含 draft 草稿）。"
            "每条返回 release id / tag / 名称 / 是否 draft / 是否 prerelease / asset 数量。",
        .input_schema = repo_schema(
            any_token, {{"per_page", property("integer", "返回条数，默认 10", {{"minimum", 1}, {"maximum", 50}})}}),
        .read_only = true,
        .group = gate::tool_groups::github,
        .run = with_args(github, list_releases),
    };
}

// Either field will do, but the schema marks neither as required. path_of enforces the rule that
// one must be present.
struct ReleaseGetArgs : RepoArgs {
    std::optional<std::string> tag;
    std::optional<int64_t> release_id;
};
TAVIK_RECORD(ReleaseGetArgs, credential_name, repo, tag, release_id)

Result<std::string> path_of_tag(std::string_view tag) {
    // A tag may contain a slash, as in release/1.2, which would add a level to the URL path if
    // inserted raw. Both the lookup here and the one for uploads therefore build their path
    // through this function.
    return "/releases/tags/" + TRY(path_segment("tag", tag));
}

Result<std::string> path_of(const ReleaseGetArgs& args) {
    // The id wins when both are given: release_id 7 with tag v1 gives /releases/7. An empty tag
    // counts as none, since it would otherwise produce a path that names no release.
    if (args.release_id) return fmt::format("/releases/{}", *args.release_id);
    if (args.tag && !args.tag->empty()) return path_of_tag(*args.tag);
    return invalid_input("必须提供 tag 或 release_id 之一");
}

Result<ToolOutput> get_release(const GitHub& github, ExecContext& call, const ReleaseGetArgs& args) {
    auto repo = TRY(github.open(call, args));
    const auto path = TRY(path_of(args));
    // The hint matters for lookups by tag, where a draft looks the same as a release that does not
    // exist.
    const auto release = TRY(repo.fetch({.path = path, .hint = "（draft 草稿无法按 tag 查，请用 release_id）"}));
    const auto& assets = elements(member(release, "assets"));
    auto text =
        fmt::format("{}\nrelease id={} tag={} draft={} prerelease={}\n  名称: {}\n  页面: {}\n  共 {} 个 asset：",
                    repo.full_name, number_at(release, "id"), text_at(release, "tag_name"),
                    bool_at(release, "draft") == true, bool_at(release, "prerelease") == true,
                    text_at(release, "name", ""), text_at(release, "html_url", ""), assets.size());
    for (const auto& asset : assets) {
        text += fmt::format("\n    asset_id={} {} ({:.2f} MB)", number_at(asset, "id"), text_at(asset, "name"),
                            megabytes(number_at(asset, "size")));
    }
    return repo.answer(text);
}

Builtin github_release_get(const GitHub& github) {
    return {
        .name = "github_release_get",
        .description =
            "查询单个 GitHub release 详情（按 tag 或 release id），列出全部 asset（id / 名称 / 大小）。"
            "注意：按 tag 查**查不到 draft 草稿**（GitHub 限制），draft 请用 github_release_list 拿 id 后按 id 查。",
        .input_schema = repo_schema(any_token,
                                    {
                                        {"tag", property("string", "按 tag 查（如 v1.12.0）；draft 查不到")},
                                        {"release_id", property("integer", "按 release 数字 id 查（draft 也能查）")},
                                    }),
        .read_only = true,
        .group = gate::tool_groups::github,
        .run = with_args(github, get_release),
    };
}

struct GenNotesArgs : RepoArgs {
    std::string tag_name;
    std::optional<std::string> previous_tag_name;
    std::optional<std::string> target_commitish;
};
TAVIK_RECORD(GenNotesArgs, credential_name, repo, tag_name, previous_tag_name, target_commitish)

Result<ToolOutput> generate_notes(const GitHub& github, ExecContext& call, const GenNotesArgs& args) {
    auto repo = TRY(github.open(call, args));
    // Only the tag is required. The other two fields go into the request just when the caller gave
    // them, which leaves the choice of the range's start to GitHub otherwise.
    Json range = {{"tag_name", args.tag_name}};
    put_given(range, "previous_tag_name", args.previous_tag_name);
    put_given(range, "target_commitish", args.target_commitish);
    const auto notes = TRY(repo.fetch({"POST", "/releases/generate-notes", range}));
    return repo.answer_with_body(fmt::format("--- 建议标题 ---\n{}\n\n--- 建议正文 ---\n{}", text_at(notes, "name", ""),
                                             text_at(notes, "body", "")));
}

// Marked as read-only although the request is a POST, because GitHub merely composes the text and
// saves nothing. That is also why no confirmation is asked for.
Builtin github_release_generate_notes(const GitHub& github) {
    return {
        .name = "github_release_generate_notes",
        .description =
            "基于两个 tag 之间的 PR/commit 自动生成 release notes（changelog）文本。"
            "只生成不发布，返回建议的标题 + 正文 Markdown，可拿去喂给 git_release_create / github_release_publish。",
        .input_schema =
            repo_schema(any_token,
                        {
                            {"tag_name", property("string", "目标 tag（如 v1.12.0）")},
                            {"previous_tag_name", property("string", "上一个 tag（可选）")},
                            {"target_commitish", property("string", "tag 不存在时的基准 commit/branch（可选）")},
                        },
                        {"tag_name"}),
        .read_only = true,
        .group = gate::tool_groups::github,
        .run = with_args(github, generate_notes),
    };
}

struct ReleasePublishArgs : RepoArgs {
    int64_t release_id;
    std::optional<std::string> name;
    std::optional<std::string> body;
    std::optional<bool> prerelease;
};
TAVIK_RECORD(ReleasePublishArgs, credential_name, repo, release_id, name, body, prerelease)

Result<ToolOutput> publish_release(const GitHub& github, ExecContext& call, const ReleasePublishArgs& args) {
    auto repo = TRY(github.open(call, args));
    // Setting draft to false is what publishes the release. The request is a PATCH, so fields left
    // out of it keep their present values; name, body and prerelease are added only if given, to
    // avoid overwriting what the draft already holds.
    Json changes = {{"draft", false}};
    put_given(changes, "name", args.name);
    put_given(changes, "body", args.body);
    put_given(changes, "prerelease", args.prerelease);
    const auto release = TRY(repo.fetch({"PATCH", fmt::format("/releases/{}", args.release_id), changes}));
    // The tag and page come from the reply, as the arguments identify the release by its id alone.
    return repo.answer_with_body(fmt::format("✓ Release 已发布（draft → published）\n  仓库: {}\n  tag: {}\n  页面: {}",
                                             repo.full_name, text_at(release, "tag_name"),
                                             text_at(release, "html_url", "")));
}

Builtin github_release_publish(const GitHub& github) {
    return {
        .name = "github_release_publish",
        .description =
            "把 GitHub 的 draft 草稿 release 正式发布（draft=false），可同时修改名称/正文/prerelease。"
            "典型用法：CI 建好 draft release 并上传产物 → 本地校验产物齐全 → 用本能力正式发布。"
            "⚠️ 改动型，需要桌面端确认。release_id 用 github_release_list 获取。",
        .input_schema = repo_schema(any_token,
                                    {
                                        {"release_id", property("integer", "要发布的 release 数字 id")},
                                        {"name", property("string", "可选：发布时改 release 名称")},
                                        {"body", property("string", "可选：发布时改 release 正文（Markdown）")},
                                        {"prerelease", property("boolean", "可选：是否标记 prerelease（默认不改）")},
                                    },
                                    {"release_id"}),
        .requires_confirm = true,
        .group = gate::tool_groups::github,
        .run = with_args(github, publish_release),
    };
}

// Only file_path is required by the schema. release_id_of demands one of release_id and tag,
// asset_name_of derives a missing name from the path, and a missing content_type becomes
// application/octet-stream.
struct AssetUploadArgs : RepoArgs {
    std::optional<int64_t> release_id;
    std::optional<std::string> tag;
    std::string file_path;
    std::optional<std::string> name;
    std::optional<std::string> content_type;
};
TAVIK_RECORD(AssetUploadArgs, credential_name, repo, release_id, tag, file_path, name, content_type)

Result<std::string> asset_name_of(const AssetUploadArgs& args) {
    if (args.name && !args.name->empty()) return *args.name;
    // filename() is empty for a path that ends in a slash, hence the stripping: /tmp/app.zip/
    // gives app.zip. name has to be a copy, because native() returns a reference into a temporary
    // path that is gone after this statement.
    const auto name = fs::path(strip_end(args.file_path, "/")).filename().native();
    // A path such as / leaves nothing to use as a name, so the caller is asked for an explicit
    // one.
    if (names_no_file(name)) return invalid_input("无法从 file_path 推断文件名，请显式给 name");
    return name;
}

Result<int64_t> release_id_of(Repo& repo, const AssetUploadArgs& args) {
    // A given id is used without a lookup, which is what makes uploads to drafts possible.
    // Otherwise the tag costs one more request, and a blank tag is treated as missing.
    if (args.release_id) return *args.release_id;
    const auto tag = non_blank(args.tag);
    if (!tag) return invalid_input("release_id 与 tag 至少传一个");
    const auto path = TRY(path_of_tag(*tag));
    // exchange hands back the response even when GitHub refuses, so the error can name the tag,
    // quote the reply and suggest using release_id instead.
    const auto response = TRY(repo.exchange({.path = path}));
    if (!response.ok()) {
        return executor_failed("按 tag 「{}」查 release 失败（{}）：{}。草稿 release 用 tag 查不到，请改传 release_id",
                               *tag, net::status_text(response.status), repo.quote(response, 160));
    }
    // A body that cannot be parsed becomes an empty Json, so it ends in the same missing-id error
    // as a reply without the field.
    const auto id = int_at(parse_json(response.body).value_or(Json()), "id");
    if (!id) return executor_failed("release 响应里没有 id");
    return *id;
}

Status post_file(RestClient& uploads, const std::string& path, const net::FileRange& file,
                 const std::string& content_type) {
    // Sending a large file can take minutes, so the limit is raised to ten. It is set on the
    // client before the request is prepared and sent.
    uploads.set_timeout(600s);
    auto request = TRY(uploads.prepare({.method = "POST", .path = path, .headers = {{"Content-Type", content_type}}}));
    // The body is attached after prepare as a range of the file, not as JSON like the bodies of
    // the other tools here.
    request.body = file;
    const auto response = TRY(uploads.transmit(request));
    if (!response.ok()) return uploads.refusal(response, "（asset 同名已存在会 422，需先删旧的）");
    return {};
}

Result<ToolOutput> upload_asset(const GitHub& github, ExecContext& call, const AssetUploadArgs& args) {
    const auto name = TRY(parse_owner_repo(args.repo, RepoRule::GitHub));
    // A relative path would depend on the working directory of this process, which the caller does
    // not know.
    if (!is_absolute_path(args.file_path)) return invalid_input("file_path 必须是绝对路径，收到: {}", args.file_path);
    const auto asset = TRY(asset_name_of(args));
    // From here on the file is read through the path that this resolution returns, while the
    // asset's name still comes from the path as the caller wrote it.
    const auto source = TRY(github.paths.resolve_unprotected(args.file_path)).path();
    // Opened before the repository is, so an unreadable file ends the call before a release is
    // looked up.
    const auto file = TRY_OR(net::FileRange::whole(source), executor_failed("读取本地文件失败: {}", error.text));

    auto repo = TRY(github.open(call, args.credential_name, name));
    const auto release_id = TRY(release_id_of(repo, args));
    // GitHub takes asset uploads on a separate host. This client is not tied to the repository's
    // own path, so the path below has to spell out /repos/ and the full name, which the Repo calls
    // leave out. The asset's name travels in the query, as the body is the bare file.
    auto uploads = repo.at(github.forges.addresses.github_upload);
    const auto path =
        with_query(fmt::format("/repos/{}/releases/{}/assets", repo.full_name, release_id), {{"name", asset}});
    TRY(post_file(uploads, path, file, args.content_type.value_or("application/octet-stream")));
    // The command line shown for this call gives the number of bytes in place of the file's
    // content.
    return repo.answer_as(fmt::format("{} <{} bytes>", uploads.command_line("POST", path), file.length),
                          fmt::format("✓ asset 上传完成\n  仓库: {} release_id={}\n  asset: {} ({:.2f} MB)",
                                      repo.full_name, release_id, asset, megabytes(file.length)));
}

Builtin github_release_asset_upload(const GitHub& github) {
    return {
        .name = "github_release_asset_upload",
        .description =
            "把本地文件作为 asset 上传到 GitHub release（走 uploads.github.com）。"
            "用 release_id（git_release_create / github_release_list 的结果里有）或 tag 定位 release；"
            "草稿 release 只能用 release_id。⚠️ 改动型，需要桌面端确认。",
        .input_schema =
            repo_schema(any_token,
                        {
                            {"release_id", property("integer", "目标 release 数字 id（与 tag 二选一）")},
                            {"tag", property("string", "或按 tag 定位（如 v1.2.0；只对已发布的 release 有效）")},
                            {"file_path", property("string", "本地文件绝对路径")},
                            {"name", property("string", "上传后的 asset 名（默认取文件名）")},
                            {"content_type", property("string", "content-type（默认 application/octet-stream）")},
                        },
                        {"file_path"}),
        .requires_confirm = true,
        .group = gate::tool_groups::github,
        .run = with_args(github, upload_asset),
    };
}

}  // namespace

std::vector<Builtin> release_tools(const GitHub& github) {
    return {github_release_list(github), github_release_get(github), github_release_generate_notes(github),
            github_release_publish(github), github_release_asset_upload(github)};
}

}  // namespace tavik::forges::github
