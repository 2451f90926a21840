#include "base/random.h"
#include "browser/passwords/page_scripts.h"
#include "browser/passwords/passwords.h"
#include "net/registrable_site.h"
#include "net/url.h"
#include "vault/credential_kind.h"

namespace tavik::browser {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_capture"};

/// Whole seconds since `at`.
int64_t seconds_since(Duration now, Duration at) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - at).count();
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return std::string(text.substr(first, last - first + 1));
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

/// A field that may be absent, then its default; present with another type, the message is dropped.
std::optional<bool> flag_or(const Json& message, std::string_view key, bool fallback) {
    if (!has_member(message, key)) return fallback;
    return bool_at(message, key);
}

std::optional<std::string> text_or(const Json& message, std::string_view key, std::string fallback) {
    if (!has_member(message, key)) return fallback;
    return string_at(message, key);
}

}  // namespace

std::optional<std::string> login_origin(std::string_view address) {
    auto url = net::Url::parse(address);
    if (!url || !url->is_http() || url->host().empty()) return std::nullopt;
    return url->origin() + "/";
}

Passwords::Passwords(PasswordsNeeds needs) : needs_(needs), bindings_(needs_.db, needs_.environments) {
    needs_.pages.passwords().capture_script = capture_script_text();
    capture_listening_ =
        needs_.pages.passwords().capture_message.connect([this](const platform::CaptureMessage& message) {
            // The handling reads the database: it leaves the thread that delivers the engine's messages at once.
            needs_.pool.spawn([this, message](std::stop_token) { handle_capture_message(message); });
        });
    page_closed_listening_ = needs_.tabs.page_closed.connect([this](TabId tab) { forget_tab_prompts(tab); });
    window_listening_ = needs_.windows.window_event.connect(
        [this](const std::string& label, platform::WindowEvent event) { on_window_event(label, event); });
}

void Passwords::handle_capture_message(const platform::CaptureMessage& sent) {
    if (needs_.app_lock.is_set()) return;
    const auto tab = tab_of_page_label(sent.label);
    if (!tab) return;
    auto message = parse_json(sent.payload.expose());
    if (!message || !message->is_object()) return;
    const auto type = string_at(*message, "type");
    if (!type) return;
    std::string env;
    std::string tab_url;
    {
        auto state = needs_.registry.lock();
        const auto* record = state->find_tab(*tab);
        if (!record) return;
        env = record->env;
        tab_url = record->url;
    }
    // Where the frame stands and whether it is the top one are the engine's word, not the script's.
    const auto& url = sent.frame_url;
    if (*type == "submit") {
        on_submit(*tab, env, tab_url, *message, url);
        // The parsed copy held the password too.
        wipe_text_member(*message, "password");
        return;
    }
    if (*type == "username") return on_username(*tab, *message, url);
    if (*type == "gone") {
        if (auto doc = string_at(*message, "doc")) on_gone(*tab, *doc);
        return;
    }
    if (*type == "page") {
        const auto has_password = bool_at(*message, "has_password");
        const auto doc = string_at(*message, "doc");
        if (has_password && doc && bool_at(*message, "top") && sent.top) on_page(*tab, *doc, *has_password);
        return;
    }
    if (*type == "otp") {
        const auto present = bool_at(*message, "present");
        if (!present || !bool_at(*message, "top") || !string_at(*message, "url") || !sent.top) return;
        needs_.events.emit("browser://otp-field",
                           OtpField{.tab_id = *tab, .present = *present, .site = net::registrable_site(url)});
        return;
    }
    if (*type == "bglink") {
        if (auto href = string_at(*message, "href")) needs_.popups.note_background_link(*tab, *href);
    }
}

