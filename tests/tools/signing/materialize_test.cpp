/*
 * Calls the tool that writes a code-signing credential's parts to a local folder, through the
 * gate, and then reads back the folder, the answer and the audit row. Most tests go through the
 * fixture's one helper, which stores a single credential per test and has each answer searched for
 * the profile's secrets. Tests that need several credentials, or one whose value the tool cannot
 * use, add them under other names and call the tool directly. Destinations that are meant to work
 * lie under the test's own home.
 */
#include "base/files.h"
#include "tools/signing/test_signing.h"

namespace tavik::tools {
namespace {

using test::failure_of;
using test::json;
using test::must;
using testing::HasSubstr;
using testing::StartsWith;
using vault::CredentialKind;

constexpr const char* tool = "codesign_materialize_local";

class Materialize : public test::SigningTools {
protected:
    // Stores `profile` on the first call only, so a later call in the same test works on the first
    // profile whatever it passes. The credential name in `args` is overwritten; a missing dest_dir
    // becomes `out` in the home.
    std::string materialize(const Json& profile, Json args = Json::object()) {
        if (!stored_) add_credential("signing", CredentialKind::CodeSigning, dump_json(profile));
        stored_ = true;
        args.update({{"credential_name", "signing"}}, true);
        if (!args.contains("dest_dir")) args["dest_dir"] = (home / "out").native();
        return shown(tool, args);
    }

    // Bare names, sorted, because a folder listing promises no order and the tests compare with
    // fixed lists.
    std::vector<std::string> files_in(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& path : must(list_folder(folder))) names.push_back(path.filename());
        std::ranges::sort(names);
        return names;
    }

