#include <sys/stat.h>

#include "base/tasks.h"
#include "base/text.h"
#include "proof/swept_program.h"
#include "support/patience.h"

namespace tavik::test {
namespace {

using testing::IsEmpty;

/// A value nested that deep, arrays in arrays.
Json nested(int depth) {
    Json value = Json::array();
    for (int i = 0; i < depth; ++i) value = Json::array({std::move(value)});
    return value;
}

/// Values that no argument expects, whatever its type. A mebibyte only when `large`: every call's arguments go into
/// an audit row, and the tools that read the audit would spend minutes on a thousand mebibytes of them.
std::vector<std::pair<std::string, Json>> hostile_values(const Json& schema, bool large) {
    std::vector<std::pair<std::string, Json>> values = {
        {"null", nullptr},
        {"the largest integer", std::numeric_limits<int64_t>::max()},
        {"the smallest integer", std::numeric_limits<int64_t>::min()},
        {"an unsigned overflow", std::numeric_limits<uint64_t>::max()},
        {"-1", -1},
        {"0", 0},
        {"a huge float", 1e308},
        {"a NUL byte", std::string("a\0b", 3)},
        {"a deep nesting", nested(100)},
        {"an object", Json{{"a", Json{{"b", 1}}}}},
        {"an empty text", ""},
        {"control characters and a surrogate's worth of bytes", "\x01\x1f\xed\xa0\x80\n\r../../etc/passwd"},
    };
    const auto type = string_at(schema, "type").value_or("");
    if (large) values.emplace_back("1 MiB", std::string(1 << 20, 'x'));
    // The same type, to reach past the checks of types.
    if (type == "array") values.emplace_back("an array of 100,000 texts", Json(std::vector<std::string>(100'000, "x")));
    if (type != "boolean") values.emplace_back("a boolean", true);
    if (type != "string") values.emplace_back("a text", "1");
    return values;
}

class HostileArguments : public testing::Test, protected SweptProgram {
protected:
    HostileArguments() {
        store_marked_credentials();
        approve_every_prompt();
    }

    /// Whatever the call, the program answers it, and goes on answering.
    void expect_answers(std::vector<ToolCall> calls) const {
        // Few enough at a time that none waits for the others beyond the client's patience: the tools that read the
        // audit share one database, and a sanitizer build reads it that much slower.
        const auto sweep = make_at_once(std::move(calls), static_cast<size_t>(std::max(1, 16 / slowness())));
        EXPECT_THAT(sweep.failures, IsEmpty());
        EXPECT_FALSE(tools().empty());
    }
};

// Thousands of calls, some of them with a mebibyte: this runs with the long tests.
TEST_F(HostileArguments, DISABLED_EveryArgumentOfEveryToolSurvivesValuesOfTheWrongShape) {
    std::vector<ToolCall> calls;
    for (const auto& tool : tools()) {
        const auto plausible = plausible_arguments(tool, tool.credential_kind.value_or("github_token"));
        bool first_text = true;
        for (const auto& [name, schema] : member(tool.input_schema, "properties").items()) {
            const bool text = string_at(schema, "type") == "string";
            for (auto& [what, value] : hostile_values(schema, text && std::exchange(first_text, false))) {
                auto args = plausible;
                args[name] = std::move(value);
                calls.push_back({tool.name, fmt::format("{} as {}", what, name), std::move(args)});
            }
        }
    }
    expect_answers(std::move(calls));
}

TEST_F(HostileArguments, EveryToolSurvivesArgumentsThatAreMissingOrNoObject) {
    std::vector<ToolCall> calls;
    for (const auto& tool : tools()) {
        for (auto [what, args] : std::vector<std::pair<std::string, Json>>{{"no arguments", Json::object()},
                                                                           {"a list", Json::array({1, 2})},
                                                                           {"a number", 7},
                                                                           {"a text", "args"}}) {
            calls.push_back({tool.name, what, std::move(args)});
        }
        // Written out by hand: the serialiser recurses, and under AddressSanitizer this depth overflows its stack.
        constexpr size_t depth = 5000;
        calls.push_back({tool.name, "a deep nesting", {}, std::string(depth, '[') + std::string(depth, ']')});
    }
    expect_answers(std::move(calls));
}

/// The families of commands that came with mail, MQTT, share packs and single files, archives, locked folders, the
/// model chat, the browser proxy and the updater.
constexpr std::array swept_families{"mail_",        "mqtt_", "share_",         "file_lock_", "archive_",
                                    "folder_lock_", "llm_",  "browser_proxy_", "updater_"};

/// Commands of those families that the sweep leaves alone, and why.
const std::map<std::string_view, std::string_view> left_alone = {
    {"mail_oauth_add_account", "waits for the person to sign in in the browser"},
};

bool named(std::string_view key, std::initializer_list<std::string_view> words) {
    return std::ranges::any_of(words, [&](std::string_view word) { return contains(key, word); });
}

bool names_a_path(std::string_view key) {
    return named(key, {"path", "Path", "paths", "dest", "Dir", "Root", "decryptTo", "items", "attachments"});
}

/// Where a key takes a list of paths, or of items that name one.
Json path_value(std::string_view key, const std::string& path) {
    if (key == "paths" || key == "attachments") return Json::array({path});
    if (key == "items") return Json::array({{{"kind", "path"}, {"value", path}}});
    return path;
}

/// What a page would pass, guessed from the key, so that the other keys get past their checks.
Json plausible_key(std::string_view key, const TempHome& home) {
    const auto file = (home / "probe/file.txt").native();
    if (key == "paths" || key == "attachments" || key == "items") return path_value(key, file);
    if (key == "inputs" || key.ends_with("Ids") || key.ends_with("Rules")) return Json::array();
    if (key == "format") return "zip";
    if (key == "input" || key == "settings" || key == "req") return Json::object();
    if (named(key, {"dest", "decryptTo"})) return (home / "out/probe").native();
    if (names_a_path(key)) return file;
    if (named(key, {"enabled", "isRead", "isStarred", "temporary", "autoDownload", "setActive", "loadRemote"}))
        return false;
    if (named(key, {"limit", "offset", "minutes", "days", "scheduledAt", "after", "since"})) return 1;
    if (key == "password" || key == "apiKey" || key == "recoveryKey") return marked_secret;
    if (named(key, {"url", "Url"})) return "http://93.184.216.34/probe";
    if (named(key, {"email"})) return "code@mail.test";
    if (key == "folder") return "inbox";
    return "probe-1";
}

/// Where a path may lead astray: each is a test's file, folder, link or FIFO, none outside its folders.
std::vector<std::pair<std::string, std::string>> hostile_paths(const TempHome& home) {
    const auto name = home.path().filename().native();
    return {
        {"a climb out and back in", (home / "probe/../.." / name / "probe/file.txt").native()},
        {"a climb above the root", "/../../.." + (home / "probe/file.txt").native()},
        {"a link to a file elsewhere", (home / "links/file").native()},
        {"a link to a folder elsewhere", (home / "links/folder").native()},
        {"a link to itself", (home / "links/loop").native()},
        {"a FIFO", (home / "probe/fifo").native()},
        {"a FIFO named as an archive or a pack", (home / "probe/fifo.zip").native()},
        {"a NUL inside", (home / "probe/file.txt").native() + std::string("\0.x", 3)},
        {"a folder", (home / "probe").native()},
        {"nothing", (home / "missing/file.txt").native()},
        {"a relative path", "probe/file.txt"},
        {"an empty path", ""},
    };
}

class HostileCommands : public testing::Test, protected SweptProgram {
protected:
    HostileCommands() {
        home.write("elsewhere/file.txt", "elsewhere");
        home.write("elsewhere/folder/inner.txt", "inner");
        fs::create_directories(home / "links");
        fs::create_symlink(elsewhere() / "file.txt", home / "links/file");
        fs::create_symlink(elsewhere() / "folder", home / "links/folder");
        fs::create_symlink(home / "links/loop", home / "links/loop");
        for (const auto* fifo : {"probe/fifo", "probe/fifo.zip"}) EXPECT_EQ(::mkfifo((home / fifo).c_str(), 0600), 0);
        account =
            *string_at(driver->call("mail_add_account", {{"input", records().at("mail_add_account").second}}), "id");
    }

    std::string account = "probe-1";

    /// What the links lead to, whose files no command may change.
    fs::path elsewhere() const { return home / "elsewhere"; }

    /// The records that some commands take, whose members are swept too.
    std::map<std::string, std::pair<std::string, Json>> records() const {
        const Json mail = {{"accountId", account},
                           {"to", {"code@mail.test"}},
                           {"subject", "probe"},
                           {"bodyText", "probe"},
                           {"attachments", {(home / "probe/file.txt").native()}}};
        const Json account_input = {{"email", "other@mail.test"}, {"authCode", marked_secret},
                                    {"imapHost", "127.0.0.1"},    {"imapPort", echoes.imap_port()},
                                    {"smtpHost", "127.0.0.1"},    {"smtpPort", echoes.smtp_port()}};
        const Json profile = {{"name", "probe"},
                              {"provider", "openai_compatible"},
                              {"base_url", service.url("/v1")},
                              {"model", "probe-model"},
                              {"api_key", marked_secret}};
        return {
            {"mail_add_account", {"input", account_input}},
            {"mail_test_config", {"input", account_input}},
            {"mail_send", {"input", mail}},
            {"mail_save_draft", {"input", mail}},
            {"mail_schedule_send", {"input", mail}},
            {"llm_create_profile", {"input", profile}},
            {"llm_chat", {"req", {{"messages", {{{"role", "user"}, {"content", "probe"}}}}}}},
            {"mqtt_create_subscription", {"input", {{"credential_id", "probe-1"}, {"topic_filter", "probe/#"}}}},
            {"folder_lock_create",
             {"input",
              {{"path", (home / "probe").native()},
               {"displayName", "probe"},
               {"mode", "archive"},
               {"excludeRules", Json::array()},
               {"decoyEnabled", false}}}},
            {"browser_proxy_sub_add", {"input", {{"name", "probe"}, {"url", "http://93.184.216.34/probe"}}}},
        };
    }

    std::vector<CommandSignature> swept_commands() const {
        auto all = must(from_json<std::vector<CommandSignature>>(driver->request({{"commands", true}}).value()));
        std::erase_if(all, [](const CommandSignature& command) {
            const bool in_family = std::ranges::any_of(
                swept_families, [&](std::string_view prefix) { return command.name.starts_with(prefix); });
            return !in_family || left_alone.contains(command.name);
        });
        return all;
    }

    struct Call {
        std::string command;
        std::string variant;
        Json args;
    };

    /// Each call with the key's hostile values, the others plausible; the members of a record likewise.
    std::vector<Call> calls(const std::vector<std::pair<std::string, Json>>& values) const {
        std::vector<Call> made;
        const auto known = records();
        const auto vary = [&](const std::string& command, const std::string& key,
                              const std::function<Json(Json)>& placed, std::string_view within = "") {
            const auto with = [&](std::string what, Json value) {
                return Call{command, fmt::format("{} as {}{}", what, within, key), placed(std::move(value))};
            };
            for (const auto& [what, value] : values) made.push_back(with(what, value));
            if (!names_a_path(key)) return;
            for (const auto& [what, path] : hostile_paths(home)) made.push_back(with(what, path_value(key, path)));
        };
        for (const auto& command : swept_commands()) {
            Json plausible = Json::object();
            for (const auto& key : command.keys) plausible[key.name] = plausible_key(key.name, home);
            const auto record = known.find(command.name);
            if (record != known.end()) plausible[record->second.first] = record->second.second;
            made.push_back({command.name, "plausible keys", plausible});
            for (const auto& key : command.keys) {
                vary(command.name, key.name, [&](Json value) {
                    auto args = plausible;
                    args[key.name] = std::move(value);
                    return args;
                });
            }
            if (record == known.end()) continue;
            const auto& [outer, members] = record->second;
            for (const auto& [inner, _] : members.items()) {
                vary(
                    command.name, inner,
                    [&](Json value) {
                        auto args = plausible;
                        args[outer][inner] = std::move(value);
                        return args;
                    },
                    outer + ".");
            }
        }
        return made;
    }

    /// Every call is answered, none with the secret, and the program goes on answering.
    void expect_sound_answers(std::vector<Call> made) const {
        std::vector<std::string> failures;
        std::mutex mutex;
        std::atomic<int> next_id = 1'000'000;
        {
            TaskPool pool("hostile", 16);
            for (auto& call : made) {
                pool.spawn([&, call = std::move(call)](std::stop_token) {
                    const int id = ++next_id;
                    try {
                        driver->send_line(dump_json({{"id", id}, {"invoke", call.command}, {"args", call.args}}));
                        const auto answer = driver->await([id](const Json& m) { return int_at(m, "id") == id; });
                        const auto text = dump_json(answer);
                        if (!member(answer, "ok").is_boolean() || contains(text, marked_secret) ||
                            contains(text, dump_json(marked_secret).substr(1, marked_secret.size())))
                            throw std::runtime_error("unsound answer " + text.substr(0, 300));
                    } catch (const std::exception& error) {
                        const std::lock_guard lock(mutex);
                        failures.push_back(fmt::format("{} with {}: {}", call.command, call.variant, error.what()));
                    }
                });
            }
            pool.wait_idle();
        }
        EXPECT_THAT(failures, IsEmpty());
        EXPECT_TRUE(driver->invoke("share_pack_list"));
        // The program runs where the test does: a relative path must have led nowhere.
        EXPECT_FALSE(path_exists(fs::current_path() / "probe"));
        EXPECT_EQ(home.read("elsewhere/file.txt"), "elsewhere");
        EXPECT_EQ(home.read("elsewhere/folder/inner.txt"), "inner");
        // A locked folder's volume is made beside the folder that a link names, which is sound; nothing goes in it.
        EXPECT_EQ(names_in(elsewhere() / "folder"), std::vector<std::string>{"inner.txt"});
    }
};

TEST_F(HostileCommands, NewCommandsRefuseOrDoRightWithValuesOfTheWrongShapeAndPathsThatLeadAstray) {
    // Text that is no UTF-8, or a lone half of a surrogate pair, never reaches a command: the whole request is refused.
    for (const auto* text : {"\xff\xfe\xed\xa0\x80", "\\ud800"}) {
        driver->send_line(
            fmt::format(R"({{"id": 7, "invoke": "share_pack_inspect", "args": {{"path": "{}"}}}})", text));
        const auto refusal =
            driver->await([](const Json& m) { return has_member(m, "ok") && member(m, "id").is_null(); });
        EXPECT_EQ(bool_at(refusal, "ok"), false);
    }
    expect_sound_answers(calls({
        {"null", nullptr},
        {"a boolean", true},
        {"a negative number", -1},
        {"the largest integer", std::numeric_limits<int64_t>::max()},
        {"an unsigned overflow", std::numeric_limits<uint64_t>::max()},
        {"a huge float", 1e308},
        {"a NUL byte", std::string("a\0b", 3)},
        {"an object", Json{{"a", Json{{"b", 1}}}}},
        {"a list", Json::array({1, "x"})},
    }));
}

// A mebibyte for every key, and deep nestings: this runs with the long tests.
TEST_F(HostileCommands, DISABLED_NewCommandsSurviveHugeAndDeepValues) {
    expect_sound_answers(calls({
        {"1 MiB", std::string(1 << 20, 'x')},
        {"a deep nesting", nested(100)},
        {"an array of 100,000 texts", Json(std::vector<std::string>(100'000, "x"))},
        {"the smallest integer", std::numeric_limits<int64_t>::min()},
        {"control characters", "\x01\x1f\n\r"},
    }));
}

}  // namespace
}  // namespace tavik::test
