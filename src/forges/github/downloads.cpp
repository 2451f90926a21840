/*
 * Saves files from GitHub to the local disk: run logs, artifacts, single release assets, or a
 * release's assets in bulk. The three single-file tools differ in little more than the Source they
 * build and share download_file; the bulk tool finds the release, selects its assets and runs the
 * transfers in a pool. Both ways end in download, which hands the request to the shared resumable
 * downloader. Destinations are resolved and checked before anything is written to them, and the
 * repository is opened only after the local arguments have passed.
 */
#include "base/glob.h"
#include "base/text.h"
#include "forges/github/tools.h"

namespace tavik::forges::github {
namespace {

using namespace gate;

/// Something to download: what errors call it, and the request for it.
struct Source {
    std::string label;
    RestRequest request;
};

// GitHub answers this path with JSON about the asset unless the request accepts
// application/octet-stream, so without the header the saved file would hold a description instead
// of the content.
Source asset_source(int64_t id) {
    return {"GitHub asset",
            {.path = fmt::format("/releases/assets/{}", id), .headers = {{"Accept", "application/octet-stream"}}}};
}

Result<uint64_t> download(const GitHub& github, const ExecContext& call, const Repo& repo, const Source& source,
                          const fs::path& dest) {
    // The request is passed as a function, so the downloader decides when to build it. That
    // function borrows repo and source, which therefore have to outlive this call. call.stop lets
    // a cancelled call end the transfer.
    return github.downloader.download_resumable(
        {source.label, [&] { return repo.prepare(source.request); }, dest, call.stop, call.quoter()});
}

// Common arguments of the single-file tools. id means a run, an artifact or an asset depending on
// the tool, and each derived type below gives it its own JSON key.
struct FileArgs : RepoArgs {
    int64_t id;
    std::string dest_path;
};

/// The answer calls the file `what`, and its id `id_name`.
Result<ToolOutput> download_file(const GitHub& github, ExecContext& call, const FileArgs& args, const Source& source,
                                 std::string_view what, std::string_view id_name) {
    // Opening the repository counts as a use of the credential, so the repository name and the
    // destination are checked first.
    const auto name = TRY(parse_owner_repo(args.repo, RepoRule::GitHub));
    // Handed to check_dest_file_path as its way to resolve a path; a refusal by
    // resolve_unprotected comes back through it as an error.
    const auto unprotected = [&](std::string_view given) -> Result<fs::path> {
        return TRY(github.paths.resolve_unprotected(given)).path();
    };
    const auto dest = TRY(net::check_dest_file_path(args.dest_path, unprotected));
    const auto repo = TRY(github.open(call, args.credential_name, name));
    const auto size = TRY(download(github, call, repo, source, dest));
    // Shows the destination as the caller wrote it, while the download itself went to the resolved
    // path in dest.
    return repo.answer_as(fmt::format("{} -> {}", repo.command_line("GET", source.request.path), args.dest_path),
                          fmt::format("✓ {}\n  来源: {} {}={}\n  保存到: {}\n  大小: {:.2f} MB", what, repo.full_name,
                                      id_name, args.id, args.dest_path, megabytes(size)));
}

// id_name has to equal the key that the tool's TAVIK_RECORD gives to id, otherwise the schema
// would ask for a name the arguments do not know.
Json file_schema(std::string_view id_name, std::string_view id_text,
                 std::string_view dest_text = "本地落盘绝对路径（建议 .zip 结尾）") {
    return repo_schema(any_token,
                       {{id_name, property("integer", id_text)}, {"dest_path", property("string", dest_text)}},
                       {id_name, "dest_path"});
}

// Adds no fields. The separate type exists so that TAVIK_RECORD can read id from "run_id" here and
// from other keys for the other tools.
struct RunLogsArgs : FileArgs {};
TAVIK_RECORD(RunLogsArgs, credential_name, repo, (id, key("run_id")), dest_path)

Result<ToolOutput> download_run_logs(const GitHub& github, ExecContext& call, const RunLogsArgs& args) {
    // Paths start below the repository, so id 42 gives /repos/{owner}/{repo}/actions/runs/42/logs.
    const Source logs{"GitHub run 日志", {.path = fmt::format("/actions/runs/{}/logs", args.id)}};
    return download_file(github, call, args, logs, "run 日志下载完成", "run_id");
}

Builtin github_download_run_logs(const GitHub& github) {
    return {
        .name = "github_download_run_logs",
        .description =
            "下载某个 GitHub Actions run 的完整日志 zip 到本地绝对路径"
            "（zip 内每个 job/step 一个日志文件；整个 run 结束后才能下）。"
            "**只想看 CI 为什么失败，先用 github_job_logs**：直接返回报错附近的日志摘录和注解，不落盘、job 一结束就能读。"
            "需要完整日志存档时才用这个。⚠️ 改动型（写本地磁盘），需要桌面端确认。",
        .input_schema = file_schema("run_id", "workflow run 的数字 id"),
        .destructive = true,
        .requires_confirm = true,
        .group = gate::tool_groups::github,
        .run = with_args(github, download_run_logs),
    };
}

struct ArtifactDownloadArgs : FileArgs {};
TAVIK_RECORD(ArtifactDownloadArgs, credential_name, repo, (id, key("artifact_id")), dest_path)

Result<ToolOutput> download_artifact(const GitHub& github, ExecContext& call, const ArtifactDownloadArgs& args) {
    // The trailing zip is the archive format that GitHub's API expects in this path.
    const Source artifact{"GitHub artifact", {.path = fmt::format("/actions/artifacts/{}/zip", args.id)}};
    return download_file(github, call, args, artifact, "artifact 下载完成", "artifact_id");
}

Builtin github_download_artifact(const GitHub& github) {
    return {
        .name = "github_download_artifact",
        .description =
            "下载 GitHub Actions artifact 的 zip 到本地绝对路径。artifact_id 用 github_run_artifacts 获取。"
            "⚠️ 改动型（写本地磁盘），需要桌面端确认。",
        .input_schema = file_schema("artifact_id", "artifact 的数字 id"),
        .destructive = true,
        .requires_confirm = true,
        .group = gate::tool_groups::github,
        .run = with_args(github, download_artifact),
    };
}

struct AssetDownloadArgs : FileArgs {};
TAVIK_RECORD(AssetDownloadArgs, credential_name, repo, (id, key("asset_id")), dest_path)

Result<ToolOutput> download_asset(const GitHub& github, ExecContext& call, const AssetDownloadArgs& args) {
    return download_file(github, call, args, asset_source(args.id), "asset 下载完成", "asset_id");
}

Builtin github_download_release_asset(const GitHub& github) {
    return {
        .name = "github_download_release_asset",
        .description =
            "下载 GitHub release 的某个 asset（二进制安装包等）到本地绝对路径。asset_id 用 github_release_get 获取。"
            "⚠️ 改动型（写本地磁盘），需要桌面端确认。",
        .input_schema = file_schema("asset_id", "release asset 的数字 id", "本地落盘绝对路径（含文件名）"),
        .destructive = true,
        .requires_confirm = true,
        .group = gate::tool_groups::github,
        .run = with_args(github, download_asset),
    };
}

// release_id wins when tag is given as well. Empty include and exclude lists are what a call
// without filters gets, and an absent concurrency becomes 4 in download_all.
struct DownloadAllArgs : RepoArgs {
    std::optional<int64_t> release_id;
    std::optional<std::string> tag;
    std::string dest_dir;
    std::vector<std::string> include;
    std::vector<std::string> exclude;
    std::optional<usize> concurrency;
    bool skip_existing = true;
};
TAVIK_RECORD(DownloadAllArgs, credential_name, repo, release_id, (tag, alias("tag_name")),
             (dest_dir, alias("local_dir")), (include, defaulted), (exclude, defaulted), concurrency,
             (skip_existing, defaulted))

/// By tag it goes through the list, where drafts show too.
Result<Json> find_release(Repo& repo, const DownloadAllArgs& args) {
    if (args.release_id) return repo.get(fmt::format("/releases/{}", *args.release_id));
    const auto tag = non_blank(args.tag);
    if (!tag) return invalid_input("release_id 与 tag 至少传一个");
    // One request for one page: a release beyond these 50 is reported as not found by tag and can
    // still be reached by release_id.
    const auto releases = TRY(repo.get("/releases?per_page=50"));
    for (const auto& release : elements(releases)) {
        // Both sides are optionals and tag is known to be set here, so a release without a
        // tag_name cannot match.
        if (string_at(release, "tag_name") == tag) return release;
    }
    return not_found("{} 最近 50 个 release 里没有 tag={} 的（含 draft）—— CI 可能还没建好 release", repo.full_name,
                     *tag);
}

// One asset and what became of it. size is what GitHub lists, and outcome starts as cancelled, so
// an entry whose transfer never ran counts as failed and not as done.
struct AssetEntry {
    std::string name;
    int64_t id;
    uint64_t size;

