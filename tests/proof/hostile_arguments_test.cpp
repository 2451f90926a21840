#include <sys/stat.h>

#include <set>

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
/// model chat, the browser with its proxy, the default-browser registration and the updater.
constexpr std::array swept_families{"mail_",        "mqtt_", "share_",   "file_lock_",       "archive_",
                                    "folder_lock_", "llm_",  "browser_", "default_browser_", "updater_"};

/// Commands of those families that the sweep leaves alone, and why. The default-browser registration is swept: the
/// program's home is the test's, and so is the list of default applications that it writes.
const std::map<std::string_view, std::string_view> left_alone = {
    {"mail_oauth_add_account", "waits for the person to sign in in the browser"},
    {"default_browser_open_settings", "takes no arguments, and starts the desktop's own panel for the person to use"},
};

/// The rounds in which the sweep calls the browser's commands, each once the one before has been answered, so that
/// most calls find the tab, group, environment, credential and staged package where the sweep made them: first what
/// leaves them be, then what navigates, opens or activates others, then what takes them out of their group, binds
/// them elsewhere or moves them to another window, and last what switches away from them, closes or removes them.
int round_of(std::string_view command) {
    static const std::array<std::set<std::string_view>, 3> later = {{
        {"browser_navigate", "browser_tab_new", "browser_tab_duplicate", "browser_tab_activate",
         "browser_tab_reopen_closed", "browser_group_new_tab", "browser_tab_recover", "browser_show_new_tab_page"},
        {"browser_tab_group", "browser_tab_pin", "browser_tab_ungroup", "browser_cred_bind_set", "browser_ext_cancel",
         "browser_tab_finish_drag", "browser_tab_move_to_window", "browser_tab_move_to_new_window"},
        {"browser_env_switch", "browser_env_open_temp", "browser_set_incognito", "browser_tab_close",
         "browser_group_close", "browser_group_dissolve", "browser_close_all", "browser_clear_data",
         "browser_env_delete", "browser_env_close_temp", "browser_fav_remove", "browser_ext_uninstall"},
    }};
    for (size_t round = 0; round < later.size(); ++round) {
        if (later.at(round).contains(command)) return static_cast<int>(round) + 1;
    }
    return 0;
}

bool named(std::string_view key, std::initializer_list<std::string_view> words) {
    return std::ranges::any_of(words, [&](std::string_view word) { return contains(key, word); });
}

bool names_a_path(std::string_view key) {
    return named(key, {"path", "Path", "paths", "dest", "Dir", "Root", "decryptTo", "items", "attachments"});
}

/// The browser's keys that name a path are few: the others are addresses, ids and a permission's `items`.
bool takes_a_path(std::string_view command, std::string_view key) {
    if (command == "browser_ext_inspect") return key == "value";
    if (command == "browser_permission_set") return false;
    return names_a_path(key);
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
    if (named(key, {"url", "Url"})) return public_url;
    if (named(key, {"email"})) return "code@mail.test";
    if (key == "folder") return "inbox";
    return "probe-1";
}

/// What the browser's commands name, made before the sweep, so that a hostile value gets past the lookup of the rest.
struct BrowserThings {
    uint64_t tab = 0;
    uint64_t group = 0;
    std::string env;
    std::string folder;
    std::string favorite;
    std::string credential;
    std::string extension;
    /// A package inspected and staged, not yet installed.
    std::string token;
};

