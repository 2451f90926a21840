/*
 * Drives the workspace commands against real git repositories in a temporary home, and checks the
 * returned JSON or error text as well as what ends up on disk and in the remotes. Commands that
 * work inside a repository take the id that registration returned, so registration comes before
 * them. `page.call` serves where a result is read as JSON, `command` where a refusal or the exact
 * text counts.
 */
#include "test_workspaces.h"

namespace tavik::test {
namespace {

using Workspaces = TestWorkspaces;

TEST_F(Workspaces, AreRegisteredOnceAndListedNewestChangeFirst) {
    const auto id = register_work({{"default_credential_name", "gh"}, {"remarks", "main copy"}});
    output_of("git", {"init", "--quiet", home / "other"});
    // Without this step both entries could carry the same time, and newest-first would rest on a
    // tie.
    clock.advance(5s);
    const auto other = *string_at(
        page.call("vault_workspace_register", {{"input", {{"name", "other"}, {"path", home / "other/"}}}}), "id");

    auto list = page.call("vault_workspace_list");
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0]["id"], other);
    EXPECT_EQ(list[0]["path"], (home / "other").string());
    EXPECT_EQ(list[1]["default_credential_name"], "gh");
    EXPECT_EQ(list[1]["remarks"], "main copy");

    // Some inputs break two rules, which pins the order of the checks: the blank name comes with a
    // registered path, so the name is looked at before the duplicate path, and the missing folder
    // comes with a taken name, so the folder is looked at before the duplicate name.
    const std::pair<Json, const char*> refused[] = {
        {{{"name", "again"}, {"path", work}}, "该路径已登记为工作区「work」"},
        {{{"name", "work"}, {"path", home / "other2"}}, "目录不存在"},
        {{{"name", "plain"}, {"path", home.path()}}, "不是 git 仓库"},
        {{{"name", " "}, {"path", work}}, "name 不能为空"},
        {{{"name", "x"}, {"path", "relative"}}, "必须是绝对路径"},
        {{{"name", "x"}, {"path", home.folders().app_data()}}, "Tavik 自身的数据目录"},
    };
    for (const auto& [input, text] : refused) {
        EXPECT_THAT(command("vault_workspace_register", {{"input", input}}), HasSubstr(text)) << input;
    }
    // An empty .git folder is enough to pass as a repository here, so the taken name is what gets
    // refused.
    fs::create_directories(home / "third/.git");
    EXPECT_THAT(command("vault_workspace_register", {{"input", {{"name", "work"}, {"path", home / "third"}}}}),
                HasSubstr("工作区名称「work」已存在"));

    clock.advance(5s);
    // An empty name clears the default. The entry also counts as changed at the later time, so it
    // moves back above the other one.
    EXPECT_EQ(command("vault_workspace_set_default_credential", {{"workspaceId", id}, {"credentialName", ""}}), "null");
    list = page.call("vault_workspace_list");
    EXPECT_EQ(list[0]["id"], id);
    EXPECT_EQ(list[0]["default_credential_id"], nullptr);
    EXPECT_EQ(command("vault_workspace_set_default_credential", {{"workspaceId", id}, {"credentialName", "nobody"}}),
              "NOT_FOUND: 未找到: 凭据 nobody 不存在");
    EXPECT_EQ(command("vault_workspace_set_default_credential", {{"workspaceId", "nope"}, {"credentialName", "gh"}}),
              "NOT_FOUND: 未找到: 工作区 nope 不存在");

    // Goes round the commands to leave a default that names no credential; the list must still
    // return the row, with a null name.
    must(vault->db.execute("UPDATE vault_workspaces SET default_credential_id = 'gone'"));
    EXPECT_EQ(page.call("vault_workspace_list")[0]["default_credential_name"], nullptr);

    // The second removal finds nothing and answers false instead of failing. Only the registration
    // goes; the files on disk stay.
    EXPECT_EQ(command("vault_workspace_unregister", {{"id", id}}), "true");
    EXPECT_EQ(command("vault_workspace_unregister", {{"id", id}}), "false");
    EXPECT_TRUE(fs::exists(work + "/readme.md"));
}

