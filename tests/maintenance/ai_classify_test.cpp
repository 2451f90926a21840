/*
 * Checks how the classifier asks a language model for folders and tags, and how it applies the
 * choices sent back to it. A local HTTP server plays the model, so the tests fix its answer and
 * then inspect both the preview and the request that led to it. preview() only suggests; apply()
 * changes the vault, and takes its own list of choices rather than remembering a preview. Vault,
 * folders and server belong to the fixture and are new for each test.
 */
#include "maintenance/ai_classify.h"

#include "llm/model_rig.h"

#include "support/http_server.h"
#include "vault/test_vault.h"

namespace tavik::test {
namespace {

using namespace llm;
using maintenance::Classifier;
using testing::ElementsAre;

/// An OpenAI-compatible stream that says `text` in one piece.
Reply says(std::string_view text) {
    // The model name in the reply is "m-1", while the profile below asks for "m", so a test can
    // tell which of the two is reported.
    const Json chunk{{"model", "m-1"}, {"choices", Json::array({{{"delta", {{"content", text}}}}})}};
    return {.body = "data: " + dump_json(chunk) + "\n\ndata: [DONE]\n\n",
            .headers = {{"Content-Type", "text/event-stream"}}};
}

struct ClassifyTest : testing::Test, ModelRig {
    ClassifyTest() {
        must(profiles.create({.name = "p",
                              .provider = "openai_compatible",
                              .base_url = server.url("/v1"),
                              .model = "m",
                              .api_key = "sk-k"},
                             true));
    }

    // The password is a marker that the first test searches for in the request, to show that it is
    // not sent to the model.
    std::string site(std::string name, std::string url) {
        return box
            .add_credential(name, vault::CredentialKind::GenericPassword,
                            dump_json({{"url", url}, {"username", "u"}, {"password", "SECRET-PW"}}))
            .id;
    }
    /// The user message of each request, as the model read it.
    std::vector<Json> asked() {
        // Message 0 is the system prompt and message 1 the user's, whose content is itself JSON
        // text and therefore needs a second parse.
        std::vector<Json> messages;
        for (const auto& request : server.requests())
            messages.push_back(must(parse_json(request.json()["messages"][1]["content"].get<std::string>())));
        return messages;
    }

    // Declared before classifier, which is given folders on construction. The rig is a base class,
    // so box, server and exchange exist before either.
    maintenance::Folders folders{box.vault->db, box.clock};
    Classifier classifier{exchange, box.vault->rows, box.vault->encryption, box.vault->credentials, folders};
};

TEST_F(ClassifyTest, SuggestsFromAnAnswerWrappedInProse) {
    const auto work = must(folders.create({.name = "Work"}));
    // A token is not a website password: it is missing from the total of 2 and from the items in
    // the request.
    box.add_credential("token", vault::CredentialKind::GithubToken, "ghp_x");
    const auto mail = site("mail", "https://login.mail.example.co.uk/x");
    must(folders.move_credential(mail, work.id));
    // The newest change first: equal times may come in either order.
    box.clock.advance(1s);
    const auto shop = site("shop", "http://10.0.0.1/");
    // The answer is untidy on purpose: prose around the object, spaces around the folder name, an
    // empty tag and an item whose id is a number. The name is trimmed, the empty tag dropped, and
    // the malformed item ignored without losing the others.
    server.on("POST", "/v1/chat/completions",
              says(fmt::format(R"(Sure: {{"items":[{{"id":"{}","folder":" 购物 ","tags":[" buy ",""],"reason":"r"}},)"
                               R"({{"id":"{}","folder":"work"}},{{"id":7}}]}} hope that helps)",
                               shop, mail)));

    const auto preview = must(classifier.preview(std::nullopt));
    EXPECT_EQ(preview.model, "m-1");
    EXPECT_EQ(preview.total, 2u);
    EXPECT_EQ(
        dump_record(preview.suggestions[0]),
        fmt::format(R"({{"cred_id":"{}","name":"shop","domain":null,"current_folder_id":null,)"
                    R"("current_folder_name":null,"current_tags":[],"suggested_folder":"购物","folder_is_new":true,)"
                    R"("suggested_tags":["buy"],"reason":"r"}})",
                    shop));
    // co.uk is a public suffix, so the domain keeps three labels of login.mail.example.co.uk. The
    // shop's address is an IP number and has no domain, hence the null above.
    EXPECT_EQ(preview.suggestions[1].domain, "example.co.uk");
    EXPECT_EQ(preview.suggestions[1].current_folder_name, "Work");
    EXPECT_EQ(preview.suggestions[1].suggested_folder, "work");
    EXPECT_FALSE(preview.suggestions[1].folder_is_new) << "only the letter case differs";

    const auto sent = server.last_request().json();
    EXPECT_EQ(sent["messages"][0]["role"], "system");
    EXPECT_EQ(sent["max_tokens"], 4096);
    // The whole message is compared, so a new field sent to the model will fail here and has to be
    // added knowingly.
    EXPECT_EQ(dump_json(asked()[0]),
              fmt::format(R"({{"existing_folders":["Work"],"existing_tags":[],"items":[)"
                          R"({{"id":"{}","name":"shop","domain":null,"remark":null,"tags":[]}},)"
                          R"({{"id":"{}","name":"mail","domain":"example.co.uk","remark":null,"tags":[]}}]}})",
                          shop, mail));
    EXPECT_EQ(server.last_request().body.find("SECRET-PW"), std::string::npos);
}

TEST_F(ClassifyTest, SendsBatchesOfTwelveAndSkipsOneThatFails) {
    std::vector<std::string> ids;
    // 25 entries make batches of 12, 12 and 1.
    for (int i = 0; i < 25; ++i) ids.push_back(site(fmt::format("s{:02}", i), "https://a.example.com"));
    // One reply per batch, in order: a server error, a good answer, and text without any JSON.
    server.script("POST", "/v1/chat/completions",
                  {{.status = 500, .body = "down"},
                   says(R"({"items":[{"id":"x","folder":"新的 "}]})"),
                   says("no object at all")});
    const auto preview = must(classifier.preview(std::nullopt));
    const auto messages = asked();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0]["items"].size(), 12u);
    EXPECT_EQ(messages[1]["items"].size(), 12u);
    EXPECT_EQ(messages[2]["items"].size(), 1u);
    // The second answer names an id that was never sent, yet its folder is trimmed and offered to
    // the third batch, so that later batches can reuse the name.
    EXPECT_EQ(messages[2]["existing_folders"], Json::array({"新的"})) << "a folder the model named is offered on";
    // Entries of failed batches stay in the preview with an empty suggestion instead of going
    // missing.
    EXPECT_EQ(preview.suggestions.size(), 25u);
    EXPECT_EQ(preview.suggestions[0].suggested_folder, "");

