/*
 * Drives the profile store against a test vault with a clock the tests move by hand. Most tests
 * act through the store and then read the raw settings rows, named llm.profile.<id>.<field>, to
 * see what was really kept. The chosen profile is a row of its own, llm.active_id, apart from the
 * profiles. Failed writes are provoked with database triggers, which shows whether a change of
 * several rows is kept whole or not at all.
 */
#include "llm/profiles.h"

#include "base/text.h"
#include "vault/test_vault.h"

namespace tavik::test {
namespace {

using namespace llm;

// Gives input that create accepts as it stands, so a test changes just the field it is about. A
// key of nullopt means that none was given, which update reads as "keep the old one".
ApiProfileInput input(std::string name, std::optional<std::string> key = "sk-secret-1") {
    return {.name = std::move(name), .provider = "openai_compatible", .model = "m", .api_key = std::move(key)};
}

// The store is built from parts of box, so box must be declared first. GoogleTest makes a new
// fixture for each test, so no profile carries over.
struct Profiles : testing::Test {
    TestVault box;
    ProfileStore store{box.vault->db, box.vault->settings, box.vault->encryption, box.clock};

    // Reads past the store, straight from the settings. nullopt means the row is absent.
    std::optional<std::string> row(std::string_view id, std::string_view field) const {
        return must(box.vault->settings.get(fmt::format("llm.profile.{}.{}", id, field)));
    }
    std::vector<std::string> listed_names() const {
        std::vector<std::string> names;
        for (const auto& info : must(store.list())) names.push_back(info.name);
        return names;
    }
    /// Makes the database refuse writes to keys that end so, as a full disk would.
    void refuse_writes_to(std::string_view suffix) {
        // Both INSERT and UPDATE are covered, since a setting may be new or overwritten. The
        // suffix is compared with the end of the key: ".model" stops llm.profile.<id>.model. It is
        // pasted into the SQL, so it must hold no quote.
        must(box.vault->db.execute_batch(
            fmt::format("CREATE TEMP TRIGGER refuse_insert BEFORE INSERT ON app_config WHEN NEW.key LIKE '%{0}' "
                        "BEGIN SELECT RAISE(ABORT, 'disk full'); END;"
                        "CREATE TEMP TRIGGER refuse_update BEFORE UPDATE ON app_config WHEN NEW.key LIKE '%{0}' "
                        "BEGIN SELECT RAISE(ABORT, 'disk full'); END;",
                        suffix)));
    }
};

TEST_F(Profiles, KeepTheFirstActiveUntilAnotherIsChosen) {
    const auto first = must(store.create(input(" first "), false));
    EXPECT_TRUE(first.is_active);
    EXPECT_EQ(first.name, "first");
    // Moving the clock gives each profile its own creation time, so the expected order does not
    // hang on a tie: the active one first, then the others from oldest to newest.
    box.clock.advance(std::chrono::seconds(1));
    const auto second = must(store.create(input("second"), false));
    EXPECT_FALSE(second.is_active);
    box.clock.advance(std::chrono::seconds(1));
    const auto third = must(store.create(input("third"), true));
    EXPECT_TRUE(third.is_active);
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"third", "first", "second"}));

    // Removing the active profile leaves none active, and no other one takes its place. Removing
    // an unknown id succeeds, while activating one is an error.
    must(store.remove(third.id));
    EXPECT_EQ(failure_of(store.load_active()), "未找到: 没有激活的 API Profile，请在设置中新建并激活");
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"first", "second"}));
    must(store.remove("no-such-id"));
    EXPECT_EQ(failure_of(store.set_active("no-such-id")), "未找到: Profile no-such-id 不存在");
    must(store.set_active(second.id));
    EXPECT_EQ(must(store.load_active()).info.id, second.id);
}

TEST_F(Profiles, SealTheKeyAndReplaceItOnlyWhenANewOneIsGiven) {
    const auto id = must(store.create(input("p", "  sk-secret-1 "), false)).id;
    const auto sealed = row(id, "api_key_enc");
    ASSERT_TRUE(sealed);
    for (const auto& [key, value] : must(box.vault->settings.list())) EXPECT_FALSE(contains(value, "sk-secret")) << key;
    EXPECT_EQ(must(store.api_key(must(store.load(id)))).expose(), "sk-secret-1");

    // On update a missing key and a blank one both leave the sealed row byte for byte as it was.
    // On create a blank key is refused.
    for (const auto& blank : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
        must(store.update(id, input("p", blank)));
        EXPECT_EQ(row(id, "api_key_enc"), sealed);
    }
    must(store.update(id, input("p", "sk-secret-2")));
    EXPECT_NE(row(id, "api_key_enc"), sealed);
    EXPECT_EQ(must(store.api_key(must(store.load(id)))).expose(), "sk-secret-2");
}

