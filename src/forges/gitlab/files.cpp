/*
 * Reads, writes and deletes single files in a GitLab repository. Each function opens the project,
 * turns the file path into an address below it and sends its request there; writing first asks
 * whether the file exists, to choose between creating and updating. Content is sent as base64 and
 * decoded on reading if the reply says it is encoded. Each write or deletion is a commit of its
 * own on a branch that the caller must name.
 */
#include "base/encoding.h"
#include "base/text.h"
#include "forges/api_path.h"
#include "forges/gitlab/groups.h"
#include "forges/gitlab/schemas.h"

namespace tavik::forges::gitlab {
namespace {

// Applies to the text after decoding, not to the base64 in the reply.
constexpr size_t shown_chars = 4000;

struct FileGetArgs : ProjectArgs {
    std::string file_path;
    std::optional<std::string> ref;
};
TAVIK_RECORD(FileGetArgs, credential_name, base_url, project, file_path, ref)

struct FileCommitArgs : ProjectArgs {
    // What any commit needs. Deletion uses the struct as it is and writing adds the content, so
    // both can share `committed_text`.
    std::string file_path;
    std::string commit_message;
    std::string branch;
};
TAVIK_RECORD(FileCommitArgs, credential_name, base_url, project, file_path, commit_message, branch)

struct FilePutArgs : FileCommitArgs {
    std::string content;
};
TAVIK_RECORD(FilePutArgs, credential_name, base_url, project, file_path, content, commit_message, branch)

Result<std::string> file_address(std::string_view file_path) {
    // GitLab wants the file path as a single segment, so `src/main.rs` has to become
    // `src%2Fmain.rs`; with bare slashes the request would miss the file.
    return "/repository/files/" + TRY(path_segment("file_path", file_path));
}

// Branch names may hold characters that mean something in a URL. Unencoded, `fix#1` would be cut
// at the `#` and ask for the branch `fix`.
std::string at_ref(std::string_view address, std::string_view ref) {
    return fmt::format("{}?ref={}", address, percent_encode(ref));
}

/// The file's text is quoted like any reply: decoded, it may hold a secret that the reply held only in base64.
std::string file_text(const ExecContext& call, const Json& file) {
    // Missing fields get substitutes, so an incomplete reply still yields text. The size is the
    // one GitLab reports and not the length of the excerpt.
    const auto path = string_at(file, "file_path").value_or("?");
    const auto size = int_at(file, "size").value_or(0);
    auto content = string_at(file, "content").value_or("");
    if (string_at(file, "encoding") == "base64") {
        // Base64 may be wrapped over several lines, so whitespace is taken out first. The function
        // returns plain text, so a failed decode becomes the answer's text and not an error of the
        // call.
        content = TRY_OR(base64_decode(join(split_whitespace(content), "")),
                         fmt::format("文件 {} base64 解码失败: {}", path, error.text));
        // The test is for valid UTF-8, so text in another encoding, such as Latin-1 with accents,
        // may be reported as binary too.
        if (!is_utf8(content)) return fmt::format("文件 {}（{} 字节）是二进制内容，无法显示为文本", path, size);
    }
    return fmt::format("文件 {}（{} 字节）\n---\n{}", path, size, call.quote(content, shown_chars));
}

std::string committed_text(std::string_view action, const FileCommitArgs& args) {
    return fmt::format("✓ GitLab 文件已{}\n  {} : {} @ {}", action, args.project, args.file_path, args.branch);
}

Result<ToolOutput> get_file(const Forges& forges, ExecContext& call, const FileGetArgs& args) {
    auto project = TRY(open_project(forges, call, args));
    const auto address = TRY(file_address(args.file_path));
    // `HEAD` stands for the repository's default branch.
    const auto file = TRY(project.get(at_ref(address, args.ref.value_or("HEAD"))));
    return project.answer(file_text(call, file));
}

Builtin gitlab_file_get(const Forges& forges) {
    return {
        .name = "gitlab_file_get",
        .description = "读取 GitLab 仓库单文件内容（base64 自动解码为文本）。改文件前可先用它确认当前内容。",
        .input_schema = project_schema({{"file_path", text_property("文件路径（如 src/main.rs）")},
                                        {"ref", text_property("分支/tag/sha（可选，默认 HEAD；建议显式传分支名）")}},
                                       {"file_path"}),
        .read_only = true,
        .group = gate::tool_groups::gitlab,
        .run = gate::with_args(forges, get_file)};
}

Result<ToolOutput> put_file(const Forges& forges, ExecContext& call, const FilePutArgs& args) {
    auto project = TRY(open_project(forges, call, args));
    const auto address = TRY(file_address(args.file_path));
    // A check that fails does no harm: GitLab refuses to create a file that exists.
    const auto check = project.exchange({.path = at_ref(address, args.branch)});
    // A failed request and a refusal both count as "doesn't exist". If the check times out on an
    // existing file, a POST follows, GitLab rejects it, and the file stays as it was.
    const bool exists = check && check->ok();

    // `encoding` makes GitLab decode the content before committing; without it the base64 text
    // itself would become the file.
    const auto body = Json::object({{"branch", args.branch},
                                    {"content", base64_encode(args.content)},
                                    {"encoding", "base64"},
                                    {"commit_message", args.commit_message}});
    TRY(project.send({exists ? "PUT" : "POST", address, body}));
    return project.answer(committed_text(exists ? "更新" : "创建", args));
}

Builtin gitlab_file_put(const Forges& forges) {
    return {.name = "gitlab_file_put",
            .description =
                "创建或更新 GitLab 仓库文件（content 传明文，内部自动 base64；自动判断创建 POST / 更新 PUT）。"
                "⚠️ 改动型，需要桌面端确认。",
            .input_schema = project_schema({{"file_path", text_property("文件路径（如 src/main.rs）")},
                                            {"content", text_property("文件明文内容（UTF-8），内部自动 base64")},
                                            {"commit_message", text_property("提交信息")},
                                            {"branch", text_property("目标分支（必填）")}},
                                           {"file_path", "content", "commit_message", "branch"}),
            .requires_confirm = true,
            .summary = gate::summaries::file_put,
            .group = gate::tool_groups::gitlab,
            .run = gate::with_args(forges, put_file)};
}

Result<ToolOutput> delete_file(const Forges& forges, ExecContext& call, const FileCommitArgs& args) {
    auto project = TRY(open_project(forges, call, args));
    const auto address = TRY(file_address(args.file_path));
    // This DELETE carries a body, because GitLab needs a branch and a message for the commit.
    // There is no check beforehand, so a missing file shows up as GitLab's refusal of this
    // request.
    const auto body = Json::object({{"branch", args.branch}, {"commit_message", args.commit_message}});
    TRY(project.send({"DELETE", address, body}));
    return project.answer(committed_text("删除", args));
}

Builtin gitlab_file_delete(const Forges& forges) {
    return {
        .name = "gitlab_file_delete",
        .description =
            "删除 GitLab 仓库文件（按 branch 提交一次删除）。⚠️ 改动型，需要桌面端确认。",
        .input_schema = project_schema({{"file_path", text_property("要删除的文件路径")},
                                        {"commit_message", text_property("提交信息")},
                                        {"branch", text_property("目标分支（必填）")}},
                                       {"file_path", "commit_message", "branch"}),
        .requires_confirm = true,
        .summary = gate::summaries::file_delete,
        .group = gate::tool_groups::gitlab,
        .run = gate::with_args(forges, delete_file)};
}

}  // namespace

std::vector<Builtin> file_tools(const Forges& forges) {
    return {gitlab_file_get(forges), gitlab_file_put(forges), gitlab_file_delete(forges)};
}

}  // namespace tavik::forges::gitlab