    bool skipped = false;
    /// The size on disk.
    Result<uint64_t> outcome = cancelled();
};

// left_out keeps the names the filters turned away, so that the answer can tell the caller what
// else the release holds.
struct Selection {
    std::vector<AssetEntry> assets;
    std::vector<std::string> left_out;
};

// The name is joined to the target folder, so it must not contain a separator, a colon or a
// control character: "app-1.2.dmg" has none, "a/b.zip" is refused. The test runs on code points
// because bytes would mislead: "À" is C3 80 in UTF-8, and its second byte would pass for a control
// character.
bool asset_name_is_safe(std::string_view name) {
    const auto is_unsafe = [](char32_t c) {
        return c == '/' || c == '\\' || c == ':' || c < 0x20 || (c >= 0x7f && c <= 0x9f);
    };
    return !names_no_file(name) && std::ranges::none_of(to_code_points(name), is_unsafe);
}

Result<Selection> select_assets(const Json& release, const DownloadAllArgs& args) {
    Selection selection;
    for (const auto& asset : elements(member(release, "assets"))) {
        const auto name = string_at(asset, "name");
        const auto id = int_at(asset, "id");
        // An entry without a name or an id cannot be downloaded and is dropped; it does not appear
        // in left_out either.
        if (!name || !id) continue;
        if (!matches_include_exclude(*name, args.include, args.exclude)) {
            selection.left_out.push_back(*name);
            continue;
        }
        // Comes after the filter, so an odd name stops the call only if it was selected. It then
        // stops the whole call, before the first transfer starts.
        if (!asset_name_is_safe(*name)) return dangerous_operation("asset 名不安全，拒绝落盘: {}", debug_quoted(*name));
        // A size GitHub did not give becomes 0, which only an empty local file can match when
        // existing files are skipped.
        selection.assets.push_back({*name, *id, uint_at(asset, "size").value_or(0)});
    }
    // From here on a selection has at least one asset. report relies on this: with none, 0
    // failures out of 0 assets would look like a total failure.
    if (!selection.assets.empty()) return selection;
    return invalid_input("release {} 没有符合筛选条件的 asset。现有 asset：{}", text_at(release, "tag_name"),
                         selection.left_out.empty() ? "（无）" : join(selection.left_out, ", "));
}

bool is_plain_file_of_size(const fs::path& path, uint64_t size) {
    std::error_code unreadable;
    // symlink_status does not follow links, so a link is not taken for a finished file even if its
    // target has the right size. The error code keeps both calls from throwing; a missing file
    // simply gives false.
    return is_regular_file(symlink_status(path, unreadable)) && file_size(path, unreadable) == size;
}

// bytes sums the downloaded files only, so skipped ones do not inflate the total shown next to the
// time taken.
struct Tally {
    size_t downloaded = 0;
    size_t skipped = 0;
    size_t failed = 0;
    uint64_t bytes = 0;
    std::string lines;