TEST_F(Workspaces, InitialisesAndFindsRepositories) {
    // Neither fresh nor fresh/app exists yet, so the command has to create the parent folder too.
    EXPECT_EQ(command("vault_workspace_init", {{"path", home / "fresh/app"}}),
              dump_json((home / "fresh/app").string()));
    EXPECT_TRUE(fs::is_directory(home / "fresh/app/.git"));
    EXPECT_THAT(command("vault_workspace_init", {{"path", work}}), HasSubstr("已是 git 仓库"));

    // None of these may add a hit: one repository lies below node_modules, one inside the already
    // found fresh/app, and the link leads to the working copy, which would then be listed twice.
    fs::create_directories(home / "fresh/node_modules/dep/.git");
    fs::create_directories(home / "fresh/app/nested/.git");
    fs::create_symlink(work, home / "fresh/linked");
    const auto id = register_work();

    // The second root lies inside the first, so fresh/app can be reached from both and still has
    // to appear once. The bare remotes in the home hold no .git entry, which leaves fresh/app and
    // work as the two hits.
    const auto found = page.call("vault_workspace_scan_roots", {{"roots", {home.path(), home / "fresh"}}});
    ASSERT_EQ(found.size(), 2) << found;
    EXPECT_EQ(found[0], json(dump_json({{"path", home / "fresh/app"}, {"name", "app"}, {"workspace_id", nullptr}})));
    EXPECT_EQ(found[1]["workspace_id"], id);
    EXPECT_THAT(command("vault_workspace_scan_roots", {{"roots", Json::array()}}), HasSubstr("roots 不能为空"));
}

TEST_F(Workspaces, ShowWhatChanged) {
    const auto id = register_work();
    // The commit holds the lines one and two. Replacing two by 2 and adding three makes 2
    // additions and 1 deletion; the staged file adds 1, so the totals are 3 and 1. The untracked
    // file has a line as well but counts as 0.
    home.write("work/readme.md", "one\n2\nthree\n");
    home.write("work/new file.txt", "x\n");
    home.write("work/staged.txt", "s\n");
    git({"add", "staged.txt"});

    const auto status = page.call("vault_workspace_status", {{"workspaceId", id}});
    // Status passes on git's own lines, where a name with a space is quoted; the changed files
    // further down must carry the plain name.
    EXPECT_EQ(status, json(R"({"branch":"main","porcelain_lines":[" M readme.md","A  staged.txt","?? \"new file.txt\""],
                              "clean":false})"));
    EXPECT_EQ(page.call("vault_workspace_changed_files", {{"input", {{"workspace_id", id}}}}), json(R"({
        "unstaged":[{"path":"readme.md","status":"M","additions":2,"deletions":1}],
        "staged":[{"path":"staged.txt","status":"A","additions":1,"deletions":0}],
        "untracked":[{"path":"new file.txt","status":"?","additions":0,"deletions":0}],
        "total_additions":3,"total_deletions":1})"));

    const auto diff = [&](Json input) {
        input["workspace_id"] = id;
        return command("vault_workspace_diff", {{"input", input}});
    };
    EXPECT_THAT(diff({{"mode", "unstaged"}}), AllOf(HasSubstr("+2"), Not(HasSubstr("staged.txt"))));
    EXPECT_THAT(diff({{"mode", "staged"}, {"stat_only", true}}), HasSubstr("staged.txt | 1 +"));
    EXPECT_THAT(diff({{"mode", "head"}, {"paths", {"staged.txt"}}}), AllOf(HasSubstr("+s"), Not(HasSubstr("+2"))));
    EXPECT_THAT(diff({{"paths", {".", "readme.md"}}}), HasSubstr("+2"));
    EXPECT_THAT(diff({{"mode", "all"}}), HasSubstr("未知 mode: all"));
    // Links are followed wherever they stand in a path: into the copy they count, out of it or into .git they don't.
    fs::create_directories(home / "outside");
    fs::create_directories(work + "/nested");
    fs::create_symlink(home / "outside", work + "/nested/out");
    fs::create_symlink(work + "/.git", work + "/meta");
    fs::create_symlink(home / "outside/gone.txt", work + "/dangling");
    fs::create_symlink(work + "/readme.md", work + "/nested/readme-link");
    EXPECT_THAT(diff({{"paths", {"nested/readme-link"}}}), HasSubstr("+2"));
    // A bad path travels with a good one, so a single refused entry has to fail the whole request
    // instead of being dropped. The dangling link counts by where it points, though nothing is
    // there.
    for (const auto* path : {"--output=x", "../x", ".git/config", "/etc/passwd", "nested/out/x", "meta/config",
                             "dangling", "nested/./out"}) {
        EXPECT_THAT(diff({{"paths", {"readme.md", path}}}), HasSubstr("paths 含非法项")) << path;
    }

    const auto log = page.call("vault_workspace_log", {{"input", {{"workspace_id", id}, {"limit", 5}}}});
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0]["hash"], git({"rev-parse", "HEAD"}));
    EXPECT_EQ(log[0]["author"], "T");
    EXPECT_EQ(log[0]["subject"], "first");

    const auto pair = [&](std::string path, Json base = nullptr) {
        return command("vault_workspace_file_pair",
                       {{"input", {{"workspace_id", id}, {"path", path}, {"base", base}}}});
    };
    EXPECT_EQ(pair("readme.md"), R"({"old":"one\ntwo\n","new":"one\n2\nthree\n","binary":false})");
    EXPECT_EQ(pair("new file.txt", "HEAD"), R"({"old":"","new":"x\n","binary":false})");
    // The length is given because the literal alone would end at the zero byte. That byte makes
    // the file binary, and both texts come back empty.
    home.write("work/blob.bin", std::string("a\0b", 3));
    EXPECT_EQ(pair("blob.bin"), R"({"old":"","new":"","binary":true})");
    EXPECT_THAT(pair("-x"), HasSubstr("path 非法"));
    EXPECT_THAT(pair("readme.md", "--all"), HasSubstr("版本名不合法"));
}

