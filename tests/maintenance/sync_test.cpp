/*
 * Tests backup and restore through WebDAV, partly against a real rclone server and partly against
 * the scripted HTTP server. The real one proves that a backup pushed by one vault can be pulled by
 * another and that folders are created. The scripted one plays answers a sound server would not
 * give. Settings must be saved before a push, pull or preview, while a connection test can take
 * settings of its own.
 */
#include "maintenance/maintained_vault.h"

namespace tavik::test {
namespace {

const Json with_passphrase = {{"passphrase", "a passphrase that is long"}};

// The blanks around the user name are deliberate: they have to be trimmed before use. The password
// is Json, and an empty one means that none was typed in.
Json settings_for(std::string url, std::string folder = "", Json password = "dav 口令") {
    return {{"url", url}, {"username", " me "}, {"remote_dir", folder}, {"password", password}};
}

/// rclone, serving a folder on a port of its own choice.
class WebDavServer {
public:
    WebDavServer() {
        // rclone reports its address in its error output, so lines are read until one holds a URL.
        // If the lines end, or none comes within 30 seconds, the constructor throws.
        while (const auto line = must(process_.errors().read_line(30s))) {
            if (const auto start = line->find("http://"); start != std::string::npos) {
                // The address runs to the end of the log line, where the closing bracket has to
                // come off.
                url = strip_end(line->substr(start), "]");
                return;
            }
        }
        throw std::runtime_error("rclone did not start");
    }