TEST_F(Profiles, StoreWhatTheInputSays) {
    auto given = input("p");
    // The spaces do not make the provider invalid, but they are stored with it. The base URL and
    // the limits source are trimmed.
    given.provider = " anthropic ";
    given.base_url = " https://relay.example/v1 ";
    given.context_window = 1000;
    // 999 is the largest output that fits a window of 1000, because the output must be strictly
    // smaller.
    given.max_output = 999;
    given.limits_source = " user ";
    const auto id = must(store.create(given, false)).id;
    auto info = must(store.load(id)).info;
    EXPECT_EQ(info.provider, " anthropic ");
    EXPECT_EQ(info.base_url, "https://relay.example/v1");
    EXPECT_EQ(info.context_window, 1000u);
    EXPECT_EQ(info.limits_source, "user");
    EXPECT_EQ(info.created_at, box.clock.unix_seconds());

    given.base_url = " ";
    // Zero means "not set". With both numbers unset the source is not checked either, so "bogus"
    // passes and is dropped, and the rows of the earlier limits go away.
    given.context_window = 0;
    given.max_output = 0;
    given.limits_source = "bogus";
    info = must(store.update(id, given));
    EXPECT_EQ(info.base_url, std::nullopt);
    EXPECT_EQ(info.context_window, std::nullopt);
    for (const auto field : {"base_url", "context_window", "max_output", "limits_source"})
        EXPECT_EQ(row(id, field), std::nullopt) << field;

    // Numbers without their source count as never set.
    must(box.vault->settings.set(fmt::format("llm.profile.{}.context_window", id), "5000"));
    EXPECT_EQ(must(store.load(id)).info.context_window, std::nullopt);
    // The extra dot matters: this key must not be listed as a profile whose id is "<id>.x".
    must(box.vault->settings.set(fmt::format("llm.profile.{}.x.name", id), "not a profile"));
    EXPECT_EQ(must(store.list()).size(), 1u);
}

TEST_F(Profiles, RefuseInputThatCannotWork) {
    // Each case starts from valid input, so the error it meets comes from its own change.
    const auto with = [](auto change) {
        auto given = input("p");
        change(given);
        return given;
    };
    const std::pair<ApiProfileInput, std::string_view> cases[] = {
        {with([](auto& i) { i.name = " "; }), "参数无效: Profile 名称不能为空"},
        {with([](auto& i) { i.provider = "openai"; }),
         "参数无效: 不支持的 provider: openai（仅 anthropic / openai_compatible）"},
        {with([](auto& i) { i.max_output = 5, i.limits_source = "User"; }),
         "参数无效: limits_source 只能是 user / endpoint"},
        {with([](auto& i) { i.context_window = 5, i.max_output = 5, i.limits_source = "user"; }),
         "参数无效: 单次输出上限（5）必须小于上下文窗口（5）—— 窗口是输入与输出的总量"},
        {with([](auto& i) { i.api_key = " "; }), "参数无效: api_key 不能为空"},
        {with([](auto& i) { i.model = ""; }), "参数无效: model 不能为空"},
    };
    for (const auto& [given, error] : cases) EXPECT_EQ(failure_of(store.create(given, false)), error);
    EXPECT_TRUE(must(store.list()).empty());
    EXPECT_EQ(failure_of(store.update("gone", input("p"))), "未找到: Profile gone 不存在");
}

TEST_F(Profiles, NeverKeepAKeyWithoutItsNonce) {
    refuse_writes_to("api_key_nonce");
    EXPECT_THAT(failure_of(store.create(input("p"), false)), testing::HasSubstr("disk full"));
    // Deleted rows are listed too, so a key written first and then marked as deleted would also be
    // caught. The failed create must leave no trace, not even an active id.
    for (const auto& [key, value] : must(box.vault->settings.list_including_deleted()))
        EXPECT_FALSE(key.starts_with("llm.")) << key;
}

TEST_F(Profiles, ReportAFailedRemovalAndKeepTheProfileWhole) {
    const auto id = must(store.create(input("p"), false)).id;
    // The triggers do not cover DELETE, so the removal fails here because it writes to the row.
    // Fields handled before the failure must come back as well.
    refuse_writes_to(".model");
    EXPECT_THAT(failure_of(store.remove(id)), testing::HasSubstr("disk full"));
    EXPECT_EQ(must(store.load(id)).info.model, "m");
    EXPECT_TRUE(must(store.load_active()).info.is_active);
}

TEST_F(Profiles, StartWithoutADamagedProfileActive) {
    const auto damaged = must(store.create(input("damaged"), true)).id;
    const auto sound = must(store.create(input("sound"), false)).id;
    // Overwrites the sealed key behind the store's back. The profile still loads; the failure
    // appears when its key is opened.
    must(box.vault->settings.set(fmt::format("llm.profile.{}.api_key_enc", damaged), "AAAAAAAAAAAAAAAAAAAAAAAA"));
    // The message must follow the prefix directly. In UTF-8 that is byte 14: four characters of
    // three bytes, a colon and a space.
    EXPECT_EQ(failure_of(store.api_key(must(store.load(damaged)))).find("AI Profile「damaged」的 api_key 无法解密"),
              0u + std::string_view("加密失败: ").size());
    store.self_check();
    EXPECT_EQ(must(box.vault->settings.get("llm.active_id")), "");
    EXPECT_EQ(must(store.list()).size(), 2u) << "the self-check deletes nothing";
    must(store.set_active(sound));
    // With a sound profile active, the check leaves the choice alone, although the damaged one is
    // still stored.
    store.self_check();
    EXPECT_EQ(must(box.vault->settings.get("llm.active_id")), sound);
}

}  // namespace
}  // namespace tavik::test
