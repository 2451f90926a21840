/*
 * Runs the mail sign-in over OAuth from end to end, against a local TLS server as identity
 * platform and a scripted browser. sign_in opens an authorize URL through Browser, whose thread
 * then visits the callback port; the code is exchanged at the token handler, and the tokens land
 * in the vault, where login reads and renews them. The token handler checks the verifier against
 * the challenge that Browser took from the URL. Browser fills its pages on its own thread, so a
 * test must call finish() before it reads them. OauthRefresh skips the browser and starts from
 * tokens already stored.
 */
#include <thread>

#include "base/encoding.h"
#include "crypto/digest.h"
#include "mail/oauth/sign_in.h"
#include "net/url.h"
#include "store/migrations.h"
#include "support/http_server.h"
#include "support/loopback_ports.h"
#include "support/raw_connection.h"
#include "vault/test_vault.h"

namespace tavik::test {
namespace {

using namespace mail;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// Three parts divided by dots, of which only the middle one varies; the signature is just the word
// "signature".
std::string id_token(const Json& claims) {
    return "eyJhbGciOiJub25lIn0." + base64url_encode(claims.dump()) + ".signature";
}

// A name that occurs twice keeps its last value, and the map sorts by name. Tests that care about
// the order of parameters therefore look at the raw URL or body.
std::map<std::string, std::string> form_of(std::string_view body) {
    std::map<std::string, std::string> fields;
    for (auto& [name, value] : form_decode(body)) fields[name] = value;
    return fields;
}

/// Plays the person's browser: reads the authorize URL it is told to open, then visits the callback as scripted.
class Browser final : public platform::Opener {
public:
    /// What to request of the callback server, given the authorize URL's state; empty entries only connect and
    /// hang up, "garbage" sends bytes that are no request.
    std::function<std::vector<std::string>(const std::string& state)> visits = [](const std::string& state) {
        // Three stray visits come before the real redirect, so a sign-in succeeds only if the
        // callback server outlasts them. Of the four, only the favicon and the redirect leave an
        // entry in pages.
        return std::vector<std::string>{"/favicon.ico", "", "garbage", "/?code=the-code&state=" + state};
    };

    // Has to return before the visits are answered: the sign-in that calls it is also what serves
    // the callback. That is why the visits run on a thread of their own.
    Status open_url(const std::string& url) override {
        opened.push_back(url);
        const auto parsed = must(net::Url::parse(url));
        // Filled before the thread starts, because the token handler later compares against
        // code_challenge from here.
        parameters = form_of(parsed.query().value_or(""));
        const auto port = static_cast<uint16_t>(std::stoi(parameters["redirect_uri"].substr(17)));
        callback_port = port;
        // Assigning to a jthread that still runs joins the old thread first, so two scripts never
        // overlap. visits is called here, on the caller's thread, and the worker keeps its own
        // list of targets; a test may then replace visits freely.
        worker_ = std::jthread([this, port, targets = visits(parameters["state"])] {
            for (const auto& target : targets) {
                RawConnection connection(port);
                if (target.empty()) continue;
                if (target == "garbage") {
                    connection.send("\x16\x03\x01 not http at all");
                    continue;
                }
                connection.send(fmt::format("GET {} HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", target, port));
                pages.push_back(connection.receive_all());
            }
        });
        return {};
    }
    Status open_path(const fs::path&) override { return {}; }
    Status reveal(const fs::path&) override { return {}; }

    // The join makes everything the worker wrote to pages visible to the caller. A second call
    // finds nothing to join and does nothing.
    void finish() {
        if (worker_.joinable()) worker_.join();
    }

