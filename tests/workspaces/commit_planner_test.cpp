/*
 * Runs the commit planning command against a scripted chat server and checks the accepted plan,
 * the prompt that was sent and the refusals. The fixture leaves three changed files in the working
 * copy and a profile that points at that server. The answer has to be scripted before the plan is
 * requested, because the command itself calls the model. A plan is only a proposal: the first test
 * hands its groups to the commit command to put it into effect.
 */
#include "test_workspaces.h"

namespace tavik::test {
namespace {

/// An OpenAI-compatible stream that says `text`.
Reply says(const Json& plan) {
    // The plan sits in a Markdown fence, so the planner has to dig the JSON out of the text. It
    // comes as one event, followed by the end marker.
    const Json chunk{{"model", "m-1"},
                     {"choices", Json::array({{{"delta", {{"content", "```json\n" + dump_json(plan) + "\n```"}}}}})}};
    return {.body = "data: " + dump_json(chunk) + "\n\ndata: [DONE]\n\n",
            .headers = {{"Content-Type", "text/event-stream"}}};
}

struct CommitPlanner : TestWorkspaces {
    CommitPlanner() {
        workspaces::register_commit_planner_commands(page.table, planner);
        must(profiles.create({.name = "p",
                              .provider = "openai_compatible",
                              .base_url = model.url("/v1"),
                              .model = "m",
                              .api_key = "sk-k"},
                             true));
        id = register_work();
        // Adds one line to the committed readme; the two sources stay untracked. These three files
        // are what a plan has to cover.
        home.write("work/readme.md", "one\ntwo\nthree\n");
        home.write("work/src/main.c", "int main() {}\n");
        home.write("work/src/util.c", "void util() {}\n");
    }

    Json plan_of(std::vector<std::pair<std::vector<std::string>, std::string>> commits) {
        Json list = Json::array();
        for (const auto& [files, message] : commits)
            list.push_back({{"files", files}, {"message", message}, {"reason", "r"}});
        return {{"commits", list}};
    }
    std::string plan() {
        return command("vault_workspace_ai_commit_plan", {{"workspaceId", id}, {"profileId", nullptr}});
    }

