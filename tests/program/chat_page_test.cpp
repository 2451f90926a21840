/*
 * Plays a model service on a local HTTP server and works the program's AI features against it,
 * from streamed chat to sorting credentials and planning commits. ChatPage registers that server
 * as the active profile before each of its tests, so a test sets the replies first and then acts
 * on the page. Results are checked from several sides: the text shown, what the program or a git
 * repository holds afterwards, and the requests the server received. The last fixture adds no
 * profile, to see what the page offers then.
 */
#include "base/text.h"
#include "program/on_the_pages.h"
#include "support/http_server.h"
#include "support/programs.h"

namespace tavik::test {
namespace {

// Builds one server-sent event holding a piece of an answer. The blank line ends the event, so
// pieces can be joined by plain concatenation, and JSON escaping keeps line breaks in the text
// from splitting the data line.
std::string text_chunk(std::string_view text) {
    return "data: " + dump_json({{"model", "m-1"}, {"choices", Json::array({{{"delta", {{"content", text}}}}})}}) +
           "\n\n";
}
Reply event_stream(std::string body) {
    return {.body = std::move(body), .headers = {{"Content-Type", "text/event-stream"}}};
}
// A complete streamed answer in a single piece, closed by the [DONE] marker.
Reply says(std::string_view text) {
    return event_stream(text_chunk(text) + "data: [DONE]\n\n");
}

/// The program, with a model service of the user's that the test's server plays.
struct ChatPage : OnThePages {
    // The program is already running when the member server is constructed, so it learns the
    // address by this call and not from its launch arguments.
    ChatPage() {
        driver.call("llm_create_profile", {{"input",
                                            {{"name", "本地模型"},
                                             {"provider", "openai_compatible"},
                                             {"base_url", model.url("/v1")},
                                             {"model", "m"},
                                             {"api_key", "sk-page-test"}}},
                                           {"setActive", true}});
    }

    HttpServer model;
};

TEST_F(ChatPage, StreamsAnAnswerStopsItAndKeepsTheConversation) {
    // Kept apart because its length is the stall point: the body halts exactly after this event,
    // so the answer is still open when stop is clicked and the second piece never arrives.
    const auto first = text_chunk("正在写第一段");
    model.script("POST", "/v1/chat/completions",
                 {event_stream(first + text_chunk("永远不到")).stalled_after(first.size()),
                  event_stream(text_chunk("你好，") + text_chunk("我在听。") + "data: [DONE]\n\n")});
    act(R"(await click('AI 对话'); await type('你的问题', '第一个问题'); await click('发送');
           await see('正在写第一段'); await click('停止'); await see('已停止生成'); 
           await type('你的问题', '第二个问题'); await click('发送'); see('你好，我在听。'))");

    // The stopped answer goes back to the model as an ordinary assistant turn, holding just the
    // text that had come before the stop.
    const auto asked = model.last_request().json();
    EXPECT_EQ(asked["messages"].dump(), R"([{"role":"user","content":"第一个问题"},)"
                                        R"({"role":"assistant","content":"正在写第一段"},)"
                                        R"({"role":"user","content":"第二个问题"}])");
    const auto sessions = driver.call("llm_history_get", {{"key", "chat.sessions"}});
    // Two questions in one conversation make one session, titled after the first.
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions[0]["title"], "第一个问题");