TEST_F(Workspaces, AnEmptyRepositoryHasABranchAndNoHistory) {
    // HEAD names trunk although no commit exists. Plain git log fails in that state, so the
    // command has to turn it into an empty list.
    output_of("git", {"init", "--quiet", "-b", "trunk", home / "empty"});
    const auto id =
        *string_at(page.call("vault_workspace_register", {{"input", {{"name", "e"}, {"path", home / "empty"}}}}), "id");
    EXPECT_EQ(page.call("vault_workspace_status", {{"workspaceId", id}}),
              json(R"({"branch":"trunk","porcelain_lines":[],"clean":true})"));
    EXPECT_EQ(page.call("vault_workspace_log", {{"input", {{"workspace_id", id}}}}), Json::array());
}

TEST_F(Workspaces, WriteOnlyInsideTheWorkingCopy) {
    const auto id = register_work();
    fs::create_directories(home / "outside");
    fs::create_symlink(home / "outside", work + "/out");
    fs::create_symlink(work + "/.git", work + "/meta");
    // Writing through this link would create target.txt outside the copy, so looking only at files
    // that exist would miss it.
    fs::create_symlink(home / "outside/target.txt", work + "/dangling");
    const auto write = [&](std::string path) {
        return command("vault_workspace_write_file",
                       {{"input", {{"workspace_id", id}, {"path", path}, {"content", "written"}}}});
    };
    const std::pair<const char*, const char*> refused[] = {
        {"", "path 非法（空 或以 - 开头）"},
        {"-n", "path 非法（空 或以 - 开头）"},
        {".git/hooks/pre-commit", ".git/ 目录受保护，不能直接写"},
        {"sub/.git/config", ".git/ 目录受保护，不能直接写"},
        {"../escape.txt", "path 不允许包含 .. 跳出工作区"},
        {"out/escape.txt", "目标路径越界（不在工作区下）"},
        {"meta/config", "目标路径越界（不在工作区下）"},
        {"dangling", "目标路径越界（不在工作区下）"},
        {"/etc/x", "目标路径越界（不在工作区下）"},
        {".", "目标是目录"},
    };
    for (const auto& [path, text] : refused) EXPECT_THAT(write(path), HasSubstr(text)) << path;
    EXPECT_TRUE(fs::is_empty(home / "outside"));

    // Makes the whole home a workspace, so that the autostart entry and the vault's database lie
    // inside one. Being inside is not enough: both are refused, the database even for reading.
    output_of("git", {"init", "--quiet", home.path()});
    const auto whole_home =
        *string_at(page.call("vault_workspace_register", {{"input", {{"name", "home"}, {"path", home.path()}}}}), "id");
    const auto own_data = home.folders().app_data().lexically_relative(home.path()) / "vault.db";
    EXPECT_THAT(command("vault_workspace_write_file", {{"input",
                                                        {{"workspace_id", whole_home},
                                                         {"path", ".config/autostart/run.desktop"},
                                                         {"content", "[Desktop Entry]"}}}}),
                HasSubstr("拒绝操作此路径"));
    EXPECT_THAT(
        command("vault_workspace_file_pair", {{"input", {{"workspace_id", whole_home}, {"path", own_data.string()}}}}),
        HasSubstr("拒绝操作此路径"));

    EXPECT_EQ(write("src/deep/new.txt"), "null");
    EXPECT_EQ(home.read("work/src/deep/new.txt"), "written");
    // An absolute path is accepted when it leads into the copy, unlike /etc/x above.
    EXPECT_EQ(write(work + "/readme.md"), "null");
    EXPECT_EQ(home.read("work/readme.md"), "written");
}

