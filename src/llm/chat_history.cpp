#include "llm/chat_history.h"

#include <set>

#include "base/log.h"
#include "base/text.h"

namespace tavik::llm {
namespace {

using std::string;

constexpr Logger logger{"tavik_lib::services::vault::chat_history"};
constexpr std::string_view sessions_key = "chat.sessions";
constexpr size_t max_session_id = 64;
constexpr std::string_view upsert = R"sql(
    INSERT INTO chat_history (key, value, updated_at) VALUES (?1, ?2, datetime('now','localtime'))
    ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at
)sql";
constexpr std::string_view select_value = "SELECT value FROM chat_history WHERE key = ?1";

/// The stored sessions followed by those of the plain list whose ids they lack; none when nothing is added or a
/// side is no list.
std::optional<Json> merged_sessions(std::string_view stored_text, std::string_view plain_text) {
    const auto stored = ok(parse_json(stored_text));
    const auto plain = ok(parse_json(plain_text));
    if (!stored || !plain || !stored->is_array() || !plain->is_array()) return std::nullopt;
    std::set<string> ids;
    for (const auto& session : *stored)
        if (auto id = string_at(session, "id")) ids.insert(std::move(*id));
    auto merged = *stored;
    bool added = false;
    for (const auto& session : *plain) {
        const auto id = string_at(session, "id");
        if (!id || !ids.insert(*id).second) continue;
        merged.push_back(session);
        added = true;
    }
    return added ? std::optional(std::move(merged)) : std::nullopt;
}

}  // namespace

bool is_chat_history_key(std::string_view key) {
    if (key == sessions_key) return true;
    auto id = strip_prefix(key, "chat.msgs.");
    if (!id) id = strip_prefix(key, "chat.turns.");
    return id && !id->empty() && id->size() <= max_session_id && made_of_alnum(*id, "_-");
}

Status ChatHistory::check(const string& key) {
    migrate();
    if (!is_chat_history_key(key)) return invalid_input("不是对话历史的键: {}", key);
    return {};
}

Result<Json> ChatHistory::get(const string& key) {
    TRY(check(key));
    const auto stored = TRY(db_.query_one<string>(select_value, {key}));
    if (!stored) return Json();
    auto value = parse_json(*stored);
    if (!value) return custom_error("对话历史读取失败（{}）: {}", key, value.error().text);
    return std::move(*value);
}

Status ChatHistory::set(const string& key, const Json& value) {
    TRY(check(key));
    TRY(db_.execute(upsert, {key, dump_json(value)}));
    return {};
}

Status ChatHistory::remove(const string& key) {
    TRY(check(key));
    TRY(db_.execute("DELETE FROM chat_history WHERE key = ?1", {key}));
    return {};
}

void ChatHistory::migrate() {
    // Held to the end: a command that comes meanwhile waits for the move.
    std::lock_guard lock(migrating_);
    if (migrated_) return;
    // A failed attempt is tried again at the next start, not at the next command.
    migrated_ = true;

    const auto entries = plain_.entries();
    if (!entries) {
        logger.warn("对话历史搬家：打不开 settings.json，跳过: {}", entries.error().message());
        return;
    }
    std::vector<string> keys;
    std::vector<std::pair<string, string>> pairs;
    for (const auto& [key, value] : entries->items()) {
        if (!is_chat_history_key(key)) continue;
        keys.push_back(key);
        if (!value.is_null()) pairs.emplace_back(key, dump_json(value));
    }
    if (keys.empty()) return;
    if (const auto copied = copy_in(pairs).and_then([&] { return check_copied(pairs); }); !copied) {
        logger.warn("对话历史搬家失败，明文原样保留、下次启动重试: {}", copied.error().message());
        return;
    }
    if (const auto removed = plain_.remove(keys); !removed) {
        logger.warn("对话历史已搬进加密库，但删除明文副本失败（下次启动重试）: {}", removed.error().message());
        return;
    }
    logger.info("对话历史已搬进加密库，删除明文 {} 个键", keys.size());
}

Status ChatHistory::check_copied(const std::vector<std::pair<string, string>>& pairs) {
    // The plain copy goes only once the database, read back, holds a readable document under each of its keys: the
    // one copied, or the one that was there before and wins.
    for (const auto& pair : pairs) {
        const auto stored = TRY(db_.query_one<string>(select_value, {pair.first}));
        if (!stored || !parse_json(*stored)) return custom_error("{} 在加密库里读不出来", pair.first);
    }
    return {};
}

Status ChatHistory::copy_in(const std::vector<std::pair<string, string>>& pairs) {
    return db_.transaction([&]() -> Status {
        for (const auto& [key, value] : pairs) {
            const auto stored = TRY(db_.query_one<string>(select_value, {key}));
            if (!stored) {
                TRY(db_.execute(upsert, {key, value}));
            } else if (key == sessions_key) {
                if (const auto merged = merged_sessions(*stored, value))
                    TRY(db_.execute(upsert, {key, dump_json(*merged)}));
            }
            // A stored messages or turns document wins over its plain copy.
        }
        return {};
    });
}

}  // namespace tavik::llm
