/*
 * Checks which keys the encrypted chat history accepts and how history left in the plain settings
 * is moved into it. PlainFile plays the plain settings: ChatHistory reads and removes entries
 * through its two callbacks, and the tests then look at what is left and how often it was saved. A
 * ChatHistory migrates at most once, so a test that needs another attempt creates another object.
 */
#include "llm/chat_history.h"

#include "vault/test_vault.h"

namespace tavik::test {
namespace {

using namespace llm;

/// The plain settings as a map in memory, counting its saves.
struct PlainFile {
    Json entries = Json::object();
    // While this is set, reading the entries fails with it. Removing still works, so a wrong
    // removal after a failed read would show in saves.
    std::optional<AppError> broken;
    int saves = 0;

    // Both callbacks keep a pointer to this object, so it must stay in place for as long as the
    // settings are in use.
    PlainSettings settings() {
        return {.entries = [this]() -> Result<Json> {
                    if (broken) return fail(*broken);
                    return entries;
                },
                .remove = [this](const std::vector<std::string>& keys) -> Status {
                    for (const auto& key : keys) entries.erase(key);
                    ++saves;
                    return {};
                }};
    }
};

struct ChatHistoryTest : testing::Test {
    TestVault box;
    PlainFile plain;
    // Declared last because it is built from the two members above it.
    ChatHistory history{box.vault->db, plain.settings()};
};

TEST_F(ChatHistoryTest, KeepsDocumentsUnderHistoryKeysOnly) {
    const auto session = "chat.msgs." + std::string(64, 'a');
    must(history.set(session, Json::array({{{"role", "user"}, {"text", "你好"}}})));
    EXPECT_EQ(must(history.get(session)).dump(), R"([{"role":"user","text":"你好"}])");
    // A stored null and a key that was never set both read back as null.
    must(history.set("chat.turns.Ab_9-z", Json()));
    EXPECT_EQ(must(history.get("chat.turns.Ab_9-z")), Json());
    EXPECT_EQ(must(history.get("chat.sessions")), Json());
    must(history.remove(session));
    // Removing a key that is already gone is not an error.
    must(history.remove(session));
    EXPECT_EQ(must(history.get(session)), Json());

    // An empty name, a second dot, a suffix on a fixed key, a letter outside ASCII and a key of
    // other settings are all refused. A name may have 64 characters, but not 65.
    for (const auto* key : {"chat.msgs.", "chat.msgs.a.b", "chat.sessions.x", "chat.msgs.é", "llm.active_id"})
        EXPECT_EQ(failure_of(history.get(key)), fmt::format("参数无效: 不是对话历史的键: {}", key)) << key;
    EXPECT_FALSE(is_chat_history_key("chat.msgs." + std::string(65, 'a')));
}

TEST_F(ChatHistoryTest, MovesThePlainHistoryInOnceAndThenDeletesIt) {
    must(box.vault->db.execute(
        "INSERT INTO chat_history (key, value) VALUES ('chat.sessions', ?1), ('chat.msgs.b', '\"stored\"')",
        {R"([{"id":"a"},{"id":"b"}])"}));
    plain.entries = {
        {"chat.sessions", Json::array({{{"id", "b"}}, {{"id", "c"}, {"n", 1}}, {{"id", "c"}}, {{"x", 1}}})},
        {"chat.msgs.a", Json()},
        {"chat.turns.a", {{"t", 1}}},
        {"chat.msgs.b", "plain"},
        {"theme", "dark"}};
    history.migrate();
    EXPECT_EQ(plain.entries.dump(), R"({"theme":"dark"})");
    EXPECT_EQ(plain.saves, 1);
    // The stored sessions a and b come first. The plain b is already there, the first c is added,
    // the second c is a duplicate, and the entry without an id is dropped.
    EXPECT_EQ(must(history.get("chat.sessions")).dump(), R"([{"id":"a"},{"id":"b"},{"id":"c","n":1}])");
    EXPECT_EQ(must(history.get("chat.turns.a")).dump(), R"({"t":1})");
    EXPECT_EQ(must(history.get("chat.msgs.a")), Json());
    EXPECT_EQ(must(history.get("chat.msgs.b")), "stored") << "the encrypted copy wins";

    plain.entries["chat.msgs.z"] = "late";
    must(history.get("chat.msgs.z"));
    EXPECT_EQ(plain.saves, 1) << "once a run";
}

TEST_F(ChatHistoryTest, LeavesThePlainCopyWhenTheMoveFails) {
    plain.entries = {{"theme", "dark"}};
    history.migrate();
    EXPECT_EQ(plain.saves, 0) << "nothing of ours, nothing rewritten";

    // The history above has already had its one migration, so a new object is needed to reach the
    // failing read.
    ChatHistory unreadable{box.vault->db, plain.settings()};
    plain.broken = AppError{ErrorKind::Io, "denied"};
    unreadable.migrate();
    EXPECT_EQ(plain.saves, 0);

    plain.broken.reset();
    plain.entries = {{"chat.msgs.a", "kept"}};
    // Without the table nothing can be stored. The plain copy is then the only one, and deleting
    // it would lose the conversation.
    must(box.vault->db.execute("DROP TABLE chat_history"));
    ChatHistory failing{box.vault->db, plain.settings()};
    failing.migrate();
    EXPECT_EQ(plain.entries.dump(), R"({"chat.msgs.a":"kept"})");
    EXPECT_EQ(plain.saves, 0);
}

}  // namespace
}  // namespace tavik::test