void Passwords::on_submit(TabId tab, const std::string& env, const std::string& tab_url, const Json& message,
                          const std::string& url) {
    const auto change = flag_or(message, "change", false);
    const auto signup = flag_or(message, "signup", false);
    const auto username = text_or(message, "username", "");
    const auto& password = member(message, "password");
    const auto doc = string_at(message, "doc");
    if (!change || !signup || !username || !password.is_string() || !doc || !string_at(message, "url")) return;
    Secret secret(password.get_ref<const std::string&>());

    // A login inside a frame of another site than the tab's page never prompts.
    const auto site = net::registrable_site(url);
    const auto tab_site = net::registrable_site(tab_url);
    if (!site || !tab_site || *site != *tab_site) return;
    if (!login_origin(url)) return;
    if (secret.expose().empty() || secret.expose().size() > max_password_bytes) return;
    if (!offer_save_enabled() || never_listed(*site)) return;

    const auto object = needs_.tabs.open(tab);
    if (!object) return;
    const auto now = needs_.clock.uptime();
    object->capture.with([&](CaptureState& state) {
        auto account = *username;
        if (account.empty() && state.username) {
            const auto& first_step = *state.username;
            if (first_step.site == *site && seconds_since(now, first_step.at) < 120) account = first_step.username;
        }
        state.login = PendingLogin{.env = env,
                                   .url = url,
                                   .site = *site,
                                   .doc = *doc,
                                   .username = std::move(account),
                                   .password = std::move(secret),
                                   .at = now,
                                   .change = *change,
                                   .signup = *signup};
    });
}

void Passwords::on_username(TabId tab, const Json& message, const std::string& url) {
    const auto username = string_at(message, "username");
    if (!username || !string_at(message, "url")) return;
    const auto site = net::registrable_site(url);
    if (!site) return;
    const auto object = needs_.tabs.open(tab);
    if (!object) return;
    const auto now = needs_.clock.uptime();
    object->capture.with([&](CaptureState& state) { state.username = PendingUsername{*site, *username, now}; });
}

std::optional<PendingLogin> Passwords::take_pending_login(TabId tab,
                                                          const std::function<bool(const std::string&)>& sign) {
    const auto object = needs_.tabs.find(tab);
    if (!object) return std::nullopt;
    const auto now = needs_.clock.uptime();
    return object->capture.with([&](CaptureState& state) -> std::optional<PendingLogin> {
        if (!state.login) return std::nullopt;
        if (seconds_since(now, state.login->at) >= 20) {
            state.login.reset();
            return std::nullopt;
        }
        if (!sign(state.login->doc)) return std::nullopt;
        return std::exchange(state.login, std::nullopt);
    });
}

void Passwords::on_gone(TabId tab, const std::string& doc) {
    // The password field of the submitting document went away: a page of its own accepted the login.
    auto confirmed = take_pending_login(tab, [&](const std::string& submitted) { return submitted == doc; });
    if (confirmed) decide_password_prompt(tab, std::move(*confirmed));
}

void Passwords::on_page(TabId tab, const std::string& doc, bool has_password) {
    // Another document came: the tab moved on, unless the form is back because the login was refused.
    auto moved_on = take_pending_login(tab, [&](const std::string& submitted) { return submitted != doc; });
    if (moved_on && !has_password) decide_password_prompt(tab, std::move(*moved_on));
}

bool Passwords::offer_save_enabled() {
    return needs_.settings.get_or("browser.offer_save_passwords", "true") != "false";
}

bool Passwords::never_listed(const std::string& site) {
    auto listed = needs_.db.query_one<int64_t>("SELECT 1 FROM browser_password_never WHERE site = ?1", {site});
    return listed && listed->has_value();
}

std::optional<std::string> Passwords::bindable_env(const std::string& env) {
    if (env == default_env || is_temp_env(env)) return std::nullopt;
    if (!needs_.environments.load(env)) return std::nullopt;
    return env;
}