    // The old answer has to leave the page first, or the last see would match it without the
    // session having been reopened.
    act(R"(await click('新对话'); await gone('你好，我在听。');
           press(await until('session', () => last('.chat-session', (it) => it.innerText.includes('第一个问题'))));
           see('你好，我在听。'))");
}

TEST_F(ChatPage, ShowsMarkdownAsMarkupButTheModelsHtmlAsTextAndSendsOnEnter) {
    model.on("POST", "/v1/chat/completions",
             says("**要点**：\n\n- 第一项\n- 第二项\n\n| 名称 | 值 |\n|---|---|\n| a | `1` |\n\n"
                  "```sh\necho hi\n```\n\n<img src=x onerror=\"window.hacked=1\"><b>raw</b>"));
    // The Shift+Enter is dispatched by hand to show that the page does not send on it. The values
    // come back as one JSON string, since act returns text.
    const auto shown = act(R"(await click('AI 对话'); await type('你的问题', '第一行');
           const input = await field('你的问题');
           input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', shiftKey: true, bubbles: true }));
           await enter('你的问题'); await see('第二项');
           const answer = last('.chat-bubble.assistant', () => true);
           JSON.stringify({
             bold: answer.querySelector('strong')?.textContent,
             items: answer.querySelectorAll('ul > li').length,
             header: [...answer.querySelectorAll('th')].map((it) => it.textContent),
             cell: answer.querySelector('td code')?.textContent,
             code: answer.querySelector('pre code')?.textContent,
             copy: !!answer.querySelector('button[aria-label="复制代码"]'),
             elements: answer.querySelectorAll('img, b').length,
             hacked: window.hacked ?? null,
             text: answer.innerText,
           }))");
    const auto page = must(parse_json(shown));
    EXPECT_EQ(page["bold"], "要点");
    EXPECT_EQ(page["items"], 2);
    EXPECT_EQ(page["header"], Json::array({"名称", "值"}));
    EXPECT_EQ(page["cell"], "1");
    EXPECT_EQ(page["code"], "echo hi");
    EXPECT_EQ(page["copy"], true);
    // Markdown bold is rendered as strong, so a b or img element here could come only from the
    // model's own HTML.
    EXPECT_EQ(page["elements"], 0);
    // Stays null unless the onerror handler in the answer ran.
    EXPECT_EQ(page["hacked"], nullptr);
    EXPECT_THAT(page["text"].get<std::string>(),
                testing::HasSubstr("<img src=x onerror=\"window.hacked=1\"><b>raw</b>"));
    // Enter sent the question once, and Shift+Enter before it sent nothing.
    EXPECT_EQ(model.requests().size(), 1u);
    shoot("chat-markdown");

    act(R"(await clickLabelled('重命名对话 第一行'); await type('对话标题', '改过的标题'); await enter('对话标题');
           see('改过的标题'))");
    EXPECT_EQ(driver.call("llm_history_get", {{"key", "chat.sessions"}})[0]["title"], "改过的标题");
}

TEST_F(ChatPage, AddsAServiceFromAPresetAfterCheckingIt) {
    model.on("GET", "/v1/models", Reply::json({{"data", Json::array({{{"id", "m-big"}}, {{"id", "m-small"}}})}}));
    // A plain JSON completion and not an event stream: the test message is answered from
    // message.content, where chat reads delta.content.
    model.on("POST", "/v1/chat/completions",
             Reply::json({{"model", "m-big"}, {"choices", Json::array({{{"message", {{"content", "我在听"}}}}})}}));
    act(fmt::format(R"(await click('AI 对话'); await pick('模型服务', 'tab'); await click('添加模型服务');
                       await choose('预设', 'DeepSeek'); await type('名称', '我的服务'); await type('接口地址', '{}');
                       await type('API Key', 'sk-new'); await type('模型', 'm-big'); await click('检查端点');
                       await see('列出 2 个模型'); await click('发送测试'); await see('m-big 回答：我在听');
                       await click('保存'); see('我的服务'))",
                    model.url("/v1")));
    const auto profiles = driver.call("llm_list_profiles");
    ASSERT_EQ(profiles.size(), 2);
    // The fixture's profile comes first in the list, so the new one is at index 1.
    EXPECT_EQ(profiles[1]["name"], "我的服务");
    EXPECT_EQ(profiles[1]["base_url"], model.url("/v1"));
    // The key typed into the form was sent, not the one of the fixture's active profile.
    EXPECT_EQ(model.last_request().header("authorization"), "Bearer sk-new");
}

