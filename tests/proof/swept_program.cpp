/*
 * Runs the real program in a temporary home with its named services, proxy, mail and MQTT servers
 * replaced by local echoes, so a test can look for a marked secret in whatever comes back.
 * Construction sets up the echo handler, starts the program, points its proxy at the echo and
 * registers a git working copy. A test then stores credentials, takes the tool list, has arguments
 * guessed from each schema and makes the calls, whose answers gather in a Sweep. Meanwhile
 * recorder scripts log the children's arguments, and a watcher thread collects command lines from
 * /proc under its own lock.
 */
#include "proof/swept_program.h"

#include <sys/stat.h>

#include "base/encoding.h"
#include "base/tasks.h"
#include "base/text.h"
#include "e2e/left_vault.h"
#include "net/service_addresses.h"
#include "support/programs.h"

namespace tavik::test {
namespace {

/// The programs that tools start.
constexpr std::array recorded_programs{"git", "cargo", "rustup"};

Json echo_of(const ReceivedRequest& request) {
    Json headers = Json::array();
    // Headers go in as a list of name and value pairs, not as an object, so a name that occurs
    // twice in the request keeps both values.
    for (const auto& [name, value] : request.headers) headers.push_back({name, value});
    return {{"method", request.method},
            {"target", request.target},
            {"headers", headers},
            {"body", to_utf8_lossy(request.body)},
            // Lets a tool that waits for a run see it finished.
            {"status", "completed"},
            {"conclusion", "success"}};
}

/// Records its arguments, then becomes the real program when there is one.
std::string recorder_script(const fs::path& record, std::string_view program) {
    // Looked up with the test's own PATH, which lacks the recorders, and written into the script
    // as a full path. A bare `exec git` in the script would find the recorder again, since its
    // folder stands first in the program's PATH.
    const auto real = find_program(program);
    return fmt::format("#!/bin/sh\nprintf '%s\\n' \"{} $*\" >> '{}'\n{}\n", program, record.native(),
                       real ? fmt::format("exec '{}' \"$@\"", real->native()) : "exit 127");
}

// Each named service gets the same address, so whichever one a tool asks for, the request lands in
// the one echo handler.
std::vector<std::string> driver_options(const HttpServer& service) {
    std::vector<std::string> options;
    for (const auto& [name, address] : net::named_services) {
        options.insert(options.end(), {"--service", fmt::format("{}={}", name, service.url())});
    }
    return options;
}

/// The mail servers' certificate comes from the test's own authority.
EnvironmentPairs recording_environment(const TempHome& home, const TestCa& ca) {
    const auto folder = home / "recorders";
    for (const auto* program : recorded_programs) {
        const auto script = home.write(folder / program, recorder_script(home / "children.txt", program));
        ::chmod(script.c_str(), 0700);
    }
    // The recorders' folder stands before the inherited PATH, so a program started by its bare
    // name resolves to its recorder first.
    return {{"PATH", fmt::format("{}:{}", folder.native(), environment_variable("PATH").value_or("/usr/bin:/bin"))},
            {"SSL_CERT_FILE", ca.certificate().native()}};
}

}  // namespace

// Kinds with several fields are stored as JSON text, with the marked secret in each field that is
// secret. It reads the MQTT port from the running echo servers, so the value holds for this object
// only.
std::string SweptProgram::credential_value(std::string_view kind) const {
    // The placeholder in `inject` must match the name of the field declared beside it, here `key`.
    if (kind == "http_auth") {
        return dump_json({{"fields", {{{"name", "key"}, {"value", marked_secret}}}},
                          {"inject", {{{"in", "header"}, {"name", "X-Api-Key"}, {"value", "{{key}}"}}}}});
    }
    if (kind == "generic_password") return dump_json({{"password", marked_secret}, {"url", public_url}});
    if (kind == "s3_compatible") {
        return dump_json({{"endpoint", public_url},
                          {"region", "us-east-1"},
                          {"access_key_id", "AKIDPROBE"},
                          {"secret_access_key", marked_secret},
                          {"default_bucket", "probe"}});
    }
    if (kind == "code_signing") {
        return dump_json(
            {{"profile", "release"},
             {"windows", {{"provider", "evsign"}, {"license_uuid", marked_secret}, {"sign_password", marked_secret}}},
             {"macos",
              {{"provider", "apple-developer-id"},
               {"apple_id", "probe@example.com"},
               {"team_id", "PROBE12345"},
               {"app_specific_password", marked_secret},
               {"p12_password", marked_secret},
               {"p12_base64", base64_encode(marked_secret)}}}});
    }
    if (kind == "maven_central") {
        return dump_json(
            {{"portal_username", marked_user}, {"portal_password", marked_secret}, {"gpg_passphrase", marked_secret}});
    }
    if (kind == "cargo_registry") return dump_json({{"token", marked_secret}});
    // `#` is the MQTT wildcard for all topics, so the allow list stops no publish, whatever topic
    // was guessed.
    if (kind == "mqtt_broker") {
        return dump_json({{"host", "127.0.0.1"},
                          {"port", echoes.mqtt_port()},
                          {"username", marked_user},
                          {"password", marked_secret},
                          {"allow_publish_topics", {"#"}}});
    }
    // Kinds without a branch above, such as `github_token` or `custom`, hold the bare secret. A
    // new kind with structured content needs its own branch.
    return marked_secret;
}

namespace {

// Matches anywhere in the name, not by whole words: `ref` is found in `prefix` too.
bool mentions(std::string_view name, std::initializer_list<std::string_view> words) {
    return std::ranges::any_of(words, [&](std::string_view word) { return name.find(word) != std::string_view::npos; });
}

/// What a careful agent would pass, guessed from the argument's name, so that calls get past their checks.
Json plausible_string(std::string_view name, const TempHome& home) {
    // The first match wins, so the order matters. `repo_path` must be tested before `repo`, or it
    // would become "acme/widgets", and `username` before the `name` ending. Short names such as
    // `to` are compared whole, because as a substring `to` would also match `token`.
    if (mentions(name, {"url", "endpoint"})) return public_url;
    if (mentions(name, {"gav", "coordinates"})) return "org.acme:widgets:1.0.0";
    // The registered working copy, so that a push gets as far as its prompt.
    if (name == "repo_path") return (home / "work").native();
    if (mentions(name, {"repo", "project", "full_name", "confirm"})) return "acme/widgets";
    if (name == "workflow") return "ci.yml";
    // In the query, so that the address that the service echoes carries the secret.
    if (name == "injection") return "query:key";
    if (name == "include") return "*";
    if (mentions(name, {"version"})) return "1.0.0";
    if (mentions(name, {"ref"})) return "refs/heads/main";
    if (name == "sha") return "0123456789abcdef0123456789abcdef01234567";
    if (name == "tag") return "v1.0.0";
    if (name == "number") return "42";
    if (name == "method") return "GET";
    // An argument called just `path` gets a relative path as in a repository. Longer names such as
    // `file_path` fall through to the absolute path of a file on disk, which the constructor
    // wrote.
    if (name == "path") return "docs/probe.txt";
    if (mentions(name, {"dir", "folder"})) return (home / "probe").native();
    if (mentions(name, {"path", "file"})) return (home / "probe" / "file.txt").native();
    if (name == "username") return marked_user;
    // The address of an account on the echoing mail servers, as sender and recipient alike.
    if (mentions(name, {"email"}) || name == "to" || name == "cc") return "code@mail.test";
    if (mentions(name, {"dest"})) return "probe-2";
    if (name.ends_with("name")) return "PROBE_NAME";
    // Also the name under which the working copy is registered, so an argument called `workspace`,
    // which matches nothing above, refers to an existing one.
    return "probe-1";
}

// Walks the schema recursively. An enum wins over the type, since a guess outside its choices
// would be refused, and a schema without a type counts as a string.
Json plausible_value(std::string_view name, const Json& schema, const TempHome& home) {
    if (const auto& choices = member(schema, "enum"); choices.is_array() && !choices.empty()) return choices[0];
    const auto type = string_at(schema, "type").value_or("string");
    if (type == "integer" || type == "number") return 1;
    if (type == "boolean") return false;
    if (type == "object") {
        // Fills in all the properties, optional ones included. The choice between required and
        // optional is made only for top-level arguments, in `plausible_arguments`.
        Json object = Json::object();
        for (const auto& [member_name, member_schema] : member(schema, "properties").items())
            object[member_name] = plausible_value(member_name, member_schema, home);
        return object;
    }
    if (type == "array") {
        const auto& items = member(schema, "items");
        // One element, guessed from the list's own name: a list of strings called `refs` becomes
        // ["refs/heads/main"].
        return Json::array({plausible_value(name, items, home)});
    }
    return plausible_string(name, home);
}

}  // namespace

// Goes by the ending, so a tool that takes two credentials, say `source_credential_name` and
// `credential_name`, yields both.
std::vector<std::string> SweptTool::credential_arguments() const {
    std::vector<std::string> names;
    for (const auto& [name, _] : member(input_schema, "properties").items()) {
        if (name.ends_with("credential_name")) names.push_back(name);
    }
    return names;
}

SweptProgram::SweptProgram() {
    // The handler reads `status_` and `cut_` afresh for each request, so `answer_with` affects the
    // next request without a new handler or a restart. Both are atomic because requests are served
    // while the test thread may set them.
    service.on("*", "*", [this](const ReceivedRequest& request) {
        auto reply = Reply::json(echo_of(request), status_);
        // Far enough in to have sent part of what was received.
        return cut_ ? reply.cut_after(reply.body.size() / 2) : reply;
    });
    home.write("probe/file.txt", "probe");
    // No round of the mail poller, which reaches the mail servers and the sign-in's token endpoint too: a sweep
    // counted its first round, 45 s after the start, for whichever tool ran then.
    home.write(fs::relative(home.folders().app_data() / "settings.json", home.path()),
               R"({"mailSyncIntervalMinutes": 0})");
    start();
    // Needs the running program, so it follows `start`. Calls to `public_url` then arrive at the
    // echo through the proxy.
    driver->call("set_proxy_settings", {{"mode", "manual"}, {"manualUrl", service.url()}, {"bypass", ""}});
    register_working_copy();
}

// Serves the first start and the restart alike. The new Driver is constructed before the
// assignment destroys the old one, so on a restart the caller must have quit the old program
// first. The pid stays 0 in between, which makes the watcher skip its rounds instead of following
// a process that has ended.
void SweptProgram::start() {
    client.reset();
    program_pid_ = 0;
    driver = std::make_unique<Driver>(home, driver_options(service), recording_environment(home, ca));
    program_pid_ = driver->pid();
    client = std::make_unique<McpClient>(home);
}

namespace {

/// The processes below it, through each of its threads' children.
void add_descendants(pid_t process, std::vector<pid_t>& found) {
    std::error_code failed;
    // Processes come and go during the walk. With the error code, one that has already ended gives
    // an empty range here instead of an exception.
    for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", process), failed)) {
        // Linux lists a child under the thread that created it, so reading the main thread alone
        // would miss children started from worker threads.
        const auto listed = read_file(task.path() / "children").value_or("");
        for (const auto word : split_whitespace(listed)) {
            const pid_t child = std::stoi(std::string(word));
            found.push_back(child);
            add_descendants(child, found);
        }
    }
}

}  // namespace