    // Here the preview fails as a whole and passes on the status and body, whereas the 500 above
    // cost only its batch.
    server.on("POST", "/v1/chat/completions", Reply{.status = 401, .body = "no"});
    EXPECT_EQ(failure_of(classifier.preview(std::nullopt)), "HTTP 请求失败: OpenAI 兼容 API 401 m: no");
}

TEST_F(ClassifyTest, AVaultWithoutWebsitePasswordsAsksNothing) {
    box.add_credential("token", vault::CredentialKind::GithubToken, "ghp_x");
    // No request is made, so there is no reply to take a model name from and it stays empty.
    EXPECT_EQ(dump_record(must(classifier.preview(std::nullopt))), R"({"suggestions":[],"model":"","total":0})");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClassifyTest, KeepsFolderNamesLongerThanAShortStringHolds) {
    const auto a = site("aa", "https://a.com");
    // std::string keeps short text inside the object and longer text on the heap. A view into a
    // trimmed copy that is already gone could still look right with a short name, but not
    // dependably with this one.
    const std::string name = "客户资料与合同 Customer records of 2026";
    server.on("POST", "/v1/chat/completions",
              says(fmt::format(R"({{"items":[{{"id":"{}","folder":" {} "}}]}})", a, name)));
    EXPECT_EQ(must(classifier.preview(std::nullopt)).suggestions.at(0).suggested_folder, name);
    must(classifier.apply({{.cred_id = a, .folder_name = " " + name + " "}}));
    EXPECT_EQ(must(folders.list()).at(0).name, name);
}

TEST_F(ClassifyTest, AppliesOnlyWhatWasSent) {
    const auto a = site("aa", "https://a.com"), b = site("bb", "https://b.com"), c = site("cc", "https://c.com");
    must(box.vault->credentials.update(b, {.tags = std::vector<std::string>{"old"}}));
    must(box.vault->credentials.update(c, {.tags = std::vector<std::string>{"keep"}}));
    // The first entry creates the folder under its trimmed name, and the second finds it despite
    // the different case, so one folder is created. An empty tag list is still a list and clears
    // the tags of b. The unknown id with just a folder is passed over: moved stays at 2 and
    // nothing fails.
    const auto result =
        must(classifier.apply({{.cred_id = a, .folder_name = " 新 Folder ", .tags = {{"t1"}}},
                               {.cred_id = b, .folder_name = "新 folder", .tags = std::vector<std::string>{}},
                               {.cred_id = "gone", .folder_name = "新 FOLDER"}}));
    EXPECT_EQ(dump_record(result), R"({"moved":2,"tagged":2,"created_folders":1})");
    const auto listed = must(folders.list());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "新 Folder");
    const auto row = [&](const std::string& id) { return *must(box.vault->rows.by_id(id)); };
    EXPECT_EQ(row(a).folder_id, listed[0].id);
    EXPECT_THAT(row(a).tags.value_or(std::vector<std::string>{}), ElementsAre("t1"));
    EXPECT_TRUE(row(b).tags.value_or(std::vector<std::string>{}).empty());
    EXPECT_EQ(row(c).folder_id, std::nullopt) << "not ticked, not touched";
    EXPECT_THAT(row(c).tags.value_or(std::vector<std::string>{}), ElementsAre("keep"));

    // With tags, the unknown id is an error, unlike the folder-only entry above.
    EXPECT_EQ(failure_of(classifier.apply({{.cred_id = "gone", .tags = {{"x"}}}})), "未找到: 凭据 gone 不存在");
}

}  // namespace
}  // namespace tavik::test