    std::vector<std::string> opened;
    std::map<std::string, std::string> parameters;
    // Written by the worker in the order of the visits; read or clear it only after finish().
    std::vector<std::string> pages;
    uint16_t callback_port = 0;

private:
    // Declared last so that it is destroyed first: its destructor joins while pages, which the
    // thread writes to, still exists.
    std::jthread worker_;
};

// TestVault is the first base, so the vault is ready when the members below are built from it.
class OauthSignInTest : public TestVault, public testing::Test {
protected:
    OauthSignInTest() {
        // Members are initialised before this body runs, so login has already been built from
        // services when the address is set. It has to see the change through the same object, not
        // through an early copy.
        services.mail_identity = identity.tls_url();
        // As long as the ids that the identity platform gives out.
        must(vault->settings.set("mail_oauth_client_id", "  4f2b8c1e-9a3d-4e6f-b7c2-1d5e8f9a0b3c "));
        // Serves both grants. A renewal sends no code_verifier and passes the check; a code
        // exchange with the wrong verifier gets a 400. The answer is token_reply as it stands when
        // the request comes in, so a test can change it between calls.
        identity.on("POST", "/common/oauth2/v2.0/token", [this](const ReceivedRequest& request) {
            const auto form = form_of(request.body);
            // The code is worth something only with the verifier whose digest the authorize URL carried.
            if (form.contains("code_verifier") &&
                base64url_encode(crypto::digest(crypto::Hash::Sha256, form.at("code_verifier"))) !=
                    browser.parameters["code_challenge"])
                return Reply::json({{"error", "invalid_grant"}, {"error_description", "PKCE mismatch"}}, 400);
            return token_reply;
        });
    }

    // A destructor's body runs before the members go, so the browser's thread has ended before
    // sign_in and the server are taken down.
    ~OauthSignInTest() override { browser.finish(); }

    std::vector<std::string> token_forms() const {
        std::vector<std::string> bodies;
        for (const auto& request : identity.requests()) bodies.push_back(request.body);
        return bodies;
    }