    void add(const AssetEntry& asset) {
        // Has to be tested first, since the other two branches read the size out of outcome.
        if (!asset.outcome) {
            ++failed;
            lines += fmt::format("\n  ✗ {}：{}", asset.name, ellipsize(asset.outcome.error().message(), 200));
        } else if (asset.skipped) {
            ++skipped;
            lines += fmt::format("\n  = {} ({:.2f} MB，本地已有，跳过)", asset.name, megabytes(*asset.outcome));
        } else {
            ++downloaded;
            bytes += *asset.outcome;
            lines += fmt::format("\n  ✓ {} ({:.2f} MB)", asset.name, megabytes(*asset.outcome));
        }
    }
};

Result<ToolOutput> report(const Repo& repo, const Json& release, Selection selection, const std::string& dest_dir,
                          Duration took, size_t concurrency) {
    // Sorting by name gives the same order of lines whatever order GitHub lists the assets in. The
    // selection is taken by value, so it can be sorted in place.
    std::ranges::stable_sort(selection.assets, {}, &AssetEntry::name);
    Tally tally;
    for (const auto& asset : selection.assets) tally.add(asset);

    auto text = fmt::format(
        "{} release {}{} → {}\n  下载 {} 个 / 跳过 {} 个 / 失败 {} 个，共 {:.2f} MB，耗时 {} 秒（并发 {}）{}",
        tally.failed == 0 ? "✓" : "⚠", text_at(release, "tag_name"),
        bool_at(release, "draft") == true ? "（draft）" : "", dest_dir, tally.downloaded, tally.skipped, tally.failed,
        megabytes(tally.bytes), took / 1s, concurrency, tally.lines);
    if (!selection.left_out.empty()) text += "\n  未选中（筛选条件外）：" + join(selection.left_out, ", ");
    if (tally.failed > 0) text += "\n→ 原样再调一次本工具即可：已下完的按大小跳过，中断的从 .part 续传";
    // Fails only when nothing worked. With 3 assets, 3 failures make the call an error, while 2
    // failures and 1 skipped file still give an answer, marked with ⚠.
    if (tally.failed == selection.assets.size()) return executor_failed("{}", text);
    return repo.answer_as(
        fmt::format("{} ×{} -> {}", repo.command_line("GET", "/releases/assets/*"), tally.downloaded, dest_dir), text);
}

Result<ToolOutput> download_all(const GitHub& github, ExecContext& call, const DownloadAllArgs& args) {
    const auto name = TRY(parse_owner_repo(args.repo, RepoRule::GitHub));
    if (!is_absolute_path(args.dest_dir)) return invalid_input("dest_dir 必须是绝对路径，收到: {}", args.dest_dir);
    // Everything up to the created folder is local and comes before the credential is used.
    const auto folder = TRY(github.paths.resolve_unprotected(args.dest_dir)).path();
    TRY_OR(create_folders(folder), executor_failed("创建目录失败: {}", error.text));

    auto repo = TRY(github.open(call, args.credential_name, name));
    const auto release = TRY(find_release(repo, args));
    auto selection = TRY(select_assets(release, args));

    const auto mirror = [&](AssetEntry& asset) -> Result<uint64_t> {
        // Resolving the folder says nothing about the names inside it, so the full path of each
        // asset is resolved again.
        const auto dest = TRY(github.paths.resolve_unprotected((folder / asset.name).native())).path();
        // A match in size is the whole test; the content is not compared.
        asset.skipped = args.skip_existing && is_plain_file_of_size(dest, asset.size);
        return asset.skipped ? asset.size : download(github, call, repo, asset_source(asset.id), dest);
    };
    // Absent gives 4, 0 gives 1 and 20 gives 8.
    const auto concurrency = std::clamp<size_t>(args.concurrency.value_or(4), 1, 8);
    const auto start = github.clock.uptime();
    TaskPool transfers("download", concurrency);
    // Tasks hold references into selection.assets, so the vector must not grow, be sorted or be
    // moved before wait_idle returns. Each task writes to its own entry only, which is why no lock
    // is needed. The pool's stop token is ignored, as cancelling goes through call.stop inside
    // download.
    for (auto& asset : selection.assets) transfers.spawn([&](std::stop_token) { asset.outcome = mirror(asset); });
    transfers.wait_idle();
    // A cancelled call ends here, instead of reporting the interrupted transfers as failures.
    if (call.stop.stop_requested()) return cancelled();
    return report(repo, release, std::move(selection), args.dest_dir, github.clock.uptime() - start, concurrency);
}

// The schema requires dest_dir but neither release_id nor tag, because either will do;
// find_release refuses a call that has neither.
Builtin github_release_download_all(const GitHub& github) {
    const SchemaEntries of_strings = {{"items", typed("string")}};
    return {
        .name = "github_release_download_all",
        .description =
            "把一个 GitHub release（含 draft）的 asset 批量下载到本地目录，Tavik 内部并发、自动续传与重试。"
            "**发版镜像产物时用它，不要逐个调 github_download_release_asset**（那样会被客户端串行执行）。"
            "传 release_id 或 tag；include / exclude 按文件名通配筛选（如 [\"*.dmg\", \"*.app.tar.gz*\"]）；"
            "本地已有同名同大小的文件默认跳过，部分失败时原样重调只会补缺的。⚠️ 改动型（写本地磁盘）。",
        .input_schema = repo_schema(
            any_token,
            {
                {"release_id", property("integer", "release 的数字 id；与 tag 二选一")},
                {"tag", property("string", "release 的 tag 名（draft 也能找到）；与 release_id 二选一")},
                {"dest_dir", property("string", "本地目录绝对路径，asset 按原名保存在其中（不存在会自动创建）")},
                {"include", property("array", "只下这些文件名（* ? 通配，不区分大小写）；不传 = 全部", of_strings)},
                {"exclude", property("array", "排除这些文件名（优先于 include）", of_strings)},
                {"concurrency", property("integer", "并发数，默认 4，范围 1~8")},
                {"skip_existing", property("boolean", "本地已有同名且大小一致就跳过，默认 true", {{"default", true}})},
            },
            {"dest_dir"}),
        .destructive = true,
        .requires_confirm = true,
        .summary = gate::summaries::release_download_all,
        .group = gate::tool_groups::github,
        .run = with_args(github, download_all),
    };
}

}  // namespace

// The only function here visible from outside, so a new download tool has to be added to this list
// to be offered at all.
std::vector<Builtin> download_tools(const GitHub& github) {
    return {github_download_run_logs(github), github_download_artifact(github), github_download_release_asset(github),
            github_release_download_all(github)};
}

}  // namespace tavik::forges::github
