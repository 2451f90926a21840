/*
 * Exports and imports vault backups and checks what survives, what is refused and what a refusal
 * leaves behind. The tests work through the vault's commands by name, as a caller would, and
 * compare against a separate Python reader, so that a mistake shared by export and import does not
 * cancel out. Some start from real exports or a stored sample file; others seal a hand-made bundle
 * to reach contents that a normal export would not produce. Each vault has its own home folder,
 * where the backup files are written too.
 */
#include "base/encoding.h"
#include "maintenance/maintained_vault.h"

namespace tavik::test {
namespace {

using maintenance::BackupBundle;

constexpr const char* passphrase = "备份的口令 long enough";

// With a null mode, duplicates are skipped, as the second import of the sample shows.
Json import_args(const fs::path& file, Json mode = nullptr) {
    return {{"passphrase", passphrase}, {"srcPath", file.native()}, {"mode", mode}};
}

/// What an independent reader finds in the vault's export, without the ids and order that differ between vaults.
Json exported_contents(const MaintainedVault& from) {
    // The export stays in the vault's home under this name, and the restore test imports that very
    // file afterwards.
    const auto file = from.home / "contents.tavik";
    from.call("vault_export_backup", {{"passphrase", passphrase}, {"destPath", file.native()}});
    auto text = python_output("tests/maintenance/read_backup.py", {file, passphrase});
    // Ids are replaced by names in the text before it is parsed, which covers every place that
    // refers to a folder, parents included. Two vaults with the same folders then compare equal.
    for (auto folder : from.call("vault_list_folders"))
        text = replace_all(text, *as_string(folder["id"]), *as_string(folder["name"]));
    auto bundle = json(text);
    std::ranges::sort(bundle["credentials"].get_ref<Json::array_t&>(), {},
                      [](const Json& entry) { return string_at(entry, "name"); });
    return bundle;
}

struct Backup : testing::Test, MaintainedVault {
    // Returns the failure text, or "(succeeded)" when the export worked.
    std::string exporting(const fs::path& file, std::string_view with = passphrase) {
        return failure("vault_export_backup", {{"passphrase", with}, {"destPath", file.native()}});
    }
    Json import_bundle(const BackupBundle& bundle, Json mode = nullptr) {
        // Seals the bundle directly, so a test can put in unknown kinds, repeated history or
        // folders that contain themselves.
        const auto file = home.write("made.tavik", must(seal_backup_bundle(bundle, Secret(passphrase))));
        return call("vault_import_backup", import_args(file, mode));
    }
    std::vector<std::string> history_of(std::string_view name) {
        std::vector<std::string> passwords;
        for (const auto& past : must(vault->history.open_all(vault->encryption.vault_key(), credential(name).id))) {
            passwords.push_back(past.password.expose());
        }
        return passwords;
    }

