/*
 * Runs the import, write and compare tools on real files in the test's home folder and on one
 * stored credential, signing_key. Each test imports a key, then tries the tools on other paths and
 * checks both the answer and what is left on disk or in the vault. Writing and comparing need the
 * credential that the import made, so the import comes first.
 */
#include "tools/credentials/key_files.h"

#include "base/files.h"
#include "gate/test_gate.h"

namespace tavik::tools {
namespace {

using test::must;
using testing::HasSubstr;

class KeyFileTools : public testing::Test, public test::TestGate {
protected:
    KeyFileTools() { install(key_file_tools(files)); }

    // The credential name and path are merged last and win over the same keys in args, so a test
    // can only add options such as overwrite.
    Result<gate::ToolOutput> use(const std::string& tool, const fs::path& path, Json args = Json::object()) {
        args.update({{"credential_name", "signing_key"}, {"path", path.string()}});
        return call("credential_" + tool, std::move(args));
    }

    const gate::LocalPaths paths{home.folders()};
    KeyFiles files{vault->rows, vault->credentials, vault->access, paths, CompareAttempts{clock}};
};

TEST_F(KeyFileTools, ABinaryKeyComesBackByteForByteAndPrivate) {
    // The length is given because the third byte is zero, where a C string would end: 4 raw bytes
    // and 13 of text make 17.
    const std::string key("\x30\x82\x00\xff key material", 17);
    const auto original = home.write("key.p12", key);
    const auto restored = home / "restored/key.p12";

    EXPECT_FALSE(use("import_from_file", original)) << "it is no text";
    must(use("import_from_file", original, {{"encoding", "base64"}}));
    must(use("write_file", restored));

    EXPECT_EQ(must(read_file(restored)), key);
    EXPECT_EQ(test::mode_of(restored), 0600u);
    EXPECT_THAT(must(use("compare_file", restored)).text, HasSubstr("完全一致"));
}

TEST_F(KeyFileTools, NothingIsOverwrittenUnasked) {
    const auto import_mode = [&] { return user.asked.get().back().action_summary->facts.back().value; };
    must(use("import_from_file", home.write("first.key", "the first key")));
    EXPECT_EQ(import_mode(), "新建");
    const auto second = home.write("second.key", "the second key");

    // The person is asked and told that the name is taken, yet without overwrite the import still
    // fails.
    EXPECT_FALSE(use("import_from_file", second));
    EXPECT_THAT(import_mode(), HasSubstr("同名已存在"));
    EXPECT_FALSE(use("write_file", second));
    EXPECT_EQ(must(read_file(second)), "the second key");

    visible_credentials = {{"another"}};
    EXPECT_FALSE(use("import_from_file", second, {{"overwrite", true}}));
    EXPECT_THAT(stored_value("signing_key"), HasSubstr("the first key"));
}

TEST_F(KeyFileTools, ProtectedFoldersAreClosedByEveryRoute) {
    must(use("import_from_file", home.write("plain.key", "a harmless key")));
    const auto token = home.write(".com.brontex.tavik/endpoint.json", "kept");
    create_directory_symlink(token.parent_path(), home / "shortcut");
    create_symlink(token, home / "link");

    // The first four paths are one file, reached directly, through a linked folder, through a
    // linked file and through `..`, so comparing the spelling of paths would not do. With
    // overwrite set, an existing target is no reason to refuse.
    for (const auto& path :
         {token, home / "shortcut/endpoint.json", home / "link", home / "shortcut/../.com.brontex.tavik/endpoint.json",
          home.write(".com.brontex.tavik.dev/endpoint.json", "kept"),
          home.write(".local/share/keyrings/login.keyring", "kept"),
          home.write(".config/autostart/x.desktop", "kept")}) {
        EXPECT_FALSE(use("import_from_file", path, {{"overwrite", true}})) << path;
        EXPECT_FALSE(use("write_file", path, {{"overwrite", true}})) << path;
        EXPECT_EQ(must(read_file(path)), "kept");
    }
}

TEST_F(KeyFileTools, ComparingIsTooSlowToGuessWith) {
    must(use("import_from_file", home.write("plain.key", "a harmless key")));
    const auto guess = home.write("guess", "a harmless key\n");

    // The guess has one line break too many, so it is close but not equal. Five comparisons are
    // answered, the sixth is refused, and moving the clock by 60 seconds lets the next through.
    for (int attempt = 0; attempt < 5; ++attempt) EXPECT_THAT(must(use("compare_file", guess)).text, HasSubstr("≈"));
    EXPECT_FALSE(use("compare_file", guess));
    clock.advance(60s);
    EXPECT_TRUE(use("compare_file", guess));
}

}  // namespace
}  // namespace tavik::tools