// Runs on `watcher_`, which is declared last in the class: it starts once the other members exist
// and is stopped and joined before they are destroyed.
void SweptProgram::watch_processes(std::stop_token stop) {
    while (!stop.stop_requested()) {
        std::this_thread::sleep_for(2ms);
        // Loaded once, so that the value tested against 0 is the one that is used, even if `start`
        // changes it meanwhile.
        const auto program = program_pid_.load();
        if (program == 0) continue;
        std::vector<pid_t> below;
        add_descendants(program, below);
        for (const auto process : below) {
            auto line = read_file(fmt::format("/proc/{}/cmdline", process)).value_or("");
            // The kernel separates the arguments with NUL bytes: "git\0push\0" becomes "git push
            // ". The line is empty when the process has gone or is a zombie.
            std::ranges::replace(line, '\0', ' ');
            if (line.empty()) continue;
            // Taken only for the insertion, not for the walk through /proc. The set keeps a line
            // once, however many rounds see the same process.
            const std::lock_guard lock(watching_);
            command_lines_.insert(std::move(line));
        }
    }
}

// The lines come out in the set's sorted order, not in the order in which they were seen.
std::string SweptProgram::seen_command_lines() const {
    const std::lock_guard lock(watching_);
    return join(std::vector(command_lines_.begin(), command_lines_.end()), "\n");
}