TEST_F(ChatPage, AppliesOnlyTheTickedSuggestions) {
    const auto shop = driver.add_credential("shop_site", "generic_password",
                                            R"({"url":"https://www.shop.example.com","username":"u","password":"p"})");
    const auto mail = driver.add_credential("mail_site", "generic_password",
                                            R"({"url":"https://mail.example.org","username":"u","password":"p"})");
    // The ids exist only once the credentials are added, so the reply is formatted here; doubled
    // braces come out as single ones. The second item has no reason, which must not stop it from
    // being offered.
    model.on("POST", "/v1/chat/completions",
             says(fmt::format(R"({{"items":[{{"id":"{}","folder":"购物","tags":["网店"],"reason":"买东西"}},)"
                              R"({{"id":"{}","folder":"邮箱","tags":[]}}]}})",
                              *string_at(shop, "id"), *string_at(mail, "id"))));
    // Suggestions start out ticked, so this click takes mail_site out and the button's count drops
    // from 2 to 1.
    act(R"(await click('AI 对话'); await pick('整理网站密码', 'tab'); await click('生成建议'); await see('买东西');
           await tick('采用 mail_site'); await click('应用所选 1 条'); see('已移动 1 条'))");
    const auto folders = driver.call("vault_list_folders");
    // One folder only: the one suggested for the unticked credential must not be created either.
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(folders[0]["name"], "购物");
    for (const auto& credential : driver.call("vault_list_credentials")) {
        if (credential["name"] == "shop_site") {
            EXPECT_EQ(credential["folder_id"], folders[0]["id"]);
            EXPECT_EQ(credential["tags"], Json::array({"网店"}));
        } else {
            EXPECT_EQ(credential["folder_id"], nullptr) << credential;
        }
    }
}

TEST_F(ChatPage, CommitsAWorkingCopyAsTheModelPlanned) {
    const std::string site = home / "site";
    // Gives git the author it records on the commits made below.
    home.write(".gitconfig", "[user]\n\tname = Lin Wei\n\temail = lin@example.com\n");
    output_of("git", {"init", "--quiet", "-b", "main", site});
    home.write("site/index.html", "hello\n");
    output_of("git", {"-C", site, "add", "-A"});
    output_of("git", {"-C", site, "commit", "--quiet", "-m", "first"});
    // One tracked file changed and one new file, so the plan has to commit both kinds, each on its
    // own.
    home.write("site/index.html", "hello\nthere\n");
    home.write("site/about.html", "about\n");
    driver.call("vault_workspace_register", {{"input", {{"name", "site"}, {"path", site}}}});
    // The new file is committed first, against the order in which the files were written, so the
    // log shows that the plan's order was followed.
    const Json plan{
        {"commits", Json::array({{{"files", {"about.html"}}, {"message", "加上关于页"}, {"reason", "新页面"}},
                                 {{"files", {"index.html"}}, {"message", "问候得更完整"}}})}};
    model.on("POST", "/v1/chat/completions", says(dump_json(plan)));
    act(R"(await click('工作区'); await see('about.html'); await click('规划提交'); await see('新页面');
           await click('按计划提交'); see('已按计划提交 2 个提交'))");
    // git log prints the newest first, so the plan's two messages appear reversed above the
    // initial commit.
    EXPECT_EQ(trim(output_of("git", {"-C", site, "log", "--format=%s"})), "问候得更完整\n加上关于页\nfirst");
}

/// The program before any model service is added.
struct EmptyChat : OnThePages {};

TEST_F(EmptyChat, OffersToAddAServiceAndOpensItsForm) {
    // Waits until the dialog has lost its zoom class and runs no animations, so the picture shows
    // it at rest. While no such dialog exists the optional chain gives undefined, which is not 0,
    // and the wait goes on.
    act(R"(await click('AI 对话'); await click('添加模型服务'); await see('接口地址');
           until('the form standing still', () =>
               document.querySelector('.ant-modal:not([class*=zoom])')?.getAnimations({ subtree: true }).length === 0))");
    shoot("chat-add-service");
}

}  // namespace
}  // namespace tavik::test
