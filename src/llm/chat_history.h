#pragma once

#include <functional>
#include <mutex>

#include "base/json.h"
#include "store/database.h"

// The chat page's sessions, messages and turns, kept as JSON documents in the encrypted database.
namespace tavik::llm {

/// `chat.sessions`, or `chat.msgs.` / `chat.turns.` and a session id of 1 to 64 letters, digits, `_` and `-`.
bool is_chat_history_key(std::string_view key);

/// The pages' plain settings file, from which older versions' chat history moves in.
struct PlainSettings {
    /// Every entry; fails when the file exists but can't be read.
    std::function<Result<Json>()> entries;
    /// Takes the keys out and saves the file once.
    std::function<Status(const std::vector<std::string>& keys)> remove;
};

class ChatHistory {
public:
    ChatHistory(store::Database& db, PlainSettings plain) : db_(db), plain_(std::move(plain)) {}

    /// Null when nothing is stored under the key.
    Result<Json> get(const std::string& key);
    Status set(const std::string& key, const Json& value);
    /// No row is no error.
    Status remove(const std::string& key);

    /// Once a run: copies the plain history into the database and, once that is committed, deletes the plain copy.
    /// Reports only through the log; every command waits for it first.
    void migrate();

private:
    Status check(const std::string& key);
    Status copy_in(const std::vector<std::pair<std::string, std::string>>& pairs);
    Status check_copied(const std::vector<std::pair<std::string, std::string>>& pairs);

    store::Database& db_;
    const PlainSettings plain_;
    std::mutex migrating_;
    bool migrated_ = false;
};

}  // namespace tavik::llm