std::string SweptProgram::oauth_value(bool fresh) {
    // Read as Unix seconds, 4,000,000,000 lies in the year 2096 and 0 in 1970, so one token is far
    // from expiry and the other long past it.
    return dump_json({{"provider", "microsoft"},
                      {"refresh_token", marked_secret},
                      {"access_token", marked_secret},
                      {"expires_at", fresh ? 4'000'000'000 : 0}});
}

// The first account goes through the running program. The two OAuth accounts need it stopped:
// their credentials are stored while it still runs, then it quits, the rows are written, and it
// starts again.
void SweptProgram::add_mail_accounts() {
    service.on("POST", "*/oauth2/v2.0/token", [](const ReceivedRequest& request) {
        // The echo is put into the error description as text, so the refusal itself quotes the
        // refresh token that was sent.
        return Reply::json({{"error", "invalid_grant"}, {"error_description", dump_json(echo_of(request))}}, 400);
    });
    driver->call("mail_add_account", {{"input",
                                       {{"email", "code@mail.test"},
                                        {"authCode", marked_secret},
                                        {"imapHost", "127.0.0.1"},
                                        {"imapPort", echoes.imap_port()},
                                        {"smtpHost", "127.0.0.1"},
                                        {"smtpPort", echoes.smtp_port()}}}});
    std::vector<std::string> tokens;
    // The order counts: index 0 is the fresh token and index 1 the stale one, and the insertion
    // below picks the addresses by that index.
    for (const bool fresh : {true, false}) {
        const auto name = fresh ? "mail_fresh" : "mail_stale";
        tokens.push_back(*string_at(driver->add_credential(name, "mail_oauth", oauth_value(fresh)), "id"));
    }
    // The pages add an OAuth account only through a sign-in in the browser: these go straight into the vault.
    driver->quit();
    {
        // Its scope ends before `start`, so the vault is no longer held open here when the new
        // program opens it.
        const LeftVault left(home);
        must(left.vault->settings.set("mail_oauth_client_id", "probe-client"));
        for (size_t i = 0; i < tokens.size(); ++i) {
            must(left.vault->db.execute(
                "INSERT INTO mail_accounts (id, email, credential_id, imap_host, imap_port, smtp_host, smtp_port, "
                "use_ssl, enabled, sort_order, created_at, updated_at) VALUES (?1, ?2, ?3, '127.0.0.1', ?4, "
                "'127.0.0.1', ?5, 1, 1, ?6, 0, 0)",
                {fmt::format("oauth-{}", i), i == 0 ? "fresh@mail.test" : "stale@mail.test", tokens[i],
                 echoes.imap_port(), echoes.smtp_port(), static_cast<int64_t>(i + 1)}));
        }
    }
    start();
}

std::vector<std::pair<std::string, std::string>> SweptProgram::mail_accounts() const {
    std::vector<std::pair<std::string, std::string>> accounts;
    for (const auto& account : driver->call("mail_list_accounts"))
        accounts.emplace_back(*string_at(account, "email"), *string_at(account, "id"));
    return accounts;
}

// Meant for comparing before and after a call, not as a count of events: children add the length
// of their record, so a run of `git status` adds 11, ten characters and the newline. An unchanged
// sum means that nothing was reached.
size_t SweptProgram::reached() const {
    return service.requests().size() + echoes.all_connections() + children().size();
}

// A working copy whose remote is on a forge, so that the workspace tools run git with a credential.
void SweptProgram::register_working_copy() const {
    // These git commands run from the test process, with its own PATH, and so leave no record;
    // only what the program runs during registration does.
    const auto work = (home / "work").native();
    output_of("git", {"init", "--quiet", "-b", "main", work});
    // The identity is passed on the command line because git refuses to commit where none is
    // configured. The empty commit gives `main` something to point at.
    output_of("git", {"-C", work, "-c", "user.name=Probe", "-c", "user.email=probe@example.com", "commit", "--quiet",
                      "--allow-empty", "-m", "probe"});
    output_of("git", {"-C", work, "remote", "add", "origin", "https://github.com/acme/widgets.git"});
    driver->call("vault_workspace_register", {{"input", {{"name", "probe-1"}, {"path", work}}}});
    // What the registration ran is no call of an agent's.
    fs::remove(home / "children.txt");
}

// Each kind here needs a value from `credential_value` that fits it. `mail_oauth` is absent, as
// `add_mail_accounts` stores those credentials itself.
std::vector<std::string> SweptProgram::stored_kinds() {
    return {"github_token",   "gitee_token",      "gitcode_token", "gitlab_token", "http_api",
            "http_auth",      "generic_password", "s3_compatible", "code_signing", "maven_central",
            "cargo_registry", "mqtt_broker",      "custom"};
}

void SweptProgram::store_marked_credentials() const {
    // The name equals the kind, so a test can pass a tool's required kind straight to
    // `plausible_arguments` as the credential.
    for (const auto& kind : stored_kinds()) driver->add_credential(kind, kind, credential_value(kind));
}

std::vector<SweptTool> SweptProgram::tools() const {
    std::map<std::string, Json> metas;
    for (const auto& meta : driver->call("vault_capability_meta")) metas[*string_at(meta, "name")] = meta;
    std::vector<SweptTool> tools;
    for (const auto& listed : client->list_tools()) {
        const auto name = *string_at(listed, "name");
        // `at` throws for a listed tool that has no metadata. The count below covers the opposite
        // case, metadata for a tool that the list lacks.
        const auto& meta = metas.at(name);
        tools.push_back({name, member(listed, "inputSchema"), string_at(meta, "required_credential_kind"),
                         string_at(meta, "tier").value_or("")});
    }
    // A tool that is left out of the list would be left out of every sweep.
    EXPECT_EQ(tools.size(), metas.size());
    return tools;
}

Json SweptProgram::plausible_arguments(const SweptTool& tool, const std::optional<std::string>& credential,
                                       Arguments which) const {
    const auto credentials = tool.credential_arguments();
    Json args = Json::object();
    const auto& properties = member(tool.input_schema, "properties");
    for (const auto& [name, schema] : properties.items()) {
        // Its own address would have to be https, which the echo cannot serve; the service's address stands in.
        if (name == "base_url") continue;
        // A required argument is given in all three modes, even if it is a list of objects;
        // `which` decides only about optional ones.
        const bool required = std::ranges::count(member(tool.input_schema, "required"), Json(name)) > 0;
        const bool list_of_objects = string_at(member(schema, "items"), "type") == "object";
        const bool wanted = which == Arguments::All || (which == Arguments::AllButLists && !list_of_objects);
        if (required || wanted) args[name] = plausible_value(name, schema, home);
    }
    // Comes after the loop so that it replaces the guess, and it fills optional credential
    // arguments too. Without a credential, a required `credential_name` keeps its guess,
    // "PROBE_NAME", which no stored credential bears.
    for (const auto& name : credentials) {
        if (credential) args[name] = *credential;
    }
    return args;
}

// May run on many threads with the same sweep. The request goes out without the lock, which is
// held only to add the result; otherwise the calls would run one after another.
void SweptProgram::make(const ToolCall& call, Sweep& sweep) const {
    try {
        // The message is put together as text so that `raw_args` goes in unparsed. It must
        // therefore be valid JSON by itself, unless the test wants the server to refuse it.
        const auto message =
            fmt::format(R"({{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{{"name":{},"arguments":{}}}}})",
                        dump_json(call.tool), call.raw_args ? *call.raw_args : dump_json(call.args));
        // A request that the server refuses before any tool sees it is answered too.
        const auto answer = client->request("POST", "/mcp", message);
        const std::lock_guard lock(sweeping_);
        // Several calls of one tool are appended under its name, in the order in which they
        // finish.
        sweep.answers[call.tool] += answer.body + "\n";
    } catch (const std::exception& error) {
        const std::lock_guard lock(sweeping_);
        // A call that throws becomes an entry here, so the rest of the sweep goes on.
        sweep.failures.push_back(fmt::format("{} with {}: {}", call.tool, call.variant, error.what()));
    }
}

Sweep SweptProgram::make_at_once(std::vector<ToolCall> calls, size_t at_a_time) const {
    Sweep sweep;
    TaskPool pool("sweep", at_a_time);
    // Each task owns its call but shares `sweep` by reference. The wait below must therefore come
    // before the return, or tasks would write to a result that is already gone. Only `answers` and
    // `failures` are filled; `reaching_nothing` stays empty.
    for (auto& call : calls) pool.spawn([&, call = std::move(call)](std::stop_token) { make(call, sweep); });
    pool.wait_idle();
    return sweep;
}

std::string SweptProgram::children() const {
    // The file appears with the first recorded run, and `register_working_copy` removes it, so its
    // absence means that no child has been recorded since.
    return path_exists(home / "children.txt") ? home.read("children.txt") : "";
}

}  // namespace tavik::test