    // Declared before the process, whose arguments need its path, and therefore removed only after
    // the process member is gone.
    const TempHome files;
    std::string url;

private:
    // Port 0 lets the system pick a free port. The empty config and a home of its own keep the
    // user's rclone settings out.
    ChildProcess process_ = must(ChildProcess::start(
        {.program = "rclone",
         .args = {"serve", "webdav", files.path(), "--addr=127.0.0.1:0", "--user=me", "--pass=dav 口令", "--config="},
         .env = {{"HOME", files.path()}}},
        {.err = Stdio::Pipe}));
};

struct Syncing : testing::Test, MaintainedVault {
    // Gives the error text, or "(succeeded)" when the settings were accepted.
    std::string configuring(Json input) { return failure("vault_sync_set_config", {{"input", input}}); }
};

TEST_F(Syncing, CarriesAVaultToAnotherThroughARealServer) {
    const WebDavServer dav;
    // Slashes at both ends, a space and Chinese characters all have to survive as one folder path,
    // which the read from disk below confirms.
    const Json input = {{"input", settings_for(dav.url, "/备份/my vault/")}};
    // A second vault with the same server settings; the two meet only through the file on the
    // server.
    MaintainedVault other;
    call("vault_sync_set_config", input);
    other.call("vault_sync_set_config", input);
    EXPECT_EQ(call("vault_sync_preview"), json(R"({"exists": false, "size_bytes": 0, "last_modified": null})"));
    // Before the first push there is nothing to fetch, and the message tells the person to push
    // first.
    EXPECT_EQ(other.failure("vault_sync_pull", with_passphrase),
              "NOT_FOUND: 未找到: 云端未找到 tavik-vault.tavik（先 push 一次再 pull）");

    add_credential("token", CredentialKind::GithubToken, "ghp_first");
    // Rotation comes before the push, so the backup is made from a vault that has already rotated.
    must(vault->rotation.rotate());
    const auto size = call("vault_sync_push", with_passphrase);
    EXPECT_EQ(size, dav.files.read("备份/my vault/tavik-vault.tavik").size());
    auto preview = other.call("vault_sync_preview");
    EXPECT_EQ(preview["size_bytes"], size);
    EXPECT_THAT(*as_string(preview["last_modified"]), testing::EndsWith("GMT"));
    EXPECT_EQ(other.call("vault_sync_pull", with_passphrase)["imported"], 1);
    EXPECT_EQ(other.credential("token").remark, "从 WebDAV 云端 导入");

    // Now the other way round. The first vault already has a credential named "token", so the pull
    // has to ask for duplicates to be overwritten to receive the new value.
    must(other.vault->credentials.update(other.credential("token").id, {.value = Secret("ghp_second")}));
    other.call("vault_sync_push", with_passphrase);
    call("vault_sync_pull", {{"passphrase", with_passphrase["passphrase"]}, {"mode", "overwrite_duplicates"}});
    EXPECT_EQ(stored_value("token"), "ghp_second");
}

TEST_F(Syncing, ATestMakesTheFolderAndSavesNothing) {
    const WebDavServer dav;
    const auto testing_with = [&](Json conn) { return failure("vault_sync_test_connection", {{"conn", conn}}); };
    // An empty password falls back on the saved one, and nothing has been saved yet.
    EXPECT_THAT(testing_with(settings_for(dav.url, "a/b", "")), HasSubstr("WebDAV 密码未配置"));
    EXPECT_THAT(testing_with(settings_for(dav.url, "a/b", "wrong")),
                HasSubstr("测试连接 失败：用户名或密码错误（401 Unauthorized）"));
    EXPECT_THAT(testing_with(settings_for(dav.url + "missing")), HasSubstr("返回 404，请检查服务器 URL"));
    EXPECT_EQ(testing_with(settings_for(dav.url, "a/b")), "(succeeded)");
    // Both levels were missing, so the test had to create the parent as well.
    EXPECT_TRUE(is_folder(dav.files / "a/b"));
    // The successful test used the settings it was given and stored none of them.
    EXPECT_EQ(call("vault_sync_get_config")["url"], "");

    configuring(settings_for(dav.url));
    // An empty password in new settings keeps the saved one, as has_password shows. The reply says
    // only that there is a password, not what it is.
    EXPECT_EQ(call("vault_sync_set_config", {{"input", settings_for(dav.url, "a", "")}}),
              (Json{{"url", dav.url},
                    {"username", "me"},
                    {"remote_dir", "a"},
                    {"has_password", true},
                    {"filename", "tavik-vault.tavik"}}));
    // Without settings of its own, the test uses the saved ones, including the password kept
    // above.
    EXPECT_EQ(testing_with(nullptr), "(succeeded)");
}

TEST_F(Syncing, PlainHttpIsForTheLocalNetworkOnly) {
    // HTTPS may go anywhere. Plain HTTP is accepted for the local machine in any letter case, a
    // private IPv4 address and a link-local IPv6 address.
    for (const char* url :
         {"https://dav.example", "http://LOCALHOST:8080", "http://192.168.1.10/dav", "http://[fe80::1]"}) {
        EXPECT_EQ(configuring(settings_for(url)), "(succeeded)") << url;
    }
    for (const char* url : {"http://dav.example", "http://8.8.8.8", "http://172.32.0.1", "http://10.0.0.1@dav.example",
                            "http://[a00::1]"}) {
        EXPECT_THAT(configuring(settings_for(url)), HasSubstr("必须以 https:// 开头")) << url;
    }
    EXPECT_THAT(configuring(settings_for("ftp://dav.example")), HasSubstr("不支持的协议 ftp://"));
    EXPECT_THAT(configuring(settings_for("dav.example")), HasSubstr("WebDAV 地址无效"));
}

TEST_F(Syncing, AServerThatMisbehavesNeverPassesForOneThatWorked) {
    configuring(settings_for(server.url("/dav")));
    // Following this redirect would end in a good answer from /login although nothing was stored,
    // so the push has to report the 303 itself.
    server.on("PUT", "/dav/*", Reply::redirect("/login", 303));
    server.on("GET", "/login", Reply{});
    EXPECT_THAT(failure("vault_sync_push", with_passphrase), HasSubstr("上传到云端 失败：HTTP 303 See Other"));

    // One byte over the limit, from a server that stalls on the way: the refusal cannot wait for
    // the whole body.
    server.on("GET", "/dav/*", Reply{.body = std::string(maintenance::max_backup_size + 1, ' ')}.stalled_after(10));
    EXPECT_THAT(failure("vault_sync_pull", with_passphrase), HasSubstr("备份文件过大"));

    reveal_window.clear();
    EXPECT_THAT(failure("vault_sync_push", with_passphrase), StartsWith("REVEAL_AUTH_REQUIRED"));
    // One PUT and one GET. The redirect was not followed, and the push without proof of identity
    // failed before reaching the network.
    EXPECT_EQ(server.requests().size(), 2);
}

}  // namespace
}  // namespace tavik::test