void Passwords::decide_password_prompt(TabId tab, PendingLogin login) {
    struct Candidate {
        std::string id;
        std::string name;
        std::string account;
        Secret password;
    };
    std::vector<Candidate> candidates;
    {
        const auto key = needs_.encryption.vault_key();
        auto rows = needs_.rows.all();
        if (!rows) {
            logger.warn("[browser] 比对已有账号失败，不提示保存: {}", rows.error().message());
            return;
        }
        for (const auto& row : *rows) {
            if (row.kind != vault::CredentialKind::GenericPassword) continue;
            auto opened = key.decrypt_credential_value(row.value);
            if (!opened) continue;
            auto value = parse_json(opened->expose());
            if (!value || !value->is_object()) continue;
            const auto url = string_at(*value, "url");
            if (!url || net::registrable_site(*url) != login.site) continue;
            candidates.push_back(
                {row.id, row.name, row.account.value_or(""), Secret(string_at(*value, "password").value_or(""))});
            // The parsed copy held the password too.
            wipe_text_member(*value, "password");
        }
    }

    const Candidate* target = nullptr;
    const auto username = trimmed(login.username);
    if (!username.empty()) {
        const auto same_account = std::ranges::find_if(
            candidates, [&](const Candidate& c) { return equal_ignoring_ascii_case(trimmed(c.account), username); });
        if (same_account != candidates.end()) {
            if (same_account->password.expose() == login.password.expose()) return;
            target = &*same_account;
        }
    } else {
        if (std::ranges::any_of(candidates,
                                [&](const Candidate& c) { return c.password.expose() == login.password.expose(); }))
            return;
        if (candidates.size() == 1) target = &candidates.front();
        // Several stored logins and a change form: which one changed can't be told.
        if (candidates.size() > 1 && login.change) return;
    }

    const auto origin = login_origin(login.url);
    if (!origin) return;
    const auto account = (target && login.username.empty()) ? target->account : login.username;
    PendingPrompt prompt{.env = login.env,
                         .origin = *origin,
                         .site = login.site,
                         .account = account,
                         .password = std::move(login.password),
                         .target = target ? std::optional(std::pair(target->id, target->name)) : std::nullopt,
                         .created = needs_.clock.uptime(),
                         .tab_id = tab,
                         .signup = login.signup};
    const auto id = new_uuid();
    const auto view = build_password_prompt(id, prompt);

    std::vector<std::string> replaced;
    {
        std::lock_guard lock(capture_mutex_);
        std::erase_if(pending_prompts_, [&](const auto& entry) {
            if (entry.second.tab_id != tab) return false;
            replaced.push_back(entry.first);
            return true;
        });
        pending_prompts_.emplace(id, std::move(prompt));
    }
    emit_cleared(replaced);
    logger.info("[browser] 登录成功，提示{}密码：{}", target ? "更新" : "保存", view.site);
    needs_.events.emit("browser://password-prompt", view);
}

PromptView Passwords::build_password_prompt(const std::string& id, const PendingPrompt& prompt) {
    const auto age = needs_.clock.uptime() - prompt.created;
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(prompt_lifetime - age).count();
    const bool save = !prompt.target;
    return {.id = id,
            .tab_id = prompt.tab_id,
            .kind = save ? "save" : "update",
            .site = prompt.site,
            .account = prompt.account,
            .cred_name = save ? std::nullopt : std::optional(prompt.target->second),
            .signup = save && prompt.signup,
            .insecure = prompt.origin.starts_with("http://"),
            .bind_env = save ? bindable_env(prompt.env) : std::nullopt,
            .expires_in = std::max<int64_t>(left, 0)};
}

Result<PendingPrompt> Passwords::claim_password_prompt(const std::string& id) {
    std::lock_guard lock(capture_mutex_);
    const auto found = pending_prompts_.find(id);
    if (found == pending_prompts_.end() || found->second.answering) return not_found("这条提示已经过期了");
    if (needs_.clock.uptime() - found->second.created >= prompt_lifetime) {
        pending_prompts_.erase(found);
        return not_found("这条提示已经过期了");
    }
    found->second.answering = true;
    return found->second;
}

void Passwords::settle_password_prompt(const std::string& id, bool answered) {
    std::lock_guard lock(capture_mutex_);
    const auto found = pending_prompts_.find(id);
    if (found == pending_prompts_.end()) return;
    if (answered) {
        pending_prompts_.erase(found);
    } else {
        found->second.answering = false;
    }
}

void Passwords::emit_cleared(const std::vector<std::string>& ids) {
    if (!ids.empty()) needs_.events.emit("browser://password-prompt-cleared", ids);
}

void Passwords::forget_tab_prompts(TabId tab) {
    std::vector<std::string> removed;
    {
        std::lock_guard lock(capture_mutex_);
        std::erase_if(pending_prompts_, [&](const auto& entry) {
            if (entry.second.tab_id != tab) return false;
            removed.push_back(entry.first);
            return true;
        });
    }
    emit_cleared(removed);
}

void Passwords::clear_all_capture() {
    std::vector<std::string> removed;
    for (const auto& tab : needs_.tabs.all()) tab->capture.with([](CaptureState& state) { state.page_closed(); });
    {
        std::lock_guard lock(capture_mutex_);
        for (const auto& [id, prompt] : pending_prompts_) removed.push_back(id);
        pending_prompts_.clear();
    }
    emit_cleared(removed);
}

}  // namespace tavik::browser
