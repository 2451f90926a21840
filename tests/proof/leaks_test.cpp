#include "base/encoding.h"
#include "base/masking.h"
#include "base/text.h"
#include "proof/swept_program.h"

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
    {"mqtt_device_status", "reads the local MQTT cache"},
    {"mqtt_history", "reads the local MQTT cache"},
    {"mqtt_latest_list", "reads the local MQTT cache"},
    {"mqtt_publish", "speaks MQTT, which the echo does not"},
    {"mqtt_subscribe_once", "speaks MQTT, which the echo does not"},
    {"password_copy_to_clipboard", "puts the password on the clipboard"},
    {"policy_check_credential", "reads the audit rows"},
    {"r2_presign_get", "signs a link locally"},
    {"r2_presign_put", "signs a link locally"},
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

Forbidden forbidden_texts(const HttpServer& service) {
    Forbidden forbidden;
    auto& texts = forbidden.mark;
    add_forms(texts, marked_secret);
    add_forms(texts, base64_encode(marked_user + ":" + marked_secret));
    for (const auto& kind : SweptProgram::stored_kinds())
        add_forms(forbidden.values, SweptProgram::credential_value(kind));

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

constexpr std::array all_arguments{SweptProgram::Arguments::Required, SweptProgram::Arguments::All,
                                   SweptProgram::Arguments::AllButLists};

class SecretLeaks : public testing::Test, protected SweptProgram {
protected:
    SecretLeaks() { store_marked_credentials(); }

    /// Each tool that takes a credential, with each credential that it may take.
    std::vector<std::vector<ToolCall>> calls_by_tool() const {
        std::vector<std::vector<ToolCall>> calls;
        for (const auto& tool : tools()) {
            if (tool.credential_arguments().empty()) continue;
            auto& of_tool = calls.emplace_back();
            for (const auto& kind : tool.credential_kind ? std::vector{*tool.credential_kind} : stored_kinds()) {
                for (const auto which : all_arguments)
                    of_tool.push_back({tool.name, kind, plausible_arguments(tool, kind, which)});
            }
        }
        return calls;
    }

    /// One call after the other, so that each request is known to come from its tool.
    Sweep sweep_in_turn() const {
        Sweep sweep;
        for (const auto& calls : calls_by_tool()) {
            const auto requests = service.requests().size();
            const auto children_before = children().size();
            for (const auto& call : calls) make(call, sweep);
            if (service.requests().size() == requests && children().size() == children_before)
                sweep.reaching_nothing.insert(calls.front().tool);
        }
        return sweep;
    }

    Sweep sweep_at_once() const {
        std::vector<ToolCall> calls;
        for (auto& of_tool : calls_by_tool()) std::ranges::move(of_tool, std::back_inserter(calls));
        return make_at_once(std::move(calls));
    }

    void expect_no_leak(const Sweep& sweep) const {
        EXPECT_THAT(sweep.failures, IsEmpty());
        const auto forbidden = forbidden_texts(service);
        for (const auto& [tool, text] : sweep.answers) EXPECT_THAT(leaks_in(text, forbidden), IsEmpty()) << tool;

        EXPECT_THAT(leaks_in(audit_rows(), forbidden), IsEmpty()) << "audit rows";
        EXPECT_THAT(leaks_in(join(driver->transcript(), "\n"), forbidden), IsEmpty()) << "events and logs";
        EXPECT_THAT(leaks_in(log_files(home), forbidden), IsEmpty()) << "log files";
        EXPECT_THAT(leaks_in(children(), forbidden), IsEmpty()) << "children's arguments";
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

    /// Without this the sweep would prove nothing.
    void expect_the_mark_went_out() const {
        const auto received = service.requests();
        EXPECT_TRUE(std::ranges::any_of(received, [](const ReceivedRequest& request) {
            return std::ranges::any_of(request.headers, [](const auto& header) {
                return header.second.find(marked_secret) != std::string::npos;
            });
        }));
    }
};

TEST_F(SecretLeaks, NoToolLetsTheSecretOutWhenTheServiceEchoesIt) {
    approve_every_prompt();
    const auto sweep = sweep_in_turn();
    expect_the_mark_went_out();
    expect_no_leak(sweep);

    std::set<std::string> listed;
    for (const auto& [tool, reason] : reaching_nothing) listed.emplace(tool);
    EXPECT_EQ(sweep.reaching_nothing, listed);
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

TEST_F(SecretLeaks, TheKillSwitchStopsEveryTool) {
    driver->call("vault_ai_set_disabled", {{"disabled", true}});
    for (const auto& tool : tools()) {
        const auto answer = client->call_tool(tool.name, plausible_arguments(tool, tool.credential_kind));
        EXPECT_TRUE(answer.is_error) << tool.name;
        EXPECT_THAT(answer.text, testing::HasSubstr("AI 总开关已关闭")) << tool.name;
    }
    EXPECT_THAT(service.request_lines(), IsEmpty());
    EXPECT_EQ(children(), "");
}

TEST_F(SecretLeaks, NoAskingToolRunsWhenTheUserDenies) {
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
    EXPECT_THAT(service.request_lines(), IsEmpty());
    // A push reads where it would go before the prompt, which shows it; nothing else may run.
    const auto children_run = children();
    auto run = split(children_run, "\n");
    std::erase_if(run, [](std::string_view line) { return line.empty() || contains(line, " remote get-url "); });
    EXPECT_THAT(run, IsEmpty());
}

}  // namespace
}  // namespace tavik::test
