/*
 * Offers tools that read, create and delete a repository's git refs. Each handler checks the
 * repository name and the ref before it opens the repository with the credential, so malformed
 * input ends the call before a request for the ref is sent. Reading and deleting share their
 * arguments, schema and normalization to a short path such as heads/main. Creating has its own,
 * because GitHub expects the full refs/ form there.
 */
#include "base/text.h"
#include "forges/github/tools.h"

namespace tavik::forges::github {
namespace {

using namespace gate;

constexpr std::string_view writing_token = "凭据 name（github_token，需 repo + 写权限）";
constexpr std::string_view refs_prefix = "refs/";

struct RefArgs : RepoArgs {
    std::string git_ref;
};
// The aliases include the name that the creating tool uses for its ref, and that tool accepts
// git_ref in turn, so a caller who mixes up the two is still understood.
TAVIK_RECORD(RefArgs, credential_name, repo, (git_ref, alias("ref", "new_ref")))

Json ref_schema(std::string_view credential) {
    return repo_schema(
        credential,
        {
            {"git_ref",
             property(
                 "string",
                 "ref：heads/<分支> 或 tags/<标签>，带不带 refs/ 前缀都行。参数名也可写 ref / new_ref（同义别名）")},
        },
        {"git_ref"});
}

/// Such as "heads/main".
Result<std::string> ref_path(std::string_view given) {
    // The prefix is removed as often as it occurs, so refs/heads/main and refs/refs/heads/main
    // both give heads/main. What remains goes into a URL path as it is, which is why its
    // characters are checked before it is returned.
    auto path = trim(given);
    while (path.starts_with(refs_prefix)) path.remove_prefix(refs_prefix.size());
    if (!valid_git_ref(path)) return invalid_input("git_ref 含非法字符（仅允许 [A-Za-z0-9._/-]）: {}", given);
    return std::string(path);
}

Result<ToolOutput> get_ref(const GitHub& github, ExecContext& call, const RefArgs& args) {
    const auto name = TRY(parse_owner_repo(args.repo, RepoRule::GitHub));
    const auto path = TRY(ref_path(args.git_ref));
    auto repo = TRY(github.open(call, args.credential_name, name));
    // GitHub's singular /git/ref/ endpoint answers with exactly one ref, so the reply can be read
    // as an object. Creating and deleting use the plural /git/refs.
    const auto ref = TRY(repo.get("/git/ref/" + path));
    const auto& target = member(ref, "object");
    return repo.answer(fmt::format("{}\n  ref: refs/{}\n  type: {}\n  sha: {}", repo.full_name, path,
                                   text_at(target, "type"), text_at(target, "sha")));
}

Builtin github_ref_get(const GitHub& github) {
    return {
        .name = "github_ref_get",
        .description =
            "读取一个 git ref 指向的 commit sha。git_ref 形如 heads/main 或 tags/v1.0.0，带不带 refs/ 前缀都行；"
            "参数名也可写 ref 或 new_ref（同义别名）。常用来拿到某分支 HEAD 的 sha，再传给 github_ref_create 建 tag/branch。",
        .input_schema = ref_schema("凭据 name（github_token）"),
        .read_only = true,
        .group = gate::tool_groups::github,
        .run = with_args(github, get_ref),
    };
}

struct RefCreateArgs : RepoArgs {
    std::string new_ref;
    std::string sha;
};
TAVIK_RECORD(RefCreateArgs, credential_name, repo, (new_ref, alias("ref", "git_ref")), sha)

Result<std::string> full_new_ref(std::string_view given) {
    // The prefix is removed once at most, then put back at the end, so tags/v1 and refs/tags/v1
    // both become refs/tags/v1. Removing it first lets the checks below deal with the short form
    // alone.
    const auto path = strip_prefix(trim(given), refs_prefix).value_or(trim(given));
    // A bare name such as main is refused and not guessed at, since it could mean either a branch
    // or a tag.
    if (!path.starts_with("heads/") && !path.starts_with("tags/")) {
        return invalid_input(
            "ref 必须指明类型：refs/heads/<分支> 或 refs/tags/<标签>（短名 heads/x、tags/x 也可），收到: {}", given);
    }
    if (!valid_git_ref(path)) return invalid_input("ref 含非法字符（仅允许 [A-Za-z0-9._/-]）: {}", given);
    // A bare heads/ or tags/ gets past the prefix test above, so the missing name needs a test of
    // its own.
    if (is_one_of(path, {"heads/", "tags/"}))
        return invalid_input("ref 缺少名字部分（如 refs/tags/v1.0.0），收到: {}", given);
    return fmt::format("{}{}", refs_prefix, path);
}

Result<ToolOutput> create_ref(const GitHub& github, ExecContext& call, const RefCreateArgs& args) {
    const auto name = TRY(parse_owner_repo(args.repo, RepoRule::GitHub));
    const auto ref = TRY(full_new_ref(args.new_ref));
    auto repo = TRY(github.open(call, args.credential_name, name));
    // The sha is passed on as given, with no check here, so it is GitHub that decides whether it
    // names a usable object. A refusal leaves through TRY, and the success text below is not
    // reached.
    TRY(repo.send({.method = "POST",
                   .path = "/git/refs",
                   .body = Json{{"ref", ref}, {"sha", args.sha}},
                   .hint = "（ref 已存在会 422）"}));
    return repo.answer_with_body(fmt::format("✓ ref 已创建\n  {}\n  {} -> {}", repo.full_name, ref, args.sha));
}

Builtin github_ref_create(const GitHub& github) {
    return {
        .name = "github_ref_create",
        .description =
            "用 API 直接创建 git ref（分支或 tag），无需本地仓库。"
            "new_ref 形如 refs/heads/<分支> 或 refs/tags/<标签>，短名 heads/x、tags/x 也收；"
            "参数名也可写 ref 或 git_ref（同义别名）。sha 是目标 commit（要完整 40 位）。⚠️ 改动型，需要桌面端确认。",
        .input_schema = repo_schema(
            writing_token,
            {
                {"new_ref",
                 property(
                     "string",
                     "ref：refs/heads/<分支> 或 refs/tags/<标签>，短名 heads/x、tags/x 也收。参数名也可写 ref / git_ref（同义别名）")},
                {"sha", property("string", "目标 commit sha（用 github_ref_get 取）")},
            },
            {"new_ref", "sha"}),
        .requires_confirm = true,
        .group = gate::tool_groups::github,
        .run = with_args(github, create_ref),
    };
}

Result<ToolOutput> delete_ref(const GitHub& github, ExecContext& call, const RefArgs& args) {
    const auto name = TRY(parse_owner_repo(args.repo, RepoRule::GitHub));
    const auto path = TRY(ref_path(args.git_ref));
    auto repo = TRY(github.open(call, args.credential_name, name));
    // No read comes first to see whether the ref exists; a missing one shows up as GitHub's
    // refusal, which ends the call here.
    TRY(repo.send({.method = "DELETE", .path = "/git/refs/" + path, .hint = "（ref 不存在会 422/404）"}));
    return repo.answer(fmt::format("✓ ref 已删除\n  {}\n  refs/{}", repo.full_name, path));
}

// Unlike creation, deletion is also flagged as destructive and supplies a summary function of its
// own.
Builtin github_ref_delete(const GitHub& github) {
    return {
        .name = "github_ref_delete",
        .description =
            "用 API 直接删除 git ref（tag 或分支），无需本地仓库。"
            "git_ref 形如 heads/<分支> 或 tags/<标签>，带不带 refs/ 前缀都行；参数名也可写 ref 或 new_ref（同义别名）。"
            "「删 tag 重推」发版场景常用；注意：删 tag 不会删对应 Release（如需一并删，另调 git_release_delete）。"
            "⚠️⚠️ 破坏性，需要桌面端确认。",
        .input_schema = ref_schema(writing_token),
        .destructive = true,
        .requires_confirm = true,
        .summary = gate::summaries::ref_delete,
        .group = gate::tool_groups::github,
        .run = with_args(github, delete_ref),
    };
}

}  // namespace

std::vector<Builtin> ref_tools(const GitHub& github) {
    return {github_ref_get(github), github_ref_create(github), github_ref_delete(github)};
}

}  // namespace tavik::forges::github