    const fs::path sample = source_path("tests/maintenance/samples/v1.tavik");
};

TEST_F(Backup, RestoresEveryKindIntoAnEmptyVault) {
    const auto folder = add_folder("inner", add_folder("outer"));
    // One credential per kind, named after the kind, so later checks can look each one up by its
    // kind's name. The value has the same mixed fields for all of them.
    for (const auto name : enum_names<CredentialKind>) {
        const auto value = dump_json({{"token", name},
                                      {"password", "第一"},
                                      {"fields", json(R"([{"name": "key", "value": "secret"}])")},
                                      {"inject", json(R"([{"in": "bearer", "value": "{{key}}"}])")}});
        must(vault->credentials.create({.name = std::string(name),
                                        .kind = *enum_from_name<CredentialKind>(name),
                                        .value = Secret(value),
                                        .account = "me",
                                        .remark = "why",
                                        .tags = {{"tag"}},
                                        .folder_id = folder,
                                        .allowed_capabilities = {{"http_request"}},
                                        .expires_at = 1'900'000'000}));
    }
    // Two changes of password give this credential a history, which has to survive the round trip.
    // password_only replaces the password and leaves the other fields of the value alone.
    for (const char* password : {"第二", "第三"}) {
        must(vault->credentials.update(credential("generic_password").id,
                                       {.value = Secret(password), .password_only = true}));
    }
    sql(R"sql(INSERT INTO mail_accounts (id, email, credential_id, imap_host, imap_port, smtp_host, smtp_port, enabled, created_at, updated_at)
        SELECT 'm', 'me@example.com', id, 'in', 993, 'out', 465, 0, 1, 1 FROM vault_credentials WHERE name = 'mail_authcode')sql");

    auto contents = exported_contents(*this);
    EXPECT_EQ(mode_of(home / "contents.tavik"), 0600);
    EXPECT_EQ(contents["credential_count"], 15);
    // Entries are sorted by name, and "custom" comes before "generic_password", so the first one
    // has no history; it then has no history key at all, not an empty list.
    EXPECT_FALSE(contents["credentials"][0].contains("history"));
    // The account refers to its credential by name, because ids differ from vault to vault.
    EXPECT_EQ(contents["mail_accounts"],
              json(R"([{"email": "me@example.com", "display_name": null, "credential_name": "mail_authcode",
        "imap_host": "in", "imap_port": 993, "smtp_host": "out", "smtp_port": 465, "use_ssl": true, "enabled": false, "signature": null}])"));

    MaintainedVault other;
    bool announced = false;
    const auto listening = other.vault->credentials.kinds_changed.connect([&] { announced = true; });
    EXPECT_EQ(
        other.call("vault_import_backup", import_args(home / "contents.tavik")),
        json(
            R"({"imported": 15, "skipped": 0, "overwritten": 0, "mail_accounts": 1, "folders_created": 2, "failed": 0, "errors": []})"));
    // Compares the restored vault's own export with the first one, history and folders included.
    // The loop below then compares the stored values inside the two vaults.
    EXPECT_EQ(exported_contents(other), contents);
    for (const auto name : enum_names<CredentialKind>) EXPECT_EQ(other.stored_value(name), stored_value(name));
    EXPECT_TRUE(announced);
}

TEST_F(Backup, AFrozenSampleStaysReadableAndAddsNothingTwice) {
    call("vault_import_backup", import_args(sample));
    EXPECT_EQ(stored_value("forum"), R"({"password":"现在的口令"})");
    EXPECT_EQ(folder_of("forum"), "个人/论坛");
    EXPECT_EQ(credential("forum").remark, fmt::format("从 {} 导入", sample));
    EXPECT_THAT(history_of("forum"), ElementsAre("earlier"));

    // Only the letter case of the address changes. The account must still be recognised, so the
    // second import adds no mail account.
    sql("UPDATE mail_accounts SET email = 'ME@example.com'");
    EXPECT_EQ(
        call("vault_import_backup", import_args(sample)),
        json(
            R"({"imported": 0, "skipped": 2, "overwritten": 0, "mail_accounts": 0, "folders_created": 0, "failed": 0, "errors": []})"));
}

TEST_F(Backup, ADamagedFileOrAWrongPassphraseChangesNothing) {
    const auto good = must(read_file(sample));
    // Replaces one field of a good file and leaves the rest intact, so that the file passes the
    // other checks and fails at the one under test.
    const auto with = [&](const char* pointer, Json value) {
        auto file = json(good);
        file[Json::json_pointer(pointer)] = value;
        return dump_json(file);
    };
    // A single changed bit in the ciphertext must make decryption fail, with the same message as a
    // wrong password, since the two cannot be told apart.
    auto flipped = must(base64_decode(*string_at(json(good), "ciphertext")));
    flipped[40] ^= 1;
    // "AAA" is not complete base64. "AAAA" is, but decodes to 3 bytes: too short for an Argon2
    // salt, and the source of the 3 in the nonce message.
    const std::pair<std::string, const char*> cases[] = {
        {good.substr(0, good.size() / 2), "不是合法 .tavik 文件: EOF"},
        {with("/magic", "tavik"), "魔数不匹配: 期望 TAVIK, 实际 tavik"},
        {with("/version", 2), "期望 v1, 实际 v2"},
        {with("/salt", "AAA"), "salt base64 解码失败"},
        {with("/salt", "AAAA"), "Argon2 派生失败"},
        {with("/argon2/m_cost", 262'145), "加密参数超出允许范围"},
        {with("/argon2/t_cost", 0), "Argon2 参数无效"},
        {with("/nonce", "AAAA"), "nonce 长度异常: 3"},
        {with("/ciphertext", "AAAA"), "解密失败：密码错误或文件已损坏"},
        {with("/ciphertext", base64_encode(flipped)), "解密失败：密码错误或文件已损坏"},
    };
    for (const auto& [bytes, message] : cases) {
        EXPECT_THAT(failure("vault_import_backup", import_args(home.write("bad.tavik", bytes))), HasSubstr(message));
    }
    // One byte over the limit is enough. Both sizes round to 64 MB in the message, which is why it
    // shows the same number twice.
    fs::resize_file(home / "bad.tavik", maintenance::max_backup_size + 1);
    EXPECT_THAT(failure("vault_import_backup", import_args(home / "bad.tavik")),
                HasSubstr("过大（64 MB，上限 64 MB）"));
    EXPECT_THAT(failure("vault_import_backup", {{"passphrase", "wrong"}, {"srcPath", sample.native()}}),
                StartsWith("ENCRYPTION_FAILED"));

    // Checked after all the failures together: none of them may have left a credential or folder
    // behind.
    EXPECT_THAT(must(vault->rows.list()), IsEmpty());
    EXPECT_THAT(call("vault_list_folders"), IsEmpty());
}

TEST_F(Backup, DuplicatesAreRenamedOrOverwrittenOnRequest) {
    const auto id =
        must(vault->credentials.create(
                 {.name = "site", .kind = CredentialKind::GenericPassword, .value = Secret("first"), .remark = "mine"}))
            .id;
    must(vault->credentials.update(id, {.value = Secret("second")}));
    BackupBundle bundle{
        .credentials = {{.name = "site", .kind = "generic_password", .value = Secret("theirs"), .folder_id = "f"}},
        .folders = {{"f", "filed"}}};
    // The list repeats "a" and contains "first", which the vault has in its own history of this
    // credential.
    for (const char* password : {"a", "first", "b", "a"})
        bundle.credentials[0].history.push_back({Secret(password), 1});

    // Keeps both: the incoming credential gets a suffixed name and the existing one is not
    // touched.
    EXPECT_EQ(import_bundle(bundle, "rename_duplicates")["imported"], 1);
    EXPECT_EQ(stored_value("site_imported_1750000000"), "theirs");
    EXPECT_EQ(stored_value("site"), "second");

    EXPECT_EQ(import_bundle(bundle, "overwrite_duplicates")["overwritten"], 1);
    EXPECT_EQ(stored_value("site"), "theirs");
    // Overwriting keeps the id, so references to the credential stay valid, but the remark is
    // cleared because the incoming entry has none.
    EXPECT_EQ(credential("site").id, id);
    EXPECT_EQ(credential("site").remark, std::nullopt);
    EXPECT_EQ(folder_of("site"), "filed");
    // The histories are merged without repeats: "a" and "b" come from the bundle once each, and
    // "first" appears once although both sides had it.
    EXPECT_THAT(history_of("site"), ElementsAre("a", "b", "first"));
}

TEST_F(Backup, OneBadItemCostsOnlyItself) {
    // Faults that hang together: the mail account needs the credential of unknown kind, "fine"
    // lies in a folder that is its own parent, another folder has a blank name, and the last one
    // names a parent that does not exist.
    auto summary =
        import_bundle({.credentials = {{.name = "future", .kind = "passkey"},
                                       {.name = "fine", .kind = "custom", .value = Secret("x"), .folder_id = "loop"}},
                       .mail_accounts = {{.email = "me@example.com", .credential_name = "future"}},
                       .folders = {{"loop", "环", "loop"}, {"blank", " "}, {"orphan", "孤儿", "missing"}}});
    EXPECT_THAT(
        strings_at(summary, "errors"),
        ElementsAre(StartsWith("文件夹「 」还原失败"), StartsWith("文件夹「环」的上级没能还原"),
                    "future: 未知凭据类型 passkey", "邮件账户 me@example.com 的授权码凭据「future」缺失，跳过"));
    // Counts the credential alone; folder and mail account problems appear just in the errors. The
    // one folder created is the orphan, which loses its parent but is kept, while "fine" is
    // restored outside any folder.
    EXPECT_EQ(summary["failed"], 1);
    EXPECT_EQ(summary["folders_created"], 1);
    EXPECT_EQ(folder_of("fine"), "");
}

TEST_F(Backup, NeedsAStrongPassphrase) {
    // Has all four classes of characters but only 11 characters.
    EXPECT_THAT(exporting(home / "out", "aB3$aB3$aB3"), HasSubstr("备份密码太弱"));
    // Long enough, but with two classes each. The full-width digit, the Chinese characters and the
    // spaces do not count as a third.
    for (const char* weak : {"abcdefgh1234", "abcdefGHIJK３", "abcdef 汉字 GHI"}) {
        EXPECT_THAT(exporting(home / "out", weak), HasSubstr("至少 3 类")) << weak;
    }
    // Twelve characters with three classes pass, and accented letters count as lower and upper
    // case. Sixteen characters pass with a single class.
    for (const char* strong : {"abcdEFGH1234", "éééééÉÉÉÉÉ。。", "aaaaaaaaaaaaaaaa"})
        EXPECT_EQ(exporting(home / "out", strong), "(succeeded)");
}

TEST_F(Backup, AFailedExportLeavesTheEarlierFile) {
    EXPECT_THAT(exporting(home / ".."), HasSubstr("目标不是文件路径"));
    EXPECT_THAT(exporting(home / "no/folder"), StartsWith("IO_ERROR"));

    home.write("out", "the earlier backup");
    // Without its table the export fails while reading the vault. The earlier file must survive
    // that, so the destination may not be emptied or replaced before the new contents are
    // complete.
    sql("ALTER TABLE mail_accounts RENAME TO unreadable");
    EXPECT_THAT(exporting(home / "out"), StartsWith("DATABASE_ERROR"));
    EXPECT_EQ(home.read("out"), "the earlier backup");
}

TEST_F(Backup, AnUnreadableRestrictionDoesNotComeBackAsNone) {
    add_credential("token", CredentialKind::Custom, "value");
    // The stored list is no longer valid JSON. The export still succeeds, but the restored
    // credential has to refuse the capability: brought back as no restriction, it would allow
    // everything.
    sql("UPDATE vault_credentials SET allowed_capabilities = '[broken'");
    ASSERT_EQ(exporting(home / "out"), "(succeeded)");
    MaintainedVault other;
    other.call("vault_import_backup", import_args(home / "out"));
    EXPECT_FALSE(capability_allowed_for_credential(other.credential("token"), "http_request"));
}

}  // namespace
}  // namespace tavik::test