/// The browser's keys, whose meaning follows the command: `id` is a tab, an environment, a favorite, an extension,
/// a download or a prompt.
std::optional<Json> plausible_browser_key(std::string_view command, std::string_view key, const BrowserThings& made) {
    const auto family = [&](std::initializer_list<std::string_view> prefixes) {
        return std::ranges::any_of(prefixes, [&](std::string_view prefix) { return command.starts_with(prefix); });
    };
    const bool of_a_tab = family({"browser_tab_", "browser_reader_", "browser_translate_"});
    if (key == "id") {
        if (of_a_tab) return made.tab;
        if (family({"browser_env_"})) return made.env;
        if (family({"browser_fav_"})) return made.favorite;
        if (family({"browser_ext_"})) return made.extension;
        if (family({"browser_download_", "browser_permission_"})) return 1;
        return std::nullopt;
    }
    if (key == "ids") {
        if (command == "browser_live_favicons") return Json::array({made.tab});
        if (family({"browser_env_"})) return Json::array({made.env});
        return Json::array({1});
    }
    if (key == "tabId") return made.tab;
    if (key == "group") return made.group;
    if (key == "envId") return made.env;
    if (key == "envs") return Json::array({"default", made.env});
    if (key == "credId") return made.credential;
    if (key == "credentialIds") return Json::array({made.credential});
    if (key == "parentId") return command == "browser_fav_move" ? made.folder : "root:bar";
    if (key == "token") return made.token;
    if (key == "accounts") return Json::array({{{"id", made.credential}, {"label", "probe"}}});
    if (key == "items")
        return Json::array({{{"origin", "http://93.184.216.34"}, {"kind", "geolocation"}, {"state", "allow"}}});
    if (key == "extraHosts") return Json::array({"93.184.216.34"});
    if (key == "fingerprint") return Json::object();
    if (key == "payload") return Json{{"site", "93.184.216.34"}};
    if (key == "hostUa")
        return "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0";
    if (key == "page") return "options";
    if (key == "window") return "main";
    if (key == "level") return "strict";
    if (key == "action") return "reload";
    if (key == "decision") return "allow";
    if (key == "color") return "blue";
    if (key == "target" || key == "lang") return "en";
    if (key == "browser") return "chrome";
    if (key == "profile") return "Default";
    if (key == "height") return 200;
    if (named(key, {"to", "index", "offset", "limit"})) return 1;
    if (named(key, {"on", "muted", "pinned", "collapsed", "probe", "refresh", "acceptRisk", "activate", "atCursor",
                    "never", "allowCrossEnv", "dark"}))
        return false;
    return std::nullopt;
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

/// A text that is a relative path too, of a file that the folder where the test runs never holds.
const std::string control_characters = "\x01\x1f\n\r";

/// A record that a command takes under `key`, whose members are swept too; `as` tells two of one command apart.
struct Record {
    std::string command;
    std::string key;
    Json value;
    std::string as = {};
};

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
        account = *string_at(driver->call("mail_add_account", {{"input", record_of("mail_add_account")}}), "id");
        make_browser_things();
    }

    std::string account = "probe-1";
    BrowserThings browser;

    /// What the links lead to, whose files no command may change.
    fs::path elsewhere() const { return home / "elsewhere"; }

    /// A tab in a group, a saved environment, a folder with a favorite, a site's password, another browser's profile
    /// to import from, and an extension installed beside one only staged.
    void make_browser_things() {
        browser.tab = driver->call("browser_tab_new", {{"url", public_url}}).get<uint64_t>();
        browser.group = driver->call("browser_tab_group", {{"id", browser.tab}}).get<uint64_t>();
        browser.env = *string_at(driver->call("browser_env_save", {{"input", record_of("browser_env_save")}}), "id");
        const auto folder = driver->call("browser_fav_add_folder", {{"parentId", "root:bar"}, {"title", "probe"}});
        browser.folder = *string_at(member(folder, "item"), "id");
        const auto favorite = driver->call("browser_fav_add_url",
                                           {{"parentId", browser.folder}, {"title", "probe"}, {"url", public_url}});
        browser.favorite = *string_at(member(favorite, "item"), "id");
        const auto password =
            dump_json({{"password", marked_secret}, {"url", public_url}, {"totp_secret", "JBSWY3DPEHPK3PXP"}});
        browser.credential = *string_at(driver->add_credential("probe_site", "generic_password", password), "id");
        home.write(
            ".config/google-chrome/Default/Bookmarks",
            dump_json(
                {{"roots",
                  {{"bookmark_bar", {{"children", {{{"type", "url"}, {"name", "probe"}, {"url", public_url}}}}}}}}}));
        home.write(
            "probe/extension/manifest.json",
            dump_json(
                {{"name", "Probe"}, {"version", "1.0"}, {"manifest_version", 3}, {"options_page", "options.html"}}));
        home.write("probe/extension/options.html", "<p>probe</p>");
        const auto inspect = [&] {
            return *string_at(
                driver->call("browser_ext_inspect", {{"input", record_of("browser_ext_inspect")}, {"lang", "en"}}),
                "token");
        };
        const auto installed =
            driver->call("browser_ext_install", {{"token", inspect()}, {"envs", {"default"}}, {"acceptRisk", true}});
        browser.extension = *string_at(installed, "id");
        browser.token = inspect();
    }

    /// The records that some commands take, whose members are swept too.
    std::vector<Record> records() const {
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
        // A fixed exit through the echoing service, whose password must stay out of every answer.
        const Json environment = {{"name", "probe"},           {"color", "#3366ff"},
                                  {"net_mode", "custom"},      {"proxy_kind", "http"},
                                  {"proxy_host", "127.0.0.1"}, {"proxy_port", service.port()},
                                  {"proxy_user", "probe"},     {"proxy_pass", marked_secret},
                                  {"on_fail", "block"},        {"fingerprint", Json::object()},
                                  {"start_url", public_url},   {"note", "probe"}};
        const Json rect = {{"x", 0}, {"y", 80}, {"w", 800}, {"h", 600}};
        return {
            {"mail_add_account", "input", account_input},
            {"mail_test_config", "input", account_input},
            {"mail_send", "input", mail},
            {"mail_save_draft", "input", mail},
            {"mail_schedule_send", "input", mail},
            {"llm_create_profile", "input", profile},
            {"llm_chat", "req", {{"messages", {{{"role", "user"}, {"content", "probe"}}}}}},
            {"mqtt_create_subscription", "input", {{"credential_id", "probe-1"}, {"topic_filter", "probe/#"}}},
            {"folder_lock_create",
             "input",
             {{"path", (home / "probe").native()},
              {"displayName", "probe"},
              {"mode", "archive"},
              {"excludeRules", Json::array()},
              {"decoyEnabled", false}}},
            {"browser_proxy_sub_add", "input", {{"name", "probe"}, {"url", public_url}}},
            {"browser_env_save", "input", environment},
            {"browser_env_probe_draft", "input", environment},
            {"browser_ext_inspect",
             "input",
             {{"kind", "folder"}, {"value", (home / "probe/extension").native()}},
             "a folder"},
            {"browser_ext_inspect",
             "input",
             {{"kind", "file"}, {"value", (home / "probe/file.txt").native()}},
             "a file"},
            {"browser_fill_selected",
             "request",
             {{"cred_id", browser.credential},
              {"tab_id", browser.tab},
              {"page_url", public_url},
              {"field", "all"},
              {"allow_cross_env", false},
              {"allow_other_site", false},
              {"associate", false}}},
            {"browser_fill_generated",
             "request",
             {{"tab_id", browser.tab}, {"page_url", public_url}, {"value", "probe-generated"}, {"field", "password"}}},
            {"browser_clear_data",
             "selection",
             {{"cache", true}, {"site_data", true}, {"history", true}, {"downloads", true}}},
            {"browser_set_bounds", "rect", rect},
            {"browser_tab_drop_area", "area", {{"rect", rect}, {"tabs", {{{"id", browser.tab}, {"midpoint", 40.0}}}}}},
            {"browser_pw_bubble_show", "anchor", {{"x", 10.0}, {"y", 10.0}, {"w", 200.0}, {"h", 30.0}}},
            {"browser_reader_toggle",
             "labels",
             {{"smaller", "A-"},
              {"larger", "A+"},
              {"light", "light"},
              {"sepia", "sepia"},
              {"dark", "dark"},
              {"exit", "exit"}}},
            {"browser_set_context_menu",
             "text",
             {{"openLinkInNewTab", "open"},
              {"openImageInNewTab", "image"},
              {"search", "search"},
              {"goTo", "go"},
              {"fill", "fill"},
              {"fillMore", "more"},
              {"searchTemplate", "https://search.test/?q=%s"}}},
        };
    }

    Json record_of(std::string_view command) const {
        const auto all = records();
        return std::ranges::find(all, command, &Record::command)->value;
    }

    /// What a page would pass under the key to the command.
    Json plausible(std::string_view command, std::string_view key) const {
        if (command.starts_with("browser_")) {
            if (auto value = plausible_browser_key(command, key, browser)) return *value;
        }
        return plausible_key(key, home);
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
            if (!takes_a_path(command, key)) return;
            for (const auto& [what, path] : hostile_paths(home)) made.push_back(with(what, path_value(key, path)));
        };
        for (const auto& command : swept_commands()) {
            std::vector<const Record*> own;
            for (const auto& record : known) {
                if (record.command == command.name) own.push_back(&record);
            }
            Json plausible_args = Json::object();
            for (const auto& key : command.keys) plausible_args[key.name] = plausible(command.name, key.name);
            if (!own.empty()) plausible_args[own.front()->key] = own.front()->value;
            made.push_back({command.name, "plausible keys", plausible_args});
            for (const auto& key : command.keys) {
                vary(command.name, key.name, [&](Json value) {
                    auto args = plausible_args;
                    args[key.name] = std::move(value);
                    return args;
                });
            }
            for (const auto* record : own) {
                auto base = plausible_args;
                base[record->key] = record->value;
                const auto within =
                    record->as.empty() ? record->key + "." : fmt::format("{} ({}).", record->key, record->as);
                for (const auto& [inner, _] : record->value.items()) {
                    vary(
                        command.name, inner,
                        [&](Json value) {
                            auto args = base;
                            args[record->key][inner] = std::move(value);
                            return args;
                        },
                        within);
                }
            }
        }
        return made;
    }

    /// Every call is answered, none with the secret, and the program goes on answering.
    void expect_sound_answers(std::vector<Call> made) const {
        std::vector<std::string> failures;
        std::mutex mutex;
        std::atomic<int> next_id = 1'000'000;
        std::array<std::vector<Call>, 4> rounds;
        for (auto& call : made) rounds.at(round_of(call.command)).push_back(std::move(call));
        for (auto& round : rounds) {
            TaskPool pool("hostile", 16);
            for (auto& call : round) {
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
        EXPECT_FALSE(path_exists(fs::current_path() / control_characters));
        EXPECT_EQ(home.read("elsewhere/file.txt"), "elsewhere");
        EXPECT_EQ(home.read("elsewhere/folder/inner.txt"), "inner");
        // A locked folder's volume is made beside the folder that a link names, which is sound; nothing goes in it.
        EXPECT_EQ(names_in(elsewhere() / "folder"), std::vector<std::string>{"inner.txt"});
        // The default browser was registered in the test's home, never in the machine's.
        EXPECT_TRUE(path_exists(home / ".config/mimeapps.list"));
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
        {"control characters", control_characters},
    }));
}

}  // namespace
}  // namespace tavik::test