TEST_F(Workspaces, CommitEachGroupOnItsOwn) {
    const auto id = register_work();
    home.write("work/a.txt", "a\n");
    home.write("work/b.txt", "b\n");
    fs::remove(work + "/readme.md");
    const auto groups = [&](Json list) {
        return command("vault_workspace_commit_groups", {{"input", {{"workspace_id", id}, {"groups", list}}}});
    };
    EXPECT_THAT(groups(Json::array()), HasSubstr("没有要提交的分组"));
    EXPECT_THAT(groups({{{"files", {"a.txt", "../x"}}, {"message", "m"}}}), HasSubstr(".."));
    EXPECT_THAT(groups({{{"files", {"a.txt"}}, {"message", " "}}}), HasSubstr("提交信息不能为空"));

    // The message --amend must be taken as text; read as an option it would rewrite the first
    // commit. The deleted readme counts as a file of its group, hence 2.
    const auto result = json(groups(
        {{{"files", {"a.txt", "readme.md"}}, {"message", "--amend"}}, {{"files", {"b.txt"}}, {"message", "add b"}}}));
    ASSERT_EQ(result["committed"].size(), 2) << result;
    EXPECT_EQ(result["committed"][0]["message"], "--amend");
    EXPECT_EQ(result["committed"][0]["file_count"], 2);
    EXPECT_EQ(result["committed"][1]["sha"], git({"rev-parse", "HEAD"}));
    EXPECT_EQ(result["error"], nullptr);
    EXPECT_EQ(git({"log", "--format=%s", "--name-status"}),
              "add b\n\nA\tb.txt\n--amend\n\nA\ta.txt\nD\treadme.md\nfirst\n\nA\treadme.md");

    home.write("work/c.txt", "c\n");
    // The failure of the second group does not undo the first, and the error counts groups from 1.
    const auto partial = json(
        groups({{{"files", {"c.txt"}}, {"message", "add c"}}, {{"files", {"missing.txt"}}, {"message", "nothing"}}}));
    EXPECT_EQ(partial["committed"].size(), 1);
    EXPECT_THAT(*string_at(partial, "error"), HasSubstr("第 2 组提交失败"));
}

