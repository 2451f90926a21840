/*
 * Tests how the vault enters itself into the settings of AI clients and leaves them again.
 * Integrating writes an entry with a token into the client's file; disintegrating takes out the
 * entry, revokes its token and may remove the guidance text as well. The tests compare three
 * things that have to agree: the files on disk, the list of tokens and the reported status. Files
 * live in a temporary home, so real client settings are not touched.
 */
#include "mcp/clients/integrations.h"

#include "base/text.h"
#include "mcp/clients/guidance.h"
#include "mcp/clients/status.h"
#include "support/results.h"
#include "vault/test_vault.h"

namespace tavik::test {
namespace {

using namespace mcp;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

class ClientFiles : public testing::Test, public TestVault {
protected:
    // Reads the client's global file afresh each time, so a result taken before a change does not
    // follow it.
    Json config_of(Client client) const { return peek_config(global_target(home.folders(), client)); }
    Json entry_of(Client client) const { return member(member(config_of(client), servers_key(client)), "tavik"); }
    Json project_entry(const char* project) const {
        return config_of(Client::ClaudeCode)["projects"][project]["mcpServers"]["tavik"];
    }
    // Whether the token written in the entry is still active. An entry without a token makes the
    // test fail here with an exception.
    bool works(const Json& entry) const { return must(tokens.find_active(entry_token(entry).value())).has_value(); }
    Json status_of(const char* client) const {
        return member(to_json(integration_status(home.folders(), tokens)), client);
    }

    // Names in the order the list returns them, with revoked tokens left out.
    std::vector<std::string> active_tokens() const {
        std::vector<std::string> names;
        for (const auto& token : must(tokens.list())) {
            if (!token.revoked) names.push_back(token.name);
        }
        return names;
    }

