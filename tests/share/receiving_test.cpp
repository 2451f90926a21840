/*
 * Exercises receiving a share pack: inspecting it without a key, checking it, and extracting it
 * into a folder. Each test starts with a fresh home and one pack that opens in two ways, by the
 * passphrase or by Bob's identity, so a test chooses the way in by what it passes. Outcomes are
 * compared as user-visible text, and the disk is looked at after refusals as well as successes.
 */
#include "share/receiving.h"

#include <gmock/gmock.h>

#include "share/test_packs.h"
#include "support/places.h"

namespace tavik::test {
namespace {

using namespace share;

class Receiving : public ::testing::Test {
protected:
    TempHome home;
    // Members are initialised in the order they stand, so home must come before the pack that is
    // written into it. The folder below is named but not made, which lets a test tell whether
    // extracting made it.
    const fs::path pack = home.write("in.tvks", make_pack({{"x.txt", "bytes"}}, Secret("passphrase"), {bob_public}));
    const fs::path folder = home / "received";
};

TEST_F(Receiving, InspectsAPackWithoutAnyKey) {
    EXPECT_EQ(dump_record(must(inspect_share_pack(pack))),
              fmt::format(R"({{"version":1,"hasPasswordSlot":true,"fileSize":{},"revealsNames":false}})",
                          fs::file_size(pack)));
    EXPECT_EQ(failure_of(inspect_share_pack(home.write("short.tvks", "0123456789"))),
              "参数无效: 这不是 Tavik 分享包（文件头不匹配）");
}

TEST_F(Receiving, OpensWithTheIdentityAndFallsBackToThePassphrase) {
    const auto stranger = Secret::random(32);
    const struct {
        std::string name, passphrase;
        std::optional<Secret> identity;
        // Holds the extracted file's name on success and the error message on failure, so one
        // column serves both kinds of case.
        std::string outcome;
    } cases[] = {
        {"the recipient", "", bob_secret, "x.txt"},
        {"another machine with the passphrase", "passphrase", stranger, "x.txt"},
        {"another machine without it", "", stranger, "参数无效: 口令不正确，或分享包的文件头已被篡改"},
        {"a machine without an identity", "", std::nullopt,
         "参数无效: 请输入口令 —— 本机还没有收件人身份，无法免口令打开"},
        {"a wrong passphrase", "wrong", std::nullopt, "参数无效: 口令不正确，或分享包的文件头已被篡改"},
    };
    for (const auto& [name, passphrase, identity, outcome] : cases) {
        SCOPED_TRACE(name);
        // The check must run before the extraction: once the folder exists, a check that wrote
        // something could no longer be noticed.
        const auto checked = check_share_pack(pack, Secret(passphrase), identity);
        EXPECT_FALSE(path_exists(folder)) << "a check writes nothing";
        const auto result = extract_share_pack(pack, Secret(passphrase), identity, folder);
        EXPECT_EQ(result ? fs::path(result->paths.at(0)).filename().native() : result.error().message(), outcome);
        EXPECT_EQ(checked ? "x.txt" : checked.error().message(), outcome) << "the check says what extracting would";
        EXPECT_EQ(is_folder(folder), bool(result)) << "nothing is made before a slot opens";
        // Without this the next round's absence check would fail, and the second success would be
        // called "x (2).txt" instead of "x.txt".
        fs::remove_all(folder);
    }
}

TEST_F(Receiving, ADamagedPackIsTheSharesOwnFailure) {
    auto bytes = home.read("in.tvks");
    // One flipped bit in the last byte leaves the header whole, so the passphrase still opens its
    // slot and the failure has to blame the contents instead of the passphrase.
    bytes.back() ^= 0x01;
    const auto result =
        extract_share_pack(home.write("damaged.tvks", bytes), Secret("passphrase"), std::nullopt, folder);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), "INVALID_INPUT");
    EXPECT_EQ(result.error().message(), "参数无效: 分享包内容已损坏或被篡改（口令是对的）");
}

TEST_F(Receiving, ExtractingAgainKeepsWhatIsThereAndSaysWhatItWrote) {
    std::vector<uint64_t> progress;
    for (int round = 0; round < 3; ++round) {
        must(extract_share_pack(pack, Secret("passphrase"), std::nullopt, folder,
                                [&](uint64_t done, uint64_t) { progress.push_back(done); }));
    }
    // The rounds above made x.txt, x (2).txt and x (3).txt, so this fourth extraction must report
    // x (4).txt. It passes no callback, which is why progress holds three pairs: 0, then all 5
    // bytes.
    const auto last = must(extract_share_pack(pack, Secret(""), bob_secret, folder));
    EXPECT_EQ(dump_record(last),
              fmt::format(R"({{"paths":["{}"],"note":"给你的","expiresAt":null,"createdAt":"2026-12-28 12:00:00",)"
                          R"("totalBytes":5}})",
                          (folder / "x (4).txt").native()));
    EXPECT_EQ(home.read("received/x (3).txt"), "bytes");
    EXPECT_EQ(progress, (std::vector<uint64_t>{0, 5, 0, 5, 0, 5}));
}

// A start acts on the notes in our data folder: a pack received is never written there, nor through a link to it.
TEST_F(Receiving, NothingIsReceivedIntoOurOwnFolders) {
    const auto folders = home.folders();
    // Writing app.db also makes the data folder, and gives the listing at the end its one expected
    // name.
    home.write(folders.app_data().lexically_relative(home.path()) / "app.db", "the vault");
    const StagingRecords records(folders.app_data() / "staging", {folders.app_data(), folders.app_home()});
    fs::create_directory_symlink(folders.app_data(), home / "link");
    // A folder that doesn't stand yet, then "..", leads where it leads once made, and goes again.
    const auto data = folders.app_data().lexically_relative(home.path());
    for (const auto& into : {folders.app_data() / "staging", home / "link/staging", folders.app_data() / "new/deep",
                             home / "Gone/.." / data, home / "Gone/.." / data / "staging"}) {
        SCOPED_TRACE(into);
        const auto result = extract_share_pack(pack, Secret("passphrase"), std::nullopt, into, {}, records);
        std::printf("received into %s: %s\n", into.c_str(), result ? "ok" : result.error().message().c_str());
        // A pack that was received after all yields "received", which fails the match without
        // reading an error that isn't there.
        EXPECT_THAT(result ? "received" : result.error().message(),
                    testing::HasSubstr("不能解到 Tavik 自身的数据目录里"));
        EXPECT_FALSE(path_exists_or_link(home / "Gone"));
    }
    EXPECT_EQ(names_in(folders.app_data()), std::vector<std::string>{"app.db"});
    // The same records let an ordinary folder through, so the refusals above are due to the place.
    EXPECT_EQ(must(extract_share_pack(pack, Secret("passphrase"), std::nullopt, folder, {}, records)).paths.size(), 1U);
}

}  // namespace
}  // namespace tavik::test