TEST_F(Workspaces, PushToEachTargetWithItsOwnLogin) {
    const auto id = register_work();
    // git writes its command lines to this file, so a token passed as an argument would show up
    // there. The variable applies to the whole process and is removed after the push.
    setenv("GIT_TRACE", (home / "trace").c_str(), 1);
    const auto result = page.call(
        "vault_workspace_push",
        {{"input",
          {{"workspace_id", id},
           {"targets",
            {{{"remote", "origin"}, {"credential_name", "gh"}}, {{"remote", "local"}}, {{"remote", "absent"}}}}}}});
    unsetenv("GIT_TRACE");
    EXPECT_EQ(result["all_ok"], false);
    EXPECT_THAT(dump_json(result["results"][0]),
                AllOf(HasSubstr(R"("credential_name":"gh","ok":true)"), HasSubstr("推送成功（branch main）")));
    EXPECT_THAT(dump_json(result["results"][1]), HasSubstr(R"("credential_name":null,"ok":true)"));
    EXPECT_EQ(result["results"][2]["ok"], false);
    EXPECT_EQ(git_in(served, {"rev-parse", "main"}), git({"rev-parse", "main"}));
    EXPECT_EQ(git_in(local, {"rev-parse", "main"}), git({"rev-parse", "main"}));
    for (const auto& text : {home.read("trace"), home.read("work/.git/config"), dump_json(result)}) {
        EXPECT_THAT(text, AllOf(Not(HasSubstr(token)), Not(HasSubstr(basic))));
    }

    const auto push = [&](Json targets) {
        return command("vault_workspace_push", {{"input", {{"workspace_id", id}, {"targets", targets}}}});
    };
    EXPECT_THAT(push(Json::array()), HasSubstr("没有选择推送目标"));
    EXPECT_THAT(push({{{"remote", "--mirror"}}}), HasSubstr("远程名不合法"));
    EXPECT_THAT(push({{{"remote", "local"}, {"credential_name", "gh"}}}), HasSubstr("只能用于 https 远程"));

    // The amended commit replaces one already pushed, so git refuses the update unless forced.
    git({"commit", "--quiet", "--amend", "-m", "rewritten"});
    EXPECT_THAT(push({{{"remote", "local"}}}), HasSubstr(R"("ok":false)"));
    EXPECT_THAT(push({{{"remote", "local"}, {"force", true}}}), HasSubstr(R"("all_ok":true)"));
    EXPECT_EQ(git_in(local, {"log", "--format=%s", "main"}), "rewritten");
}

TEST_F(Workspaces, ShowRemotesWithoutTheirPasswords) {
    const auto id = register_work();
    // The login in this address must not reach the page, while the host and owner are still read
    // from it.
    git({"remote", "add", "inline", "https://octo:" + token + "@github.com/octo/inline.git"});
    git({"remote", "add", "ssh", "git@gitee.com:team/tool.git"});
    EXPECT_EQ(page.call("vault_workspace_remotes", {{"workspaceId", id}}),
              json(dump_json(Json::array({
                  {{"name", "inline"},
                   {"url", "https://github.com/octo/inline.git"},
                   {"host", "github.com"},
                   {"owner", "octo"}},
                  {{"name", "local"}, {"url", local}, {"host", nullptr}, {"owner", nullptr}},
                  {{"name", "origin"}, {"url", url}, {"host", "github.com"}, {"owner", "octo"}},
                  {{"name", "ssh"}, {"url", "git@gitee.com:team/tool.git"}, {"host", "gitee.com"}, {"owner", "team"}},
              }))));
}

TEST_F(Workspaces, OpenInTheFileManager) {
    const auto id = register_work();
    // An unknown id has to fail before the opener is reached.
    EXPECT_EQ(command("vault_workspace_open_in_explorer", {{"id", "nope"}}), "NOT_FOUND: 未找到: 工作区 nope 不存在");
    EXPECT_TRUE(opener.opened.empty());
    EXPECT_EQ(command("vault_workspace_open_in_explorer", {{"id", id}}), "null");
    EXPECT_EQ(opener.opened, std::vector<fs::path>{work});
}

}  // namespace
}  // namespace tavik::test