    // The order of these members matters, since each is built from ones above it: identity_ca
    // needs identity, http needs proxy and identity_ca, login needs http and services, and sign_in
    // needs login, store and browser.
    HttpServer identity;
    fs::path identity_ca = identity.enable_tls("127.0.0.1");
    net::AppProxy proxy;
    net::HttpClient http{proxy, identity_ca};
    net::ServiceAddresses services;
    MailStore store{vault->db};
    const vault::UserAccess access{vault->rows, vault->encryption, vault->leak_watch, clock};
    MailLogin login{{vault->rows, access, vault->credentials, vault->settings, http, services, clock, vault->access}};
    Browser browser;
    OauthSignIn sign_in{login, store, browser, {.patience = 20s}};
    // The address differs in case from the one the tests add, so the sign-in succeeds only if the
    // comparison ignores case.
    Reply token_reply = Reply::json({{"access_token", "access-1"},
                                     {"refresh_token", "refresh-1"},
                                     {"expires_in", 3600},
                                     {"id_token", id_token({{"email", "Me@Outlook.com"}})}});
};

TEST_F(OauthSignInTest, AddsAnAccountThroughTheBrowserWithStateAndPkceChecked) {
    const auto account = must(sign_in.mail_oauth_add_account("  me@outlook.com ", "我", {}));
    // The account can be returned before the thread has stored the last page, so pages is complete
    // only after this.
    browser.finish();

    // The authorize URL: our endpoint, the parameters in their order, a space as "+".
    ASSERT_EQ(browser.opened.size(), 1u);
    // The client id was saved with spaces around it and shows up here without them.
    const auto& url = browser.opened[0];
    EXPECT_THAT(
        url, StartsWith(identity.tls_url("/common/oauth2/v2.0/authorize?client_id=4f2b8c1e-9a3d-4e6f-b7c2-1d5e8f9a0b3c&"
                                         "response_type=code&redirect_uri=http%3A%2F%2Flocalhost%3A")));
    EXPECT_THAT(url, HasSubstr("&response_mode=query&scope=https%3A%2F%2Foutlook.office.com%2FIMAP.AccessAsUser.All+"
                               "https%3A%2F%2Foutlook.office.com%2FSMTP.Send+offline_access+openid+email&state="));
    EXPECT_THAT(url, HasSubstr("&code_challenge_method=S256&login_hint=me%40outlook.com"));
    EXPECT_EQ(browser.parameters["state"].size(), 22u);
    // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits a character, base64url without padding
    // needs 43.
    EXPECT_EQ(browser.parameters["code_challenge"].size(), 43u);
    EXPECT_EQ(browser.parameters["redirect_uri"], fmt::format("http://localhost:{}", browser.callback_port));

    // The favicon got its 204 and the server went on waiting; the redirect got the success page.
    ASSERT_EQ(browser.pages.size(), 2u);
    EXPECT_EQ(browser.pages[0], "HTTP/1.1 204 No Content\r\n\r\n");
    EXPECT_THAT(browser.pages[1], StartsWith("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"));
    EXPECT_THAT(browser.pages[1], HasSubstr("<title>授权成功 - Tavik</title>"));

    const auto form = form_of(identity.last_request().body);
    EXPECT_THAT(
        identity.last_request().body,
        StartsWith(
            "client_id=4f2b8c1e-9a3d-4e6f-b7c2-1d5e8f9a0b3c&grant_type=authorization_code&code=the-code&redirect_uri="));
    // OAuth wants the token request to repeat the redirect address of the authorize request
    // exactly, port included.
    EXPECT_EQ(form.at("redirect_uri"), browser.parameters["redirect_uri"]);
    EXPECT_EQ(form.at("code_verifier").size(), 43u);

    // The spaces around the address that was passed in are gone.
    EXPECT_EQ(account.email, "me@outlook.com");
    EXPECT_EQ(account.display_name, "我");
    EXPECT_EQ(account.imap_host, "outlook.office365.com");
    EXPECT_EQ(account.imap_port, 993);
    EXPECT_EQ(account.smtp_port, 587);
    const auto credential = must(vault->rows.by_id(account.credential_id)).value();
    EXPECT_EQ(credential.name, "mail_me_outlook_com");
    EXPECT_EQ(credential.kind, CredentialKind::MailOauth);
    EXPECT_EQ(credential.remark, "邮箱 OAuth 授权令牌（邮件模块自动创建）");
    // The doubled braces are fmt's escape for single ones. expires_at is the present second plus
    // the 3600 of the reply, and the email keeps the spelling of the ID token, not that of the
    // account.
    EXPECT_EQ(stored_value("mail_me_outlook_com"),
              fmt::format(R"({{"provider":"microsoft","refresh_token":"refresh-1","access_token":"access-1",)"
                          R"("expires_at":{},"email":"Me@Outlook.com"}})",
                          clock.unix_seconds() + 3600));

    // The account logs in with the token, and the port is free again.
    const auto auth = must(login.oauth_access_token(account));
    EXPECT_EQ(auth.kind, MailAuth::Kind::AccessToken);
    EXPECT_EQ(auth.secret.expose(), "access-1");
    // The callback port is open only during a sign-in; once the account is there, nothing may
    // listen on it.
    EXPECT_FALSE(accepts_connections(browser.callback_port));
    // The search for an existing account ignores case, while the message quotes the address as it
    // was typed.
    EXPECT_EQ(sign_in.mail_oauth_add_account("ME@outlook.com", {}, {}).error().text, "邮箱 ME@outlook.com 已添加过");
}

TEST_F(OauthSignInTest, EndsOnARefusalAWrongStateOrSilenceAndStoresNothing) {
    struct Case {
        std::function<std::vector<std::string>(const std::string&)> visits;
        std::string error;
        std::string page_title;
    };
    // The first case carries a wrong state too, yet reports the refusal, so an error in the
    // callback is looked at before the state. The third shows that a missing state counts as a
    // wrong one.
    const Case cases[] = {
        {[](const std::string&) {
             return std::vector<std::string>{"/favicon.ico",
                                             "/?error=access_denied&error_description=The+user+said+no&state=x"};
         },
         "授权被拒绝或取消：The user said no", "授权未完成"},
        {[](const std::string&) { return std::vector<std::string>{"/?code=c&state=forged"}; },
         "授权回调校验失败（state 不匹配），为安全起见已终止。请重新发起授权。", "授权校验失败"},
        {[](const std::string&) { return std::vector<std::string>{"/?code=c"}; },
         "授权回调校验失败（state 不匹配），为安全起见已终止。请重新发起授权。", "授权校验失败"},
    };
    for (const auto& [visits, error, title] : cases) {
        SCOPED_TRACE(error);
        browser.visits = visits;
        // Pages pile up over the sign-ins, so they are cleared to make back() belong to this case.
        browser.pages.clear();
        const auto failed = sign_in.mail_oauth_add_account("me@hotmail.com", {}, {});
        browser.finish();
        EXPECT_EQ(failed.error().text, error);
        EXPECT_THAT(browser.pages.back(), HasSubstr(fmt::format("<title>{} - Tavik</title>", title)));
    }
    // None of the three cases got as far as the token request, so a code that came with a bad
    // state was never sent on.
    EXPECT_TRUE(identity.requests().empty());

    // A second sign-in over the same login and store, with a wait of one second to keep the test
    // short. The five minutes in the message are fixed text and don't follow patience.
    OauthSignIn impatient{login, store, browser, {.patience = 1s}};
    // A favicon request gets an answer but doesn't end the wait.
    browser.visits = [](const std::string&) { return std::vector<std::string>{"/favicon.ico"}; };
    EXPECT_EQ(impatient.mail_oauth_add_account("me@live.com", {}, {}).error().text,
              "等待浏览器授权超时（5 分钟）。请重新点击「授权登录」再试。");
    browser.finish();
    EXPECT_FALSE(accepts_connections(browser.callback_port));

    // With no email claim the address is taken from preferred_username, which here belongs to
    // someone else.
    token_reply = Reply::json({{"access_token", "a"},
                               {"refresh_token", "r"},
                               {"id_token", id_token({{"preferred_username", "someone@outlook.com"}})}});
    // The loop overwrote the script; a fresh Browser supplies the default one again.
    browser.visits = Browser().visits;
    EXPECT_EQ(
        sign_in.mail_oauth_add_account("me@outlook.com", {}, {}).error().text,
        "你在浏览器里登录的是 someone@outlook.com，与要添加的 me@outlook.com 不一致。请用 me@outlook.com 重新授权。");
    EXPECT_EQ(sign_in.mail_oauth_add_account("me@gmail.com", {}, {}).error().text,
              "邮箱 me@gmail.com 不支持授权登录（目前仅 Outlook / Hotmail / Live / Microsoft 365）");
    // Covers the mismatch as well, where tokens had already been issued: the address is compared
    // before anything is stored.
    EXPECT_TRUE(must(store.list_accounts()).empty());
    EXPECT_TRUE(must(vault->rows.list()).empty());
}

TEST_F(OauthSignInTest, ReauthorisingAPasswordAccountMakesItAnOauthAccount) {
    const auto password = add_credential("mail_me_outlook_com", CredentialKind::MailAuthcode, "an-app-password");
    const MailAccount account{.id = "acct",
                              .email = "me@outlook.com",
                              .credential_id = password.id,
                              .imap_host = "outlook.office365.com",
                              .imap_port = 993,
                              .smtp_host = "smtp-mail.outlook.com",
                              .smtp_port = 587};
    must(store.insert_account(account));
    // The kind of the credential decides how the account logs in; here the stored password is
    // handed out.
    EXPECT_EQ(must(login.oauth_access_token(account)).kind, MailAuth::Kind::AuthCode);

    must(sign_in.mail_oauth_reauthorize("acct", {}));
    // The same row is changed in place. The account keeps its credential_id, so the local copy
    // from before still works below.
    EXPECT_EQ(must(vault->rows.by_id(password.id))->kind, CredentialKind::MailOauth);
    const auto auth = must(login.oauth_access_token(account));
    EXPECT_EQ(auth.kind, MailAuth::Kind::AccessToken);
    EXPECT_EQ(auth.secret.expose(), "access-1");
    EXPECT_EQ(sign_in.mail_oauth_reauthorize("nobody", {}).error().text, "邮箱账户 nobody 不存在");
}

// Starts with a credential whose access token ends at the present second, so a test that doesn't
// replace it gets a renewal. The account isn't put into the store, because login takes it as an
// argument.
class OauthRefresh : public OauthSignInTest {
protected:
    OauthRefresh() {
        const auto meta =
            add_credential("mail_me_outlook_com", CredentialKind::MailOauth, tokens(clock.unix_seconds()));
        account = {.id = "acct", .email = "me@outlook.com", .credential_id = meta.id};
    }