    // The file has to exist, because an entry whose command is missing is reported as stale. Empty
    // is enough, as nothing here runs it.
    const fs::path bridge = home.write("bin/tavik-mcp", "");
    gate::CapabilityStore capabilities{vault->db};
    McpTokens tokens{vault->db, vault->rows, capabilities, clock};
    // Takes a function for the bridge's path, so the path is asked for when it is needed.
    Integrations clients{home.folders(), tokens, [this] { return bridge; }};
    Guidance guidance{home.folders(), vault->rows, vault->settings};
};

TEST_F(ClientFiles, EachClientGetsItsOwnShapeAtItsOwnPlace) {
    // The marks ~, <token> and <tag> are replaced in the loop below by the home folder, the token
    // just issued and the client's name.
    const std::string env =
        R"("env": {"TAVIK_TOKEN": "<token>", "TAVIK_ENDPOINT_FILE": "~/.com.brontex.tavik/endpoint.json", "TAVIK_CLIENT": "<tag>"})";
    const auto start = R"("~/bin/tavik-mcp", "args": [], )" + env;
    // Gives the client, its key in the status, its file and the expected content. Zed nests the
    // command one level deeper, Cline adds two members and Codex uses TOML.
    const std::tuple<Client, const char*, const char*, std::string> cases[] = {
        {Client::ClaudeCode, "claudeCode", ".claude.json", R"({"mcpServers": {"tavik": {"command": )" + start + "}}}"},
        {Client::Cursor, "cursor", ".cursor/mcp.json", R"({"mcpServers": {"tavik": {"command": )" + start + "}}}"},
        {Client::Cline, "cline", ".cline/data/settings/cline_mcp_settings.json",
         R"({"mcpServers": {"tavik": {"command": )" + start + R"(, "disabled": false, "autoApprove": []}}})"},
        {Client::Zed, "zed", ".config/zed/settings.json",
         R"({"context_servers": {"tavik": {"command": {"path": )" + start + "}}}}"},
        {Client::Codex, "codex", ".codex/config.toml",
         "[mcp_servers.tavik]\ncommand = \"~/bin/tavik-mcp\"\n"
         R"(env = { TAVIK_TOKEN = "<token>", TAVIK_CLIENT = "codex", TAVIK_ENDPOINT_FILE = "~/.com.brontex.tavik/endpoint.json" })"
         "\n"},
    };
    for (const auto& [client, status_key, file, shape] : cases) {
        SCOPED_TRACE(file);
        EXPECT_EQ(must(clients.integrate({client})), home / file);
        auto expected = replace_all(replace_all(shape, "~", home.path().native()), "<tag>", enum_name(client));
        // The token is random to the test, so it is taken from the written entry; the comparison
        // is about the shape around it.
        expected = replace_all(expected, "<token>", entry_token(entry_of(client)).value());
        // TOML is compared as it stands. The JSON shapes are written compactly above, so they are
        // parsed and printed in the layout a new file gets.
        EXPECT_EQ(home.read(file), client == Client::Codex ? expected : dump_json_pretty(json(expected)));
        // The file holds a token, so only its owner may read it.
        EXPECT_EQ(mode_of(home / file), 0600u);
        // Just one name, because the previous client's token was revoked at the end of its turn.
        EXPECT_THAT(active_tokens(), ElementsAre(fmt::format("integrate-{}", enum_name(client))));
        EXPECT_EQ(status_of(status_key), json(R"({"integrated": true, "legacyHttp": false})"));

        must(clients.disintegrate({client}));
        EXPECT_THAT(active_tokens(), IsEmpty());
        EXPECT_EQ(status_of(status_key)["integrated"], false);
    }
}

TEST_F(ClientFiles, ALinkedFileComesBackByteForByte) {
    // Comments, 15.0 and the trailing commas would all be lost if the file were parsed and written
    // out anew.
    const std::string text =
        "// mine\n{\n  \"size\": 15.0,\n  \"context_servers\": {\n    \"other\": {}, // keep\n  },\n}\n";
    const auto real = home.write("dotfiles/zed.json", text);
    must(create_private_folders(home / ".config/zed"));
    fs::create_symlink(real, home / ".config/zed/settings.json");

    must(clients.integrate({Client::Zed}));
    // The edit follows the link to the real file, and the backup is placed beside that one.
    EXPECT_THAT(home.read("dotfiles/zed.json"), HasSubstr("TAVIK_TOKEN"));
    EXPECT_EQ(home.read("dotfiles/zed.json.tavik.bak"), text);
    must(clients.disintegrate({Client::Zed}));
    EXPECT_EQ(home.read("dotfiles/zed.json"), text);
    // Writing must not replace the link with an ordinary file, or the user's real settings would
    // no longer be the ones in use.
    EXPECT_TRUE(fs::is_symlink(home / ".config/zed/settings.json"));
}

TEST_F(ClientFiles, ClinesEntryMovesFromWhereItUsedToRead) {
    const auto old_place = R"({"mcpServers": {"tavik": {"command": "/old"}, "other": {"command": "/x"}}})";
    const auto without_ours = R"({"mcpServers": {"other": {"command": "/x"}}})";
    // Both directions have to clean the old place, since an entry left there would hold a command
    // that no longer applies.
    for (const bool integrate : {true, false}) {
        SCOPED_TRACE(integrate);
        home.write(".cline/mcp.json", old_place);
        if (integrate) {
            must(clients.integrate({Client::Cline}));
            EXPECT_TRUE(works(entry_of(Client::Cline)));
        } else {
            must(clients.disintegrate({Client::Cline}));
        }
        // Compared as JSON, because what matters is that the other server is kept and ours is
        // gone.
        EXPECT_EQ(json(home.read(".cline/mcp.json")), json(without_ours));
        EXPECT_EQ(status_of("cline")["integrated"], integrate);
    }
    // Nothing of ours there: the file is not touched.
    home.write(".cline/mcp.json", without_ours);
    must(clients.integrate({Client::Cline}));
    EXPECT_EQ(home.read(".cline/mcp.json"), without_ours);
}

TEST_F(ClientFiles, AnEntryIsMergedIntoUnlessItPointsAtAUrl) {
    home.write(".cursor/mcp.json",
               R"({"mcpServers": {"tavik": {"command": "/gone", "env": {"MINE": "1"}, "timeout": 5}}})");
    // The command /gone names no existing file, which is checked before the missing token matters.
    EXPECT_EQ(status_of("cursor")["stale"], "missing_sidecar");
    must(clients.integrate({Client::Cursor}));
    // Integrating replaces the command and the token, but keeps the user's timeout and variable.
    EXPECT_EQ(entry_of(Client::Cursor)["timeout"], 5);
    EXPECT_EQ(entry_of(Client::Cursor)["env"]["MINE"], "1");

    // Only one token exists at this point, so the first in the list is the one in the entry.
    must(tokens.revoke(must(tokens.list()).front().id));
    EXPECT_EQ(status_of("cursor")["stale"], "invalid_token");

    // An entry with a URL is of another type and cannot be merged into a command entry, so it is
    // replaced whole, the user's variable included.
    home.write(".cursor/mcp.json", R"({"mcpServers": {"tavik": {"url": "http://x", "env": {"MINE": "1"}}}})");
    EXPECT_EQ(status_of("cursor")["legacyHttp"], true);
    must(clients.integrate({Client::Cursor}));
    EXPECT_THAT(home.read(".cursor/mcp.json"), Not(AnyOf(HasSubstr("url"), HasSubstr("MINE"))));
}

TEST_F(ClientFiles, ARefusedEditChangesNeitherFileNorToken) {
    must(clients.integrate({Client::ClaudeCode}));
    // Read now, because the loop below overwrites the file that holds it.
    const auto entry = entry_of(Client::ClaudeCode);
    // Each case gives a place, the text in the client's file and part of the message. They cover
    // text that does not parse, a byte that is not UTF-8, values of the wrong type, a bad scope, a
    // project without a path, and a path that differs from the right one only in letter case.
    const std::tuple<EntryPlace, const char*, const char*> cases[] = {
        {{}, "{oops", "既不是合法 JSON"},
        {{}, "\xff", "IO 错误"},
        {{}, "[]", "顶层不是 JSON 对象"},
        {{}, R"({"mcpServers": ""})", "mcpServers 字段 不是对象"},
        {{.scope = "User"}, "{}", "未知 scope: User"},
        {{.scope = "project"}, "{}", "必须传 project_path"},
        {{.scope = "project", .project_path = "/p"},
         R"({"projects": {"/p": ""}})",
         "该项目的 mcpServers 字段 不是对象"},
        {{.config_path = home / ".CLAUDE.json"}, "{}", "非法的接入目标路径"},
        {{Client::Codex}, "a = ", "解析 Codex config.toml 失败"},
        {{Client::Codex}, "[[mcp_servers]]", "mcp_servers 不是表"},
    };
    for (const auto& [place, text, message] : cases) {
        const auto file = home.write(global_target(home.folders(), place.client).config_path, text);
        EXPECT_THAT(failure_of(clients.integrate(place)), HasSubstr(message));
        EXPECT_EQ(home.read(file), text);
    }
    // A folder standing at the name of the temporary file makes the write itself fail, later than
    // the refusals above.
    must(create_private_folders(home / ".claude.json.tavik.tmp"));
    EXPECT_FALSE(clients.integrate({Client::ClaudeCode}));

    EXPECT_TRUE(works(entry));
    // The full list includes revoked tokens, so a count of one shows that no failed attempt left a
    // token behind, not even a revoked one.
    EXPECT_EQ(must(tokens.list()).size(), 1u);
}

TEST_F(ClientFiles, TheScopesOfOneFileKeepEachOtherWorking) {
    // A token the user made by hand and placed in a project of their own; integrating must neither
    // replace nor revoke it.
    const auto narrow = must(tokens.create({.name = "by hand"})).token.expose();
    home.write(".claude.json",
               R"({"projects": {"/own": {"mcpServers": {"tavik": {"env": {"TAVIK_TOKEN": ")" + narrow + "\"}}}}}}");
    must(clients.integrate({Client::ClaudeCode}));
    const auto first = entry_of(Client::ClaudeCode);

    must(clients.integrate({.scope = "project", .project_path = "/p"}));
    const auto second = entry_of(Client::ClaudeCode);
    // Adding the project retires the token of the global entry, which has been given a working one
    // in the same step. The entry is therefore read again instead of reusing the first copy.
    EXPECT_FALSE(works(first));
    EXPECT_TRUE(works(second) && works(project_entry("/p")));

    must(clients.disintegrate({Client::ClaudeCode}));
    // Removing the global entry ends the token it held, but the project's entry, read again here,
    // still has a working one.
    EXPECT_FALSE(works(second));
    EXPECT_TRUE(works(project_entry("/p")));
    EXPECT_EQ(entry_token(project_entry("/own")), narrow);

    must(clients.disintegrate({.scope = "project", .project_path = "/p"}));
    EXPECT_THAT(active_tokens(), ElementsAre("by hand"));
}

TEST_F(ClientFiles, InstancesHaveTheirOwnTokensAndGuidance) {
    // Two proper instance folders, then one whose number has a sign and one that is a file instead
    // of a folder; the last two must be passed over.
    for (const auto* name :
         {".codex-instance-10/x", ".codex-instance-2/x", ".codex-instance-+3/x", ".codex-instance-4"})
        home.write(name, "");
    const auto targets = discover_targets(home.folders(), tokens, Client::Codex);
    // The main Codex folder comes first, followed by the two instances.
    ASSERT_EQ(targets.size(), 3u);
    // Joined to check the order as well: by number, so 2 comes before 10, where sorting by text
    // would turn them round.
    EXPECT_EQ(targets[1].label + targets[2].label, "实例 2实例 10");

    must(clients.integrate({Client::Codex}));
    must(clients.integrate({Client::Codex, targets[1].config_path}));
    EXPECT_THAT(active_tokens(), ElementsAre("integrate-codex-codex-instance-2", "integrate-codex"));
    // Gives each discovered target the same block, so the removal below can be seen to affect one
    // and spare the others.
    for (const auto& target : guidance.targets(AiClientKind::Codex))
        must(guidance.apply(AiClientKind::Codex, target.guidance_path, "rules"));

    const auto removed = must(clients.disintegrate({Client::Codex, targets[1].config_path}));
    EXPECT_EQ(removed.guidance_path, home / ".codex-instance-2/AGENTS.md");
    // The file held nothing but the block, so it is deleted, and its content remains in the
    // backup.
    EXPECT_THAT(home.read(".codex-instance-2/AGENTS.md.tavik.bak"), HasSubstr("rules"));
    EXPECT_EQ(guidance.targets(AiClientKind::Codex)[1].state, GuidanceState::Missing);
    EXPECT_EQ(guidance.targets(AiClientKind::Codex)[0].state, GuidanceState::UpToDate);
    EXPECT_THAT(active_tokens(), ElementsAre("integrate-codex"));
}

TEST_F(ClientFiles, GuidanceIsWrittenOnlyToReadableTargets) {
    // Two bytes that are not valid UTF-8, followed by the user's text. Writing a block here would
    // damage what cannot be read, so the file is left as it was.
    const auto file = home.write(".claude/CLAUDE.md", "\xc4\xe3 mine");
    EXPECT_EQ(guidance.targets(AiClientKind::ClaudeCode)[0].state, GuidanceState::Unreadable);
    EXPECT_THAT(failure_of(guidance.apply(AiClientKind::ClaudeCode, file, "x")), HasSubstr("原文件未被改动"));
    // Unreadable guidance does not make disintegrating fail; the trouble is handed back beside the
    // result.
    EXPECT_THAT(must(clients.disintegrate({Client::ClaudeCode})).guidance_error.value(),
                HasSubstr("CLAUDE.md：读取指令文件失败"));
    // The file belongs to another client, so it is no valid target for Cursor.
    EXPECT_THAT(failure_of(guidance.apply(AiClientKind::Cursor, file, "x")), HasSubstr("非法的指令文件目标"));

    home.write(file, "mine");
    // Guidance holds no token, so the permissions the user chose are kept, unlike the 0600 of a
    // settings file.
    fs::permissions(file, fs::perms(0644));
    // The suggestion lists the GitHub and GitLab credentials by name; the custom one has no
    // service to be listed under.
    add_credential("hub", CredentialKind::GithubToken, "value-1234");
    add_credential("lab", CredentialKind::GitlabToken, "value-1234");
    add_credential("other", CredentialKind::Custom, "value-1234");
    must(guidance.apply(AiClientKind::ClaudeCode, file, guidance.suggestion(AiClientKind::ClaudeCode)));
    EXPECT_THAT(home.read(file), AllOf(HasSubstr("| GitHub | `hub` |\n"), HasSubstr("| GitLab | `lab`  ⚠️ |\n"),
                                       Not(HasSubstr("`other`"))));
    EXPECT_EQ(mode_of(file), 0644u);
}

TEST_F(ClientFiles, OutdatedGuidanceOfAConnectedClientPromptsUntilDismissed) {
    // An old block alone does not prompt, because no client is connected yet.
    home.write(".claude/CLAUDE.md", "<!-- TAVIK:GUIDANCE:BEGIN v9 -->\n<!-- TAVIK:GUIDANCE:END -->");
    EXPECT_FALSE(guidance.update_notice().should_prompt);

    must(clients.integrate({.scope = "project", .project_path = "/p"}));
    // The global entry does not exist, but the project still uses this client, so the guidance has
    // to stay and no path is reported.
    EXPECT_FALSE(must(clients.disintegrate({Client::ClaudeCode})).guidance_path);
    const auto notice = guidance.update_notice();
    EXPECT_TRUE(notice.should_prompt);

    // Dismissing is tied to the notice's signature and stops the prompt only. The file is still
    // listed as outdated.
    must(guidance.dismiss_notice(notice.signature));
    EXPECT_FALSE(guidance.update_notice().should_prompt);
    EXPECT_EQ(guidance.update_notice().outdated.size(), 1u);
}

}  // namespace
}  // namespace tavik::test
