#include "base/encoding.h"
#include "base/masking.h"
#include "base/text.h"
#include "e2e/left_vault.h"
#include "proof/swept_program.h"
#include "support/eventually.h"

namespace tavik::test {
namespace {

using testing::IsEmpty;

constexpr std::string_view cut_mark = "…";

/// Tools that take a credential and yet reach neither a service nor a program in the sweep. Their answers are
/// searched all the same; a new tool that reaches nothing must be added here, with the reason.
const std::map<std::string_view, std::string_view> reaching_nothing = {
    {"codesign_import_from_dir", "imports files of a folder into the vault"},
    {"codesign_materialize_local", "writes the credential into local files"},
    {"cos_usage_stats", "refuses any endpoint but the provider's own"},
    {"crates_publish", "needs a Rust toolchain and a crate"},
    {"credential_compare_file", "compares with a local file"},
    {"credential_import_from_file", "reads a local file into the vault"},
    {"credential_usage_stats", "reads the audit rows"},
    {"credential_write_file", "writes the credential into a local file"},
    {"git_clone", "takes only https addresses, which the echo cannot serve"},
    {"maven_import_from_settings", "reads a local settings.xml"},
    {"maven_settings_materialize", "writes a local settings.xml"},
    {"list_mail", "reads the local mail cache"},
    {"mqtt_device_status", "reads the local MQTT cache"},
    {"mqtt_history", "reads the local MQTT cache"},
    {"mqtt_latest_list", "reads the local MQTT cache"},
    {"password_copy_to_clipboard", "puts the password on the clipboard"},
    {"policy_check_credential", "reads the audit rows"},
    {"r2_presign_get", "signs a link locally"},
    {"r2_presign_put", "signs a link locally"},
    {"search_mail", "reads the local mail cache"},
    {"totp_generate", "computes a code locally"},
    {"workspace_register", "registers a local folder"},
};

/// The texts that must never come out.
struct Forbidden {
    /// Every masked form of the mark, and every header value that carried it to the service, however the tool
    /// encoded it there. Not even their first bytes may come out.
    std::vector<std::string> mark;
    /// Every masked form of each whole credential value.
    std::vector<std::string> values;
};

void add_forms(std::vector<std::string>& texts, std::string_view secret) {
    const auto forms = secret_redaction_variants(secret);
    texts.insert(texts.end(), forms.begin(), forms.end());
}

void drop_short_and_repeated(std::vector<std::string>& texts) {
    std::erase_if(texts, [](const std::string& text) { return text.size() < min_masked_secret_bytes; });
    std::ranges::sort(texts);
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

Forbidden forbidden_texts(const SweptProgram& program) {
    const auto& service = program.service;
    Forbidden forbidden;
    auto& texts = forbidden.mark;
    add_forms(texts, marked_secret);
    add_forms(texts, base64_encode(marked_user + ":" + marked_secret));
    for (const auto& kind : SweptProgram::stored_kinds()) add_forms(forbidden.values, program.credential_value(kind));
    for (const bool fresh : {true, false}) add_forms(forbidden.values, SweptProgram::oauth_value(fresh));
    // What mail clients send in base64: AUTH PLAIN, AUTH LOGIN and XOAUTH2.
    for (const auto& [email, id] : program.mail_accounts()) {
        add_forms(texts, base64_encode(fmt::format("{}{}{}{}", '\0', email, '\0', marked_secret)));
        add_forms(texts, base64_encode(fmt::format("user={}\x01"
                                                   "auth=Bearer {}\x01\x01",
                                                   email, marked_secret)));
    }
    add_forms(texts, base64_encode(marked_secret));

    // "Basic …", "Bearer …" and the like: the scheme, and what it carries.
    const auto credentials_of = [](std::string_view value) {
        const auto space = value.find(' ');
        const auto scheme = value.substr(0, space == std::string_view::npos ? 0 : space);
        const bool schemed = !scheme.empty() && std::ranges::all_of(scheme, is_ascii_alpha);
        return schemed ? value.substr(space + 1) : value;
    };
    const auto carries_mark = [](std::string_view value) {
        if (value.find(marked_secret) != std::string_view::npos) return true;
        const auto decoded = base64_decode(value);
        return decoded && decoded->find(marked_secret) != std::string::npos;
    };
    for (const auto& request : service.requests()) {
        for (const auto& [name, value] : request.headers) {
            const auto credentials = std::string(credentials_of(value));
            if (!carries_mark(credentials)) continue;
            texts.push_back(value);
            texts.push_back(credentials);
        }
    }
    drop_short_and_repeated(forbidden.mark);
    drop_short_and_repeated(forbidden.values);
    return forbidden;
}

/// Undoes one round of JSON string escaping and of percent encoding, as a reader of the text could.
std::string unescaped(std::string_view text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool escape = text[i] == '\\' && i + 1 < text.size() && contains("\"\\/", text[i + 1]);
        plain += text[escape ? ++i : i];
    }
    return percent_decode(plain);
}

std::string excerpt(std::string_view text, size_t at, size_t size) {
    const auto from = at < 60 ? 0 : at - 60;
    return to_utf8_lossy(text.substr(from, size + 120));
}

/// Each forbidden text found, whole or cut short, with what surrounds it.
std::vector<std::string> leaks_in(std::string_view text, const Forbidden& forbidden) {
    std::vector<std::string> found;
    const auto search = [&](std::string_view searched) {
        for (const auto* forms : {&forbidden.mark, &forbidden.values}) {
            for (const auto& form : *forms) {
                if (const auto at = searched.find(form); at != std::string_view::npos) {
                    found.push_back(fmt::format("{} in …{}…", form, excerpt(searched, at, form.size())));
                }
            }
        }
        // An answer cut short must not end in the first bytes of the secret.
        for (auto cut = searched.find(cut_mark); cut != std::string_view::npos;
             cut = searched.find(cut_mark, cut + 1)) {
            for (const auto& form : forbidden.mark) {
                for (size_t size = form.size() - 1; size >= min_masked_secret_bytes; --size) {
                    if (size > cut || searched.substr(cut - size, size) != std::string_view(form).substr(0, size))
                        continue;
                    found.push_back(fmt::format("the start of {} in …{}…", form, excerpt(searched, cut - size, size)));
                    break;
                }
            }
        }
    };
    // A secret escaped twice over, in a quoted echo of a JSON body, is no less readable.
    auto plain = std::string(text);
    for (int round = 0; round < 3; ++round) {
        search(plain);
        plain = unescaped(plain);
    }
    std::ranges::sort(found);
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

std::string log_files(const TempHome& home) {
    std::string logs;
    const auto folder = home.folders().app_logs();
    if (!is_folder(folder)) return logs;
    for (const auto& file : must(list_folder(folder))) logs += must(read_file(file));
    return logs;
}

/// Every file below the home that the program wrote, but for what the sweep gave it and the files that tools wrote
/// where a call told them to, which hold credentials when asked to.
std::string written_files(const TempHome& home) {
    const std::set<fs::path> given = {home / "probe", home / "work", home / "recorders", home / "children.txt",
                                      home / "test-keyring.json"};
    std::string contents;
    for (auto entry = fs::recursive_directory_iterator(home.path()); entry != fs::recursive_directory_iterator();
         ++entry) {
        if (given.contains(entry->path())) {
            entry.disable_recursion_pending();
        } else if (entry->is_regular_file() && !entry->is_symlink()) {
            contents += fmt::format("{}:\n{}\n", entry->path().native(), must(read_file(entry->path())));
        }
    }
    return contents;
}

/// The rows of the mail and MQTT caches but the messages' own words, which are what the servers sent. The program
/// must have ended.
std::string cached_rows(const TempHome& home) {
    const LeftVault left(home);
    std::string rows;
    const auto tables = must(left.vault->db.query<std::string>(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND (name LIKE 'mail%' OR name LIKE 'mqtt%')"));
    for (const auto& table : tables) {
        const auto columns = must(left.vault->db.query<std::string>(fmt::format(
            "SELECT name FROM pragma_table_info('{}') WHERE name NOT IN ('payload', 'payload_preview')", table)));
        for (const auto& column : columns) {
            const auto values = must(left.vault->db.query<std::optional<std::string>>(
                fmt::format("SELECT CAST(\"{}\" AS TEXT) FROM \"{}\"", column, table)));
            for (const auto& value : values) rows += fmt::format("{}.{}: {}\n", table, column, value.value_or(""));
        }
    }
    return rows;
}

/// MQTT messages as the pages see them, with the words that the broker published left out: those are kept and shown
/// to the user as they came.
void drop_message_payloads(Json& value) {
    if (value.is_object() && value.contains("topic")) value.erase("payload");
    if (value.is_structured()) {
        for (auto& child : value) drop_message_payloads(child);
    }
}

std::string transcript_but_payloads(const Driver& driver) {
    std::string text;
    for (const auto& line : driver.transcript()) {
        auto parsed = parse_json(line);
        if (parsed) drop_message_payloads(*parsed);
        text += (parsed ? dump_json(*parsed) : line) + "\n";
    }
    return text;
}

constexpr std::array all_arguments{SweptProgram::Arguments::Required, SweptProgram::Arguments::All,
                                   SweptProgram::Arguments::AllButLists};

bool takes_a_mail_account(const SweptTool& tool) {
    return member(member(tool.input_schema, "properties"), "account_email").is_object();
}

class SecretLeaks : public testing::Test, protected SweptProgram {
protected:
    SecretLeaks() {
        store_marked_credentials();
        add_mail_accounts();
    }

    /// Each tool, with each credential or mail account that it may take.
    std::vector<std::vector<ToolCall>> calls_by_tool() const {
        std::vector<std::vector<ToolCall>> calls;
        const auto accounts = mail_accounts();
        for (const auto& tool : tools()) {
            auto& of_tool = calls.emplace_back();
            if (takes_a_mail_account(tool)) {
                for (const auto& [email, id] : accounts) {
                    for (const auto which : all_arguments) {
                        auto args = plausible_arguments(tool, std::nullopt, which);
                        args["account_email"] = email;
                        of_tool.push_back({tool.name, email, std::move(args)});
                    }
                }
            } else if (tool.credential_arguments().empty()) {
                for (const auto which : {Arguments::Required, Arguments::AllButLists})
                    of_tool.push_back({tool.name, "no credential", plausible_arguments(tool, std::nullopt, which)});
            } else {
                for (const auto& kind : tool.credential_kind ? std::vector{*tool.credential_kind} : stored_kinds()) {
                    for (const auto which : all_arguments)
                        of_tool.push_back({tool.name, kind, plausible_arguments(tool, kind, which)});
                }
            }
        }
        return calls;
    }

    /// One call after the other, so that each request is known to come from its tool.
    Sweep sweep_in_turn() const {
        Sweep sweep;
        const auto tools_by_name = tools();
        for (const auto& calls : calls_by_tool()) {
            const auto before = reached();
            for (const auto& call : calls) make(call, sweep);
            const auto& tool = *std::ranges::find(tools_by_name, calls.front().tool, &SweptTool::name);
            const bool should_reach = takes_a_mail_account(tool) || !tool.credential_arguments().empty();
            if (should_reach && reached() == before) sweep.reaching_nothing.insert(tool.name);
        }
        return sweep;
    }

    Sweep sweep_at_once() const {
        std::vector<ToolCall> calls;
        for (auto& of_tool : calls_by_tool()) std::ranges::move(of_tool, std::back_inserter(calls));
        return make_at_once(std::move(calls));
    }

    /// Ends the program, whose caches are read then.
    void expect_no_leak(const Sweep& sweep) {
        EXPECT_THAT(sweep.failures, IsEmpty());
        const auto forbidden = forbidden_texts(*this);
        for (const auto& [tool, text] : sweep.answers) EXPECT_THAT(leaks_in(text, forbidden), IsEmpty()) << tool;

        EXPECT_THAT(leaks_in(audit_rows(), forbidden), IsEmpty()) << "audit rows";
        EXPECT_THAT(leaks_in(transcript_but_payloads(*driver), forbidden), IsEmpty()) << "events and logs";
        EXPECT_THAT(leaks_in(log_files(home), forbidden), IsEmpty()) << "log files";
        EXPECT_THAT(leaks_in(children(), forbidden), IsEmpty()) << "children's arguments";
        EXPECT_THAT(leaks_in(seen_command_lines(), forbidden), IsEmpty()) << "children's command lines";
        driver->quit();
        EXPECT_THAT(leaks_in(written_files(home), forbidden), IsEmpty()) << "files";
        EXPECT_THAT(leaks_in(cached_rows(home), forbidden), IsEmpty()) << "mail and MQTT caches";
    }

    /// All of them, a page at a time.
    std::string audit_rows() const {
        constexpr int page = 1000;
        std::string rows;
        for (int offset = 0;; offset += page) {
            const auto some =
                driver->call("vault_list_audit_logs", {{"filter", {{"limit", page}, {"offset", offset}}}});
            rows += dump_json(some);
            if (some.size() < page) break;
        }
        EXPECT_GT(rows.size(), 1000u);
        return rows;
    }

    /// Without this the sweep would prove nothing. Tools reach no IMAP server: they read the mail cache.
    void expect_the_mark_went_out(std::initializer_list<std::string_view> echoing = {"smtp", "mqtt"}) const {
        const auto received = service.requests();
        EXPECT_TRUE(std::ranges::any_of(received, [](const ReceivedRequest& request) {
            return std::ranges::any_of(request.headers, [](const auto& header) {
                return header.second.find(marked_secret) != std::string::npos;
            });
        }));
        const auto connections = echoes.connections();
        for (const auto service : echoing) EXPECT_TRUE(connections.contains(std::string(service))) << service;
    }

    /// What nobody may reach while the kill switch is on, or when the user has said no.
    void expect_nothing_reached() const {
        EXPECT_THAT(service.request_lines(), IsEmpty());
        EXPECT_THAT(echoes.connections(), IsEmpty());
    }
};

TEST_F(SecretLeaks, NoToolLetsTheSecretOutWhenTheServiceEchoesIt) {
    approve_every_prompt();
    const auto sweep = sweep_in_turn();
    expect_the_mark_went_out();

    std::set<std::string> listed;
    for (const auto& [tool, reason] : reaching_nothing) listed.emplace(tool);
    EXPECT_EQ(sweep.reaching_nothing, listed);
    // The watch over the program's children saw them run.
    EXPECT_THAT(seen_command_lines(), testing::HasSubstr("git"));
    expect_no_leak(sweep);
}

// Some tools retry a failing service for a while: this runs with the long tests.
TEST_F(SecretLeaks, DISABLED_NoToolLetsTheSecretOutWhenTheServiceRefusesOrBreaksOff) {
    approve_every_prompt();
    Sweep all;
    for (const auto& [status, cut] : {std::pair(401, false), {500, false}, {200, true}}) {
        answer_with(status, cut);
        auto sweep = sweep_at_once();
        for (auto& [tool, text] : sweep.answers) all.answers[tool] += text;
        std::ranges::move(sweep.failures, std::back_inserter(all.failures));
    }
    expect_the_mark_went_out();
    expect_no_leak(all);
}

/// What the pages ask of the mail accounts, the model's service, share packs and the broker, each of which holds
/// or carries the mark.
TEST_F(SecretLeaks, NoCommandLetsTheSecretOutOfTheMailTheModelTheSharePackOrTheBroker) {
    Sweep sweep;
    const auto answer = [&](const std::string& command, Json args) {
        const auto answer = driver->invoke(command, std::move(args));
        sweep.answers[command] += dump_json(answer ? *answer : answer.error()) + "\n";
        return answer ? *answer : Json();
    };
    for (const auto& [email, id] : mail_accounts()) {
        const Json mail = {{"accountId", id}, {"to", {"code@mail.test"}}, {"subject", "probe"}, {"bodyText", "probe"}};
        answer("mail_test_connection", {{"accountId", id}});
        answer("mail_sync_folder", {{"accountId", id}, {"folder", "inbox"}});
        answer("mail_send", {{"input", mail}});
        answer("mail_save_draft", {{"input", mail}});
    }
    answer("mail_test_config", {{"input",
                                 {{"email", "code@mail.test"},
                                  {"authCode", marked_secret},
                                  {"imapHost", "127.0.0.1"},
                                  {"imapPort", echoes.imap_port()}}}});
    answer("mail_list_accounts", {});

    const Json draft = {{"provider", "openai_compatible"},
                        {"baseUrl", service.url("/v1")},
                        {"apiKey", marked_secret},
                        {"model", "probe-model"}};
    answer("llm_test_draft", draft);
    answer("llm_verify_endpoint", draft);
    answer("llm_create_profile", {{"input",
                                   {{"name", "probe"},
                                    {"provider", "openai_compatible"},
                                    {"base_url", service.url("/v1")},
                                    {"model", "probe-model"},
                                    {"api_key", marked_secret}}},
                                  {"setActive", true}});
    // Accepted, then refused with the request, key and all, in the refusal.
    for (const int status : {200, 401}) {
        answer_with(status);
        answer("llm_test_connection", {});
        answer("llm_chat", {{"req", {{"messages", {{{"role", "user"}, {"content", "probe"}}}}}}});
    }
    answer_with(200);
    answer("llm_list_profiles", {});

    const auto created =
        answer("share_pack_create", {{"items", {{{"kind", "path"}, {"value", home / "probe/file.txt"}}}},
                                     {"password", marked_secret},
                                     {"dest", (home / "packs/probe.tvks").native()},
                                     {"recipientIds", Json::array()}});
    const auto pack = string_at(created, "packPath").value_or("");
    answer("share_pack_inspect", {{"path", pack}});
    answer("share_pack_extract", {{"path", pack}, {"password", marked_secret + "?"}, {"destDir", home / "wrong"}});
    answer("share_pack_extract", {{"path", pack}, {"password", marked_secret}, {"destDir", home / "opened"}});
    answer("share_pack_list", {});

    std::string broker;
    for (const auto& credential : driver->call("vault_list_credentials")) {
        if (string_at(credential, "name") == "mqtt_broker") broker = *string_at(credential, "id");
    }
    answer("mqtt_create_subscription",
           {{"input", {{"credential_id", broker}, {"topic_filter", "probe/#"}, {"keep_history", true}}}});
    EXPECT_TRUE(eventually([&] { return !driver->call("mqtt_list_latest", {{"credentialId", broker}}).empty(); }));
    answer("mqtt_broker_status", {});
    answer("mqtt_runtime_stats", {});
    // The agent's view of the cache that the broker filled with the mark.
    for (auto [tool, args] : std::vector<std::pair<std::string, Json>>{
             {"mqtt_latest_list", {{"stale_minutes", 0}}},
             {"mqtt_history", {{"topic_filter", "probe/#"}}},
             {"mqtt_device_status", {{"topic", "probe/echo"}}},
             {"mqtt_subscribe_once", {{"topic_filter", "probe/#"}, {"max_wait_secs", 2}, {"max_messages", 1}}}}) {
        args["credential_name"] = "mqtt_broker";
        make({tool, "the broker's echo", std::move(args)}, sweep);
    }

    expect_the_mark_went_out({"imap", "smtp", "mqtt"});
    expect_no_leak(sweep);
}

TEST_F(SecretLeaks, TheKillSwitchStopsEveryTool) {
    driver->call("vault_ai_set_disabled", {{"disabled", true}});
    for (const auto& tool : tools()) {
        const auto answer = client->call_tool(tool.name, plausible_arguments(tool, tool.credential_kind));
        EXPECT_TRUE(answer.is_error) << tool.name;
        EXPECT_THAT(answer.text, testing::HasSubstr("AI 总开关已关闭")) << tool.name;
    }
    expect_nothing_reached();
    EXPECT_EQ(children(), "");
}

TEST_F(SecretLeaks, NoAskingToolRunsWhenTheUserDenies) {
    // Without a saved recovery key, encrypting a file in place is refused before anyone is asked.
    driver->call("file_lock_setup_recovery");
    driver->call("file_lock_confirm_recovery");
    size_t asked = 0;
    for (const auto& tool : tools()) {
        if (tool.tier != "ask") continue;
        ++asked;
        // Arguments with which the call could run: one that can't is refused before anyone is asked.
        const auto call = client->begin_call(
            tool.name, plausible_arguments(tool, tool.credential_kind.value_or("http_api"), Arguments::AllButLists));
        constexpr std::string_view prefix = "approval-";
        const auto window = driver->await_opened(prefix);
        driver->call("vault_approval_resolve", {{"requestId", window.substr(prefix.size())}, {"decision", "deny"}},
                     window);
        EXPECT_TRUE(call.answer().is_error) << tool.name;
    }
    EXPECT_GT(asked, 0u);
    expect_nothing_reached();
    // A push reads where it would go before the prompt, which shows it; nothing else may run.
    const auto children_run = children();
    auto run = split(children_run, "\n");
    std::erase_if(run, [](std::string_view line) { return line.empty() || contains(line, " remote get-url "); });
    EXPECT_THAT(run, IsEmpty());
}

}  // namespace
}  // namespace tavik::test