    std::string tokens(int64_t expires_at, std::string access = "old-access") const {
        return serialize_oauth_tokens(
            {.refresh_token = "old-refresh", .access_token = std::move(access), .expires_at = expires_at});
    }
    // Writes the string as it is, which lets a test store tokens that login must reject.
    void store_tokens(const std::string& value) {
        must(vault->credentials.update(account.credential_id, {.value = Secret(value)}));
    }

    MailAccount account;
};

TEST_F(OauthRefresh, RenewsATokenCloseToItsEndAndStoresTheNewOne) {
    // The border lies at 120 seconds: with 121 left the token is used and no request goes out,
    // with 120 left it is renewed.
    store_tokens(tokens(clock.unix_seconds() + 121));
    EXPECT_EQ(must(login.oauth_access_token(account)).secret.expose(), "old-access");
    EXPECT_TRUE(identity.requests().empty());

    store_tokens(tokens(clock.unix_seconds() + 120));
    token_reply = Reply::json({{"access_token", "new-access"}});
    EXPECT_EQ(must(login.oauth_access_token(account)).secret.expose(), "new-access");
    EXPECT_EQ(identity.last_request().body,
              "client_id=4f2b8c1e-9a3d-4e6f-b7c2-1d5e8f9a0b3c&grant_type=refresh_token&refresh_token=old-refresh");
    // No new refresh token: the old one stays; no lifetime: an hour; no ID token: no address.
    EXPECT_EQ(stored_value("mail_me_outlook_com"),
              fmt::format(R"({{"provider":"microsoft","refresh_token":"old-refresh","access_token":"new-access",)"
                          R"("expires_at":{},"email":null}})",
                          clock.unix_seconds() + 3600));

    // An empty access token is renewed although 9999 seconds remain.
    store_tokens(tokens(clock.unix_seconds() + 9999, ""));
    EXPECT_EQ(must(login.oauth_access_token(account)).secret.expose(), "new-access");
    // One renewal at 120 seconds and one for the empty token; the call with 121 seconds left added
    // none.
    EXPECT_EQ(identity.requests().size(), 2u);
}

TEST_F(OauthRefresh, SaysWhyARenewalFailedAndKeepsWhatWasStored) {
    const auto before = stored_value("mail_me_outlook_com");
    // 6 + 400 + 7 makes 413 characters, more than the 300 that the message quotes from a reply
    // that isn't JSON.
    const std::string page = "<html>" + std::string(400, 'x') + "</html>";
    // In turn: an error with a description, a body that isn't JSON, and a reply whose access_token
    // is a number.
    const std::pair<Reply, std::string> cases[] = {
        {Reply::json({{"error", "invalid_grant"}, {"error_description", "AADSTS70000: expired"}}, 400),
         "获取令牌失败（HTTP 400 Bad Request）：AADSTS70000: expired"},
        {Reply{.status = 502, .body = page}, "获取令牌失败（HTTP 502 Bad Gateway）：" + page.substr(0, 300)},
        {Reply::json({{"access_token", 5}}), "解析令牌响应失败: "},
    };
    for (const auto& [reply, detail] : cases) {
        token_reply = reply;
        const auto failed = login.oauth_access_token(account);
        // Only the beginning and the end are compared, since the parser's own wording may follow
        // the detail.
        EXPECT_THAT(failed.error().text, StartsWith("邮箱 me@outlook.com 的授权已失效（" + detail));
        EXPECT_THAT(failed.error().text, testing::EndsWith("）。请在账户设置里重新「授权登录」。"));
    }
    // An endpoint that repeats the refresh token it was sent, where a cut before masking would split it.
    for (const auto& said : {Reply::json({{"error_description", std::string(295, '.') + " old-refresh"}}, 400),
                             Reply{.status = 400, .body = std::string(295, '.') + " old-refresh"}}) {
        token_reply = said;
        const auto failed = login.oauth_access_token(account).error().text;
        // 295 dots and a space fill 296 characters, so a cut at 300 would keep exactly "old-".
        // Looking for the whole token would miss that remainder.
        EXPECT_EQ(failed.find("old-"), std::string::npos) << failed;
    }
    // A client id of nothing but spaces counts as not set, and the error names the setting to fill
    // in.
    must(vault->settings.set("mail_oauth_client_id", "   "));
    EXPECT_THAT(login.oauth_access_token(account).error().text, HasSubstr("mail_oauth_client_id"));
    // Compared after all the failures above: a failed renewal must not touch the old refresh
    // token, which may still work later.
    EXPECT_EQ(stored_value("mail_me_outlook_com"), before);

    // Well-formed JSON, but a provider other than microsoft makes the tokens count as damaged.
    store_tokens(R"({"provider":"google","refresh_token":"r","access_token":"a","expires_at":1})");
    EXPECT_THAT(login.oauth_access_token(account).error().text,
                StartsWith("账户 me@outlook.com 的 OAuth 令牌已损坏（"));
    account.credential_id = "gone";
    EXPECT_EQ(login.oauth_access_token(account).error().text, "账户 me@outlook.com 的凭据 gone 已丢失，请重新配置");
}

TEST(OauthNames, FollowTheirRules) {
    EXPECT_EQ(oauth_credential_name("Me.Name-1@Outlook.com"), "mail_me_name_1_outlook_com");
    // One underscore for each character, not for each byte: the prefix brings one, the two Chinese
    // characters two and the "@" one, which makes four.
    EXPECT_EQ(oauth_credential_name("张三@outlook.com"), "mail____outlook_com");
    // The prefix and 80 letters would be 85 characters; the name is cut to 64.
    EXPECT_EQ(oauth_credential_name(std::string(80, 'a')).size(), 64u);
    // The domain starts after the last "@", or is the whole string if there is none. Neither
    // spaces nor subdomains are forgiven, as the two refusals below show.
    EXPECT_TRUE(is_microsoft_consumer_domain("a@b@HOTMAIL.com"));
    EXPECT_TRUE(is_microsoft_consumer_domain("Outlook.COM"));
    EXPECT_FALSE(is_microsoft_consumer_domain("me@outlook.com "));
    EXPECT_FALSE(is_microsoft_consumer_domain("me@mail.outlook.com"));
    // An email claim without "@" is passed over in favour of the next claim that holds an address.
    EXPECT_EQ(id_token_email(id_token({{"email", "no-at"}, {"upn", "u@x.test"}})), "u@x.test");
    EXPECT_EQ(id_token_email(id_token({{"sub", "1"}})), std::nullopt);
    EXPECT_EQ(id_token_email("not a token"), std::nullopt);
    const auto pair = make_pkce_pair();
    EXPECT_EQ(pair.verifier.size(), 43u);
    // The digest is taken over the verifier's 43 characters as sent, not over the bytes they
    // encode.
    EXPECT_EQ(pair.challenge, base64url_encode(crypto::digest(crypto::Hash::Sha256, pair.verifier)));
    EXPECT_NE(make_oauth_state(), make_oauth_state());
}

}  // namespace
}  // namespace tavik::test