    bool stored_ = false;
};

TEST_F(Materialize, WritesExactlyWhatTheProfileHoldsForItsOwnerAlone) {
    // Two levels deep, so that the mode of the parent folder can be checked as well.
    const auto out = home / "build/sign";
    EXPECT_EQ(materialize(test::full_profile(), {{"dest_dir", out.native()}}),
              fmt::format("✓ 已在本地重建签名工具箱（4 个文件）：\n  目录: {}\n"
                          "  文件: key.txt, pwd.txt, Developer_ID_Application.p12, mac.txt\n"
                          "  ⚠️ 明文证书/密码已落盘，用完请手动删除该目录。",
                          out));

    EXPECT_EQ(must(read_file(out / "key.txt")), "4f1c7a52-0d3e-licence");
    EXPECT_EQ(must(read_file(out / "pwd.txt")), "win-sign-password");
    EXPECT_EQ(must(read_file(out / "Developer_ID_Application.p12")), test::certificate_bytes);
    // After the heading, one line for each macOS field that belongs in the text, and no newline
    // after the last. The provider and the base64 text are not among them.
    EXPECT_EQ(must(read_file(out / "mac.txt")),
              "苹果开发者账号信息：\n企业开发者证书名称： \"Developer ID Application: Example (TEAM123456)\"\n"
              "开发者账户：dev@example.com\n专用密码：abcd-efgh-ijkl-mnop\n团队ID：TEAM123456\n"
              "企业开发者证书密码：p12-password-1");
    // 0600 lets the owner alone read and write a file; 0700 on the folder and on its parent keeps
    // other users from entering.
    for (const auto& name : files_in(out)) EXPECT_EQ(test::mode_of(out / name), 0600u) << name;
    EXPECT_EQ(test::mode_of(out), 0700u);
    EXPECT_EQ(test::mode_of(out.parent_path()), 0700u);

    const auto row = audit_rows().back();
    EXPECT_EQ(row.response_summary, fmt::format("codesign_materialize_local -> {} (4 files)", out));
    EXPECT_EQ(user.asked.get().size(), 1u) << "it always asks";
}

TEST_F(Materialize, WritesOnlyTheChosenPart) {
    // Case does not matter, and a long name does as well as a short one: `WIN` and `Windows` give
    // the same two files. The lists are in byte order, which puts the capital D first.
    const struct {
        const char* os;
        std::vector<std::string> files;
    } cases[] = {
        {"WIN", {"key.txt", "pwd.txt"}},
        {"Windows", {"key.txt", "pwd.txt"}},
        {"MacOS", {"Developer_ID_Application.p12", "mac.txt"}},
        {"both", {"Developer_ID_Application.p12", "key.txt", "mac.txt", "pwd.txt"}},
    };
    for (const auto& [os, files] : cases) {
        // A folder for each case, or the files of one would be counted in the next.
        const auto out = home / os;
        EXPECT_THAT(materialize(test::full_profile(), {{"os", os}, {"dest_dir", out.native()}}), StartsWith("✓"));
        EXPECT_EQ(files_in(out), files) << os;
    }
    // The space before `win` is not trimmed away, so it is refused just like an unknown system.
    for (const auto* os : {" win", "linux"}) {
        EXPECT_EQ(materialize(test::full_profile(), {{"os", os}}), "参数无效: os 必须是 win / mac / both 之一");
    }
}

TEST_F(Materialize, WritesAFileForEachFieldThatIsThere) {
    // A null argument leaves its section out of the profile instead of storing a null there.
    const auto case_of = [](Json windows, Json macos) {
        Json profile = {{"profile", "p"}};
        if (!windows.is_null()) profile["windows"] = windows;
        if (!macos.is_null()) profile["macos"] = macos;
        return profile;
    };
    // Presence decides, not content: an empty license_uuid still gives an empty key.txt, while the
    // absent sign_password gives no pwd.txt. White space around the base64 text is dropped before
    // decoding, and mac.txt has no line for a field that is absent. A provider alone brings no
    // mac.txt, as the certificate case shows.
    const struct {
        Json profile;
        std::map<std::string, std::string> files;
    } cases[] = {
        {case_of({{"provider", "x"}, {"sign_password", "only the password"}}, nullptr),
         {{"pwd.txt", "only the password"}}},
        {case_of({{"provider", "x"}, {"license_uuid", ""}}, nullptr), {{"key.txt", ""}}},
        {case_of(nullptr, {{"provider", "x"}, {"p12_base64", " \t" + base64_encode("cert") + "\n"}}),
         {{"Developer_ID_Application.p12", "cert"}}},
        {case_of(nullptr, {{"provider", "x"}, {"team_id", "T1"}}), {{"mac.txt", "苹果开发者账号信息：\n团队ID：T1"}}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto out = home / fmt::format("case{}", i);
        // Each case needs a credential of its own, which the fixture's helper would not give: it
        // keeps the first profile.
        add_credential(fmt::format("case_{}", i), CredentialKind::CodeSigning, dump_json(cases[i].profile));
        must(call(tool, {{"credential_name", fmt::format("case_{}", i)}, {"dest_dir", out.native()}}));
        std::map<std::string, std::string> found;
        for (const auto& name : files_in(out)) found[name] = must(read_file(out / name));
        EXPECT_EQ(found, cases[i].files) << i;
    }
}

TEST_F(Materialize, RefusesWhatItCannotWrite) {
    const auto windows_only = json(R"({"profile":"p","windows":{"provider":"x","license_uuid":"lic"}})");
    const auto out = home / "empty";
    EXPECT_EQ(materialize(windows_only, {{"os", "mac"}, {"dest_dir", out.native()}}),
              "参数无效: 凭据「signing」没有可落地的内容（对应段为空）");
    // The refusal for want of content still leaves the destination folder created.
    EXPECT_TRUE(is_folder(out));

    // A path without a leading slash is relative here, even one with a drive letter such as
    // `C:\build\sign`.
    for (const auto* dest : {"C:relative", "\\folder", "relative/out", "C:\\build\\sign"}) {
        EXPECT_EQ(materialize(windows_only, {{"dest_dir", dest}}),
                  fmt::format("参数无效: dest_dir 必须是绝对路径: {}", dest));
    }
    // Being absolute is not enough: this folder is turned down with a permission error instead of
    // an argument error.
    EXPECT_THAT(materialize(windows_only, {{"dest_dir", (home / ".local/share/com.brontex.tavik/x").native()}}),
                StartsWith("权限被拒绝: 拒绝操作此路径"));

    // In the raw string `\n` is JSON's escape, so the base64 text has a line break in its middle.
    // White space is forgiven at the ends only, and this fails to decode.
    add_credential("broken", CredentialKind::CodeSigning,
                   R"({"profile":"p","macos":{"provider":"x","p12_base64":"QUJD\nREVG"}})");
    EXPECT_THAT(answer(tool, {{"credential_name", "broken"}, {"dest_dir", out.native()}}),
                StartsWith("能力执行失败: .p12 base64 解码失败: "));
    add_credential("not_signing", CredentialKind::Custom, "just text");
    EXPECT_THAT(answer(tool, {{"credential_name", "not_signing"}, {"dest_dir", out.native()}}),
                StartsWith("能力执行失败: 解析 code_signing 凭据 JSON 失败: "));
}

TEST_F(Materialize, ReplacesItsOwnFilesAndNoLinkTarget) {
    const auto out = home / "out";
    const auto elsewhere = home.write("elsewhere.txt", "must stay");
    home.write("out/key.txt", "old licence");
    home.write("out/notes.txt", "mine");
    // Writing through this link would overwrite a file outside the folder.
    create_symlink(elsewhere, out / "pwd.txt");

    // Names no dest_dir, so the helper picks `out`, the folder filled above.
    materialize(test::full_profile(), {{"os", "win"}});
    EXPECT_EQ(must(read_file(out / "key.txt")), "4f1c7a52-0d3e-licence");
    EXPECT_EQ(must(read_file(out / "pwd.txt")), "win-sign-password");
    // The link itself has given way to a regular file, which is why its target keeps the old text.
    EXPECT_FALSE(is_symlink(out / "pwd.txt"));
    EXPECT_EQ(must(read_file(elsewhere)), "must stay");
    EXPECT_EQ(must(read_file(out / "notes.txt")), "mine");
}

}  // namespace
}  // namespace tavik::tools
