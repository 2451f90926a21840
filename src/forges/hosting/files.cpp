/*
 * Reads, writes and deletes single files of a repository and offers this as three tools. The
 * handlers share one way to build the contents path, which checks the repository and the file path
 * before a connection is opened. A read returns either a file or a directory listing, told apart
 * by the shape of the answer. The blob sha that a read prints is what an update or a deletion has
 * to pass back, so a read normally comes first.
 */
#include "base/encoding.h"
#include "base/text.h"
#include "forges/hosting/groups.h"
#include "forges/hosting/schemas.h"

namespace tavik::forges::hosting {
namespace {

constexpr size_t longest_text_chars = 65'536;

// What the three argument types have in common, so that contents_path can take each of them.
struct FileArgs : RepoArgs {
    std::string path;
};

struct FileGetArgs : FileArgs {
    std::optional<std::string> ref;
};
TAVIK_RECORD(FileGetArgs, credential_name, repo, path, ref)

struct FilePutArgs : FileArgs {
    // Plain text; put_file does the base64 encoding, so callers must not encode it themselves.
    std::string content;
    std::string message;
    std::optional<std::string> branch;
    // Decides between update and creation: filled means update, absent or empty means a new file.
    std::optional<std::string> sha;
};
TAVIK_RECORD(FilePutArgs, credential_name, repo, path, content, message, branch, sha)

struct FileDeleteArgs : FileArgs {
    std::string message;
    // Not optional, unlike in FilePutArgs, because a deletion always refers to an existing file.
    std::string sha;
    std::optional<std::string> branch;
};
TAVIK_RECORD(FileDeleteArgs, credential_name, repo, path, message, sha, branch)

Status check_repo_path(std::string_view path) {
    if (path.empty()) return invalid_input("path 不能为空");
    if (path.starts_with('/')) return invalid_input("path 不能以 / 开头（应为相对仓库根的路径）");
    // In a URL these characters start the query and the fragment, so they would end the file path
    // early.
    if (contains(path, '?') || contains(path, '#')) return invalid_input("path 不能含 ? 或 #");
    // Compares whole segments: "a/../b" is refused, while "a..b" is an ordinary name and passes.
    if (is_one_of("..", split(path, "/"))) return invalid_input("path 不能含 .. 路径段");
    return {};
}

// The trimmed path is both checked and used, so " src/main.rs " is handled as "src/main.rs". The
// check has to see the same text that goes into the request.
Result<std::string> contents_path(const FileArgs& args) {
    const auto repo = TRY(parse_owner_repo(args.repo, RepoRule::AnyForge));
    TRY(check_repo_path(trim(args.path)));
    return repo.path("/contents/" + TRY(path_segments("path", trim(args.path))));
}

void put_filled(Json& body, const char* key, const std::optional<std::string>& value) {
    // An empty string counts as not given. Sending it would turn "no branch" or "no sha" into a
    // value that the forge has to interpret.
    if (value && !value->empty()) body[key] = *value;
}

/// Empty when the answer names no commit.
std::string commit_note(const Json& answer, std::string_view separator) {
    // The answer of a write can be null or lack a commit; the sha is then empty and the note is
    // left out together with its separator. For the sha "0123456789abcdef" and the separator " · "
    // the result is " · commit=01234567".
    const auto sha = text_at(member(answer, "commit"), "sha", "");
    return sha.empty() ? "" : fmt::format("{}commit={}", separator, first_chars(sha, short_sha_chars));
}

std::string directory_text(std::string_view path, const std::vector<Json>& entries) {
    // The trailing slash is removed before one is added, so "src" and "src/" get the same heading.
    auto text = fmt::format("目录 {}/ 共 {} 项：", strip_end(path, "/"), entries.size());
    for (const auto& entry : entries) {
        const auto type = text_at(entry, "type");
        text += fmt::format("\n  {} {} ({}, {} B)", type == "dir" ? "📁" : "📄", text_at(entry, "name"), type,
                            uint_at(entry, "size").value_or(0));
    }
    return text;
}

/// The file's text is quoted like any reply: decoded, it may hold a secret that the reply held only in base64.
Result<std::string> content_text(const gate::ExecContext& call, const Json& file) {
    const auto content = text_at(file, "content", "");
    if (content.empty()) return "（该文件未返回内联内容，可能超过平台内联上限；请用 git clone / 下载工具获取）";
    // Text in another encoding isn't decoded, but shown as it came after a note that names the
    // encoding. It still goes through quote with the same length limit.
    if (const auto encoding = text_at(file, "encoding", ""); encoding != "base64") {
        return fmt::format("（未知编码 {}，原样返回）\n{}", encoding, call.quote(content, longest_text_chars));
    }
    // Base64 in such answers may be wrapped over several lines. All whitespace is removed first,
    // so the decoder gets one unbroken run.
    const auto bytes = TRY_OR(base64_decode(join(split_whitespace(content), "")),
                              executor_failed("文件内容 base64 解码失败: {}", error.text));
    // Built from the same constant that limits the quote below, so the number shown can't drift
    // from the real limit.
    const auto cut_mark = fmt::format("…\n（内容过长，仅显示前 {} 字符）", longest_text_chars);
    return "────────\n" + call.quote(bytes, longest_text_chars, cut_mark);
}

Result<ToolOutput> get_file(const Forge& forge, const FileGetArgs& args) {
    const auto path = with_query(TRY(contents_path(args)), {{"ref", args.ref}});
    auto api = TRY(forge.connect(args.credential_name));
    const auto found = TRY(api.get(path));
    // A directory is answered with an array of entries and a file with an object, so this test
    // must come before fields such as `content` are read.
    if (found.is_array()) return api.answer(directory_text(trim(args.path), elements(found)));
    const auto content = TRY(content_text(forge.call, found));
    // The full sha is printed, not the short form, because git_file_put and git_file_delete need
    // it as an argument.
    return api.answer(fmt::format("文件 {} · {} B · sha={}\n{}", trim(args.path), uint_at(found, "size").value_or(0),
                                  text_at(found, "sha"), content));
}

Builtin git_file_get(const Hosting& frame) {
    return {.name = "git_file_get",
            .description =
                "读取仓库单文件内容（Gitee / GitHub / GitCode 通用；base64 自动解码为文本）或列目录条目。"
                "改文件前先用它取当前 sha。平台由 credential_name 自动推断。",
            .input_schema = multi_platform_schema(
                {{"repo", text_property(repo_in_full)},
                 {"path", text_property("文件路径（相对仓库根，如 src/main.rs）；传目录路径则列出该目录条目")},
                 {"ref", text_property("分支 / tag / commit（可选，默认仓库默认分支）")}},
                {"repo", "path"}),
            .read_only = true,
            .group = gate::tool_groups::remote_git,
            .prepare = platform_check(frame),
            .run = on_any_platform(frame, get_file)};
}

Result<ToolOutput> put_file(const Forge& forge, const FilePutArgs& args) {
    const auto path = TRY(contents_path(args));
    auto api = TRY(forge.connect(args.credential_name));

    Json body = {{"message", args.message}, {"content", base64_encode(args.content)}};
    put_filled(body, "branch", args.branch);
    put_filled(body, "sha", args.sha);
    // Looks at the body rather than at the arguments, because put_filled has already dropped an
    // empty sha by now.
    const bool update = has_member(body, "sha");
    // GitHub takes PUT for new and existing files alike; the others take POST for a new file and
    // PUT for an update. An empty sha on Gitee thus gives POST and the word for "created", while
    // on GitHub it gives PUT and the same word.
    const auto written = TRY(api.write(update || forge.is_github() ? "PUT" : "POST", path, body));
    return api.answer(fmt::format("✓ {} 文件已{}\n  {} · {}\n  new blob sha={}{}", forge.label(),
                                  update ? "更新" : "创建", args.repo, trim(args.path),
                                  text_at(member(written, "content"), "sha"), commit_note(written, " · ")));
}

Json branch_property() {
    return text_property("目标分支（可选，默认仓库默认分支）");
}

// Asks for confirmation but, unlike git_file_delete, isn't marked destructive. The schema leaves
// `sha` out of the required fields, since a new file has none.
Builtin git_file_put(const Hosting& frame) {
    return {.name = "git_file_put",
            .description =
                "创建或更新仓库文件（Gitee / GitHub / GitCode 通用；content 传明文，自动 base64；"
                "更新已有文件必须带 sha）。⚠️ 改动型，需要桌面端确认。",
            .input_schema = multi_platform_schema(
                {{"repo", text_property(repo_in_full)},
                 {"path", text_property("文件路径（相对仓库根）")},
                 {"content", text_property("文件明文内容（UTF-8）；工具内部自动 base64 编码")},
                 {"message", text_property("提交信息")},
                 {"branch", branch_property()},
                 {"sha", text_property(
                             "更新已有文件时必填：该文件当前的 blob sha（先用 git_file_get 取）；创建新文件时留空")}},
                {"repo", "path", "content", "message"}),
            .requires_confirm = true,
            .summary = gate::summaries::file_put,
            .group = gate::tool_groups::remote_git,
            .prepare = platform_check(frame),
            .run = on_any_platform(frame, put_file)};
}

Result<ToolOutput> delete_file(const Forge& forge, const FileDeleteArgs& args) {
    const auto path = TRY(contents_path(args));
    auto api = TRY(forge.connect(args.credential_name));

    // The sha is sent even if it is empty; only the branch goes through put_filled.
    Json body = {{"message", args.message}, {"sha", args.sha}};
    put_filled(body, "branch", args.branch);
    // The details travel in the body of the DELETE request. An answer that isn't JSON still counts
    // as success and merely loses the commit note.
    const auto deleted = TRY(api.write("DELETE", path, body));
    return api.answer(fmt::format("✓ {} 文件已删除\n  {} · {}{}", forge.label(), args.repo, trim(args.path),
                                  commit_note(deleted, "\n  ")));
}

Builtin git_file_delete(const Hosting& frame) {
    return {
        .name = "git_file_delete",
        .description =
            "删除仓库文件（Gitee / GitHub / GitCode 通用；需带当前 sha）。⚠️ 破坏性改动，需要桌面端确认。",
        .input_schema =
            multi_platform_schema({{"repo", text_property(repo_in_full)},
                                   {"path", text_property("要删除的文件路径（相对仓库根）")},
                                   {"message", text_property("提交信息")},
                                   {"sha", text_property("被删文件当前的 blob sha（必填，先用 git_file_get 取）")},
                                   {"branch", branch_property()}},
                                  {"repo", "path", "message", "sha"}),
        .destructive = true,
        .requires_confirm = true,
        .summary = gate::summaries::file_delete,
        .group = gate::tool_groups::remote_git,
        .prepare = platform_check(frame),
        .run = on_any_platform(frame, delete_file)};
}

}  // namespace

std::vector<Builtin> file_tools(const Hosting& frame) {
    return {git_file_get(frame), git_file_put(frame), git_file_delete(frame)};
}

}  // namespace tavik::forges::hosting
