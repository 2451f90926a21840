/*
 * Adds the password service to the browser fixture and registers its commands, so tests can call
 * them by name or feed it page messages directly. A login is played as two messages, a submit and
 * then a page without a password field, and the resulting prompts are read back from the recorded
 * events.
 */
#pragma once

#include "browser/passwords/passwords.h"
#include "browser_fixture.h"

namespace tavik::test {

/// A browser with its passwords, on a real vault; capture messages are handed in as the engine would.
class PasswordsTest : public BrowserTest {
public:
    // The body runs after all members are built, so `passwords`, declared last, already exists
    // when its commands are registered.
    PasswordsTest() { browser::register_password_commands(commands.table, passwords); }

    /// One message of a frame's capture world, handled at once.
    void say(TabId tab, Json message, const std::string& frame_url, bool top = true) {
        // Address and frame position go both into the message and beside it, so the page's words
        // and the engine's agree. A test in which they differ has to call `handle_capture_message`
        // itself.
        message["url"] = frame_url;
        message["top"] = top;
        if (!message.contains("doc")) message["doc"] = "doc-1";
        passwords.handle_capture_message({browser::tab_page_label(tab), Secret(dump_json(message)), frame_url, top});
    }
    /// A login submitted and then confirmed by the next document, which has no password field.
    void log_in(TabId tab, const std::string& url, const std::string& username, const std::string& password,
                Json extra = Json::object()) {
        Json submit{{"type", "submit"}, {"username", username}, {"password", password}, {"doc", "doc-1"}};
        // Applied last, so `extra` can replace any key of the submit, even `doc`.
        submit.update(extra);
        say(tab, submit, url);
        say(tab, {{"type", "page"}, {"has_password", false}, {"doc", "doc-2"}}, url);
    }
    std::vector<Json> prompts_sent() {
        std::vector<Json> payloads;
        for (const auto& event : events_named("browser://password-prompt")) payloads.push_back(event.payload);
        return payloads;
    }
    /// A generic password straight into the vault.
    vault::CredentialMeta add_login(const std::string& name, Json value, std::optional<std::string> account = {}) {
        // The value isn't checked here, which lets tests store malformed logins such as a numeric
        // password.
        auto meta = add_credential(name, CredentialKind::GenericPassword, dump_json(value));
        if (account) {
            // The account is set by a second write, and the result of that write is returned so
            // the caller doesn't hold outdated data.
            meta = must(vault->credentials.update(meta.id, {.account = account}));
        }
        return meta;
    }
    TabId live_tab(const std::string& url, const std::string& env = "default") {
        return add_tab({.env = env, .url = url, .page = TabPage::live});
    }

    // All of these services belong to the base fixture. They are built before this member and
    // destroyed after it, so they outlast the object that uses them.
    browser::Passwords passwords{{.registry = browser.registry(),
                                  .tabs = browser.tabs(),
                                  .popups = browser.popups(),
                                  .encryption = vault->encryption,
                                  .rows = vault->rows,
                                  .credentials = vault->credentials,
                                  .audit = vault->audit,
                                  .db = vault->db,
                                  .settings = vault->settings,
                                  .pages = pages,
                                  .windows = windows,
                                  .environments = proxy.environments(),
                                  .app_lock = app_lock,
                                  .events = events,
                                  .pool = pool,
                                  .clock = clock}};
};

}  // namespace tavik::test