    // Members are built from top to bottom, and the client, presets, chat and planner take ones
    // declared above them, so the order has to stay.
    HttpServer model;
    net::AppProxy direct;
    net::HttpClient model_http{direct};
    llm::ProfileStore profiles{vault->db, vault->settings, vault->encryption, clock};
    net::ServiceAddresses services;
    llm::PresetTable presets{services};
    llm::ChatExchange chat{model_http, profiles, presets, services};
    workspaces::CommitPlanner planner{working_copies, chat, profiles, presets};
    std::string id;
};

TEST_F(CommitPlanner, AValidPlanCommitsAsPlanned) {
    model.on("POST", "/v1/chat/completions",
             says(plan_of({{{"src/main.c", "src/util.c"}, "add the sources"}, {{"readme.md"}, "extend the readme"}})));
    const auto answer = must(parse_json(plan()));
    // The name comes from the reply; the profile says m.
    EXPECT_EQ(answer["model"], "m-1");
    EXPECT_EQ(answer["branch"], "main");
    EXPECT_EQ(answer["total_files"], 3);
    EXPECT_EQ(answer["warnings"], Json::array({"新文件（未跟踪）的内容没有交给模型，只按文件名归组"}));

    // The user message is itself JSON text, so it is parsed a second time.
    const auto asked = must(parse_json(model.last_request().json()["messages"][1]["content"].get<std::string>()));
    EXPECT_EQ(asked["files"].dump(), R"([{"path":"readme.md","status":"M","additions":1,"deletions":0},)"
                                     R"({"path":"src/main.c","status":"?","additions":0,"deletions":0},)"
                                     R"({"path":"src/util.c","status":"?","additions":0,"deletions":0}])");
    EXPECT_THAT(asked["diff"].get<std::string>(), HasSubstr("+three"));
    EXPECT_EQ(asked["diff_truncated"], false);

    Json groups = Json::array();
    // The commit command gets files and message; the model's reason is left out.
    for (const auto& commit : answer["commits"])
        groups.push_back({{"files", commit["files"]}, {"message", commit["message"]}});
    command("vault_workspace_commit_groups", {{"input", {{"workspace_id", id}, {"groups", groups}}}});
    EXPECT_EQ(git({"log", "--format=%s", "-n", "3"}), "extend the readme\nadd the sources\nfirst");
    EXPECT_EQ(git({"show", "--name-only", "--format=", "HEAD~1"}), "src/main.c\nsrc/util.c");
    EXPECT_EQ(git({"status", "--porcelain"}), "");
}

TEST_F(CommitPlanner, RefusesAPlanWhoseFilesAreNotTheChangedFilesEachOnce) {
    // A plan must contain the three changed files once each. These answers add a file, repeat one,
    // omit one, leave a message blank or carry no list at all.
    const std::pair<Json, std::string> cases[] = {
        {plan_of({{{"readme.md", "src/main.c", "src/util.c", "other.c"}, "m"}}), "other.c 不在改动的文件里"},
        {plan_of({{{"readme.md", "src/main.c"}, "a"}, {{"src/util.c", "readme.md"}, "b"}}),
         "readme.md 出现在不止一个提交里"},
        {plan_of({{{"readme.md", "src/main.c"}, "a"}}), "漏了改动的文件 src/util.c"},
        {plan_of({{{"readme.md", "src/main.c", "src/util.c"}, " "}}), "第 1 个提交没有提交说明"},
        {Json{{"plan", "none"}}, "模型的回答里没有 commits 列表"},
    };
    for (const auto& [reply, why] : cases) {
        model.on("POST", "/v1/chat/completions", says(reply));
        EXPECT_EQ(plan(), "INTERNAL: 提交计划不可用：" + why) << reply;
    }
    EXPECT_EQ(git({"log", "--format=%s"}), "first") << "nothing was committed";
}

TEST_F(CommitPlanner, BoundsTheDiffByTheModelsBudget) {
    must(profiles.update(must(profiles.load_active()).info.id, {.name = "p",
                                                                .provider = "openai_compatible",
                                                                .base_url = model.url("/v1"),
                                                                .model = "m",
                                                                .context_window = 16384,
                                                                .limits_source = "user"}));
    std::string big;
    // Quotes and line ends take two characters once the diff is packed into JSON, so a limit
    // measured on the raw diff would let too much through.
    for (int i = 0; i < 2000; ++i) big += fmt::format("line {} \"quoted\" 文字\n", i);
    home.write("work/readme.md", big);
    model.on("POST", "/v1/chat/completions", says(plan_of({{{"readme.md", "src/main.c", "src/util.c"}, "all"}})));
    const auto answer = must(parse_json(plan()));
    EXPECT_THAT(answer["warnings"][0].get<std::string>(), StartsWith("差异太长，只把前 "));
    const auto sent = model.last_request().json();
    llm::ChatMessage system{"system", sent["messages"][0]["content"]};
    llm::ChatMessage user{"user", sent["messages"][1]["content"]};
    // The two messages together may take 16384 - 4096 - 8192 = 4096 tokens, counted with the
    // project's own estimate.
    EXPECT_LE(llm::estimate_message_tokens(system) + llm::estimate_message_tokens(user), 16384u - 4096u - 8192u);
    EXPECT_EQ(must(parse_json(user.content.get<std::string>()))["diff_truncated"], true);

    EXPECT_EQ(command("vault_workspace_ai_commit_plan", {{"workspaceId", "nope"}, {"profileId", nullptr}}),
              "NOT_FOUND: 未找到: 工作区 nope 不存在");
}

}  // namespace
}  // namespace tavik::test
