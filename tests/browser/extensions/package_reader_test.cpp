/*
 * Feeds extension packages, built in memory or on disk, to the reader and compares the signature
 * state, the id, the unpacked tree or the exact refusal text. The fixture numbers its reads and
 * gives each a work folder of its own, so what one read leaves on disk can't be taken for the
 * result of another. Refusals are compared as whole strings of code and message, so rewording one
 * breaks these tests. The path tests at the end need no package and call the path and id helpers
 * directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <unistd.h>

#include "base/encoding.h"
#include "base/process.h"
#include "browser/extensions/package_paths.h"
#include "browser/extensions/package_reader.h"
#include "browser/extensions/packages.h"
#include "browser/extensions/unpack.h"
#include "support/manual_clock.h"
#include "support/places.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace browser::extensions;
using ext::Entry;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Expected wherever a proof fails its check; a package whose proofs don't include the signed id's
// key gets a different text.
constexpr std::string_view forged = "DANGEROUS_OPERATION: 危险操作被拒绝: 安装包签名无效，可能被改动过，已停止安装";

// Every test gets a fresh fixture, so the count starts at zero and the first read of a test
// unpacks into "work-1".
class PackageReader : public testing::Test {
protected:
    // The count goes up before the call, so the folder passed to the reader is the one that work()
    // still names when the test looks at the result.
    Result<ExtensionPackage> read(PackageInput input) {
        ++reads_;
        return read_extension_package(input, work(), "zh-CN", clock);
    }
    // Without an expected id there is nothing for the package's own id to be compared with, as for
    // a file the user picks.
    Result<ExtensionPackage> read_crx(std::string bytes, std::optional<std::string> expected = std::nullopt) {
        return read({.form = PackageInput::Form::Crx,
                     .bytes = std::move(bytes),
                     .expected_id = std::move(expected),
                     .source = ExtSource::CrxFile});
    }
    Result<ExtensionPackage> read_zip(std::string bytes) {
        return read({.form = PackageInput::Form::Zip, .bytes = std::move(bytes)});
    }
    // Follows the count, so it names the folder of the latest read: look at it after that read and
    // before the next. An earlier package's folder is still reachable through its `root`.
    fs::path work() const { return home / fmt::format("work-{}", reads_); }
    // Success gives "read", so a table of cases can list an accepted package beside the refused
    // ones and compare both the same way.
    static std::string failure(const Result<ExtensionPackage>& read) {
        return read ? "read" : std::string(read.error().code()) + ": " + read.error().message();
    }

    TempHome home;
    ManualClock clock;
    int reads_ = 0;
};

TEST_F(PackageReader, VerifiesACrx3WhoseEveryRsaProofHoldsAndKnowsItByTheDevelopersKey) {
    const auto developer = ext::rsa_key();
    const auto archive = ext::extension_zip({{"name", "Good"}});
    const auto package = must(read_crx(ext::crx3(archive, developer.get())));
    EXPECT_EQ(package.signature, ExtSignature::Verified);
    EXPECT_EQ(package.id, extension_id_from_key(ext::public_der(developer.get())));
    EXPECT_EQ(package.public_key, ext::public_der(developer.get()));
    EXPECT_EQ(package.manifest.name, "Good");
    EXPECT_EQ(package.root, work() / "ext");
    EXPECT_EQ(package.report.findings.front().code, "sig.verified");
}

// The other packages come from the test's own helpers, and a misreading of the format shared by
// helpers and reader would pass there. A package made by another program shows it. The test is
// skipped where Chromium isn't found.
TEST_F(PackageReader, ReadsWhatChromiumPacks) {
    const auto chromium = find_program("chromium");
    if (!chromium) GTEST_SKIP() << "chromium is not installed";
    const auto source = home / "packed";
    home.write("packed/manifest.json", ext::manifest_text({{"name", "Packed"}, {"permissions", {"tabs"}}}));
    home.write("packed/background.js", "chrome.tabs.query({}, () => {});");
    // The profile lies in the temporary home, so the run doesn't touch the user's own. Packing
    // writes packed.crx and the new key packed.pem beside the source folder.
    std::vector<std::string> args = {"--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--user-data-dir=" + (home / "ud").native(),
                                     "--pack-extension=" + source.native()};
    // Chromium won't start as root with its sandbox on, which is the usual case in a container.
    if (geteuid() == 0) args.push_back("--no-sandbox");
    const auto run = run_process({.program = chromium->native(), .args = args}, {.timeout = std::chrono::seconds(120)});
    // The exit status isn't looked at: the package on disk decides, and the program's error output
    // is shown if it is absent.
    ASSERT_TRUE(run && path_exists(home / "packed.crx")) << (run ? run->err : "chromium did not start");

    const auto package =
        must(read({.form = PackageInput::Form::Crx, .path = home / "packed.crx", .source = ExtSource::CrxFile}));
    EXPECT_EQ(package.signature, ExtSignature::Verified);
    EXPECT_EQ(package.manifest.name, "Packed");
    EXPECT_EQ(package.report.level, RiskLevel::Medium);
    // Two files are packed but one is counted: the manifest is not among the scanned files.
    EXPECT_EQ(package.report.files_scanned, 1U);
    // The id is the one the packer's own key file gives.
    const auto pem = must(read_file(home / "packed.pem"));
    // The BIO reads straight from `pem` without copying, so the text must outlive it. The parsed
    // key doesn't depend on the BIO, which can go at once; a failed parse gives a null key, caught
    // by the assertion below.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    const ext::Key key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    ASSERT_TRUE(key);
    EXPECT_EQ(package.id, extension_id_from_key(ext::public_der(key.get())));
}

TEST_F(PackageReader, RefusesForgedBrokenAndMissingProofs) {
    const auto developer = ext::rsa_key();
    const auto other = ext::rsa_key();
    const auto archive = ext::extension_zip();
    const auto der = ext::public_der(developer.get());
    // The signed data carries the id of the developer's key, and a signature covers this data
    // together with the archive. Changing either one, or signing with a key of another id, gives a
    // different refusal below.
    const auto data = ext::crx3_signed_data(ext::id_value(der));
    const auto good = ext::Proof{der, ext::sign_sha256(developer.get(), ext::crx3_message(data, archive))};
    const auto other_der = ext::public_der(other.get());
    const std::string garbage = "not a key at all";
    const auto garbage_data = ext::crx3_signed_data(ext::id_value(garbage));

    struct Case {
        std::string name;
        std::string crx;
        std::string expected;
    };
    // Each case breaks one thing. The short id comes with a proof made over other signed data, yet
    // the length is what gets reported, so it is checked before the proofs. The header past the
    // end declares 1,048,576 bytes and has one. In the long varint ten bytes of 0xff each announce
    // another, while a 64-bit value needs ten at most. The byte 0x0b is field 1 with wire type 3,
    // since 1 * 8 + 3 = 11.
    const std::vector<Case> cases = {
        {"an archive changed after signing", ext::crx3_with(ext::extension_zip({{"name", "Evil"}}), {good}, data),
         std::string(forged)},
        {"a second proof that does not hold", ext::crx3_with(archive, {good, {other_der, std::string(256, 'x')}}, data),
         std::string(forged)},
        // A key that can't be read is a proof that fails, even when its id is the signed one.
        {"an undecodable key that claims the id", ext::crx3_with(archive, {{garbage, "sig"}}, garbage_data),
         std::string(forged)},
        {"a proof by another key than the signed id's",
         ext::crx3_with(archive, {{other_der, ext::sign_sha256(other.get(), ext::crx3_message(data, archive))}}, data),
         "DANGEROUS_OPERATION: 危险操作被拒绝: 安装包里找不到开发者签名，已停止安装"},
        {"no proof", ext::crx3_with(archive, {}, data),
         "DANGEROUS_OPERATION: 危险操作被拒绝: 安装包里找不到开发者签名，已停止安装"},
        {"no signed header", std::string("Cr24") + ext::u32(3) + ext::u32(0) + archive,
         "INVALID_INPUT: 参数无效: 安装包格式不对：缺少签名数据"},
        {"a short id", ext::crx3_with(archive, {good}, ext::field(1, std::string(15, 'i'))),
         "INVALID_INPUT: 参数无效: 安装包格式不对：扩展 ID 长度不对"},
        {"a header past the end", std::string("Cr24") + ext::u32(3) + ext::u32(1 << 20) + "x",
         "INVALID_INPUT: 参数无效: 安装包格式不对：文件头被截断"},
        {"a varint of eleven bytes",
         std::string("Cr24") + ext::u32(3) + ext::u32(11) + std::string(10, '\xff') + "\x01",
         "INVALID_INPUT: 参数无效: 安装包格式不对：数字字段太长"},
        {"an unknown wire type", std::string("Cr24") + ext::u32(3) + ext::u32(1) + "\x0b",
         "INVALID_INPUT: 参数无效: 安装包格式不对：文件头里有不认识的字段类型"},
        {"version 4", std::string("Cr24") + ext::u32(4),
         "INVALID_INPUT: 参数无效: 安装包格式不对：不支持的 CRX 版本 4"},
        {"no magic", archive, "INVALID_INPUT: 参数无效: 安装包格式不对：不是 CRX 安装包"},
        {"cut in the version", "Cr24\x03", "INVALID_INPUT: 参数无效: 安装包格式不对：文件太短"},
    };
    for (const auto& c : cases) {
        const auto read = read_crx(c.crx);
        EXPECT_EQ(failure(read), c.expected) << c.name;
        // A refused package must not leave a manifest behind, or the folder could pass for an
        // unpacked extension.
        EXPECT_FALSE(path_exists(work() / "ext" / "manifest.json")) << c.name;
    }
}

TEST_F(PackageReader, TakesAnEcdsaDeveloperProofAndACrx2AsUnverified) {
    const auto rsa = ext::rsa_key();
    const auto ec = ext::ec_key();
    const auto archive = ext::extension_zip();
    const auto ec_der = ext::public_der(ec.get());
    const auto data = ext::crx3_signed_data(ext::id_value(ec_der));
    const auto rsa_proof =
        ext::Proof{ext::public_der(rsa.get()), ext::sign_sha256(rsa.get(), ext::crx3_message(data, archive))};
    // The RSA proof holds but belongs to another key; the ECDSA proof has the signed id's key and
    // a signature that is mere text. The package is still read, as unverified, and its id comes
    // from the ECDSA key.
    const auto ecdsa = must(read_crx(ext::crx3_with(archive, {rsa_proof, {ec_der, "unchecked", false}}, data)));
    EXPECT_EQ(ecdsa.signature, ExtSignature::Unverified);
    EXPECT_EQ(ecdsa.id, extension_id_from_key(ec_der));
    EXPECT_EQ(ecdsa.report.findings.back().code, "sig.unverified");

    const auto old = must(read_crx(ext::crx2(archive, rsa.get())));
    EXPECT_EQ(old.signature, ExtSignature::Unverified);
    EXPECT_EQ(old.id, extension_id_from_key(ext::public_der(rsa.get())));
}

TEST_F(PackageReader, ComparesTheStoresIdBeforeUnpackingAnything) {
    const auto developer = ext::rsa_key();
    const auto crx = ext::crx3(ext::extension_zip(), developer.get());
    // Thirty-two letters "a" are a well-formed id, so the refusal comes from the comparison and
    // not from the id's shape.
    EXPECT_EQ(failure(read_crx(crx, std::string(32, 'a'))),
              "DANGEROUS_OPERATION: 危险操作被拒绝: 下载到的扩展和商店里的不是同一个（ID 对不上），已停止安装");
    // Not even the folder exists, a stronger check than the absent manifest in the table of forged
    // packages.
    EXPECT_FALSE(path_exists(work() / "ext"));
    EXPECT_TRUE(read_crx(crx, extension_id_from_key(ext::public_der(developer.get()))));
}

TEST_F(PackageReader, KeepsEveryEntryInsideTheFolderAndWritesOnlyPlainFiles) {
    struct Case {
        std::string name;
        Entry::Type type = Entry::Type::File;
        std::string expected = "read";
    };
    const std::string outside = "DANGEROUS_OPERATION: 危险操作被拒绝: 安装包里有指向扩展目录以外的文件路径，已停止安装";
    // What counts is where the path ends up, not whether it contains "..": "a/../b.js" stays
    // inside, while "a\..\..\b" enters one folder and climbs two. Unlike a path named in a
    // manifest, an entry with a leading separator is refused and not made relative.
    const std::vector<Case> cases = {
        {"a/../b.js"},
        {"./c/./d.js"},
        {"../b", Entry::Type::File, outside},
        {"/etc/b", Entry::Type::File, outside},
        {"C:b", Entry::Type::File, outside},
        {"..\\b", Entry::Type::File, outside},
        {"a\\..\\..\\b", Entry::Type::File, outside},
        {"\\home\\u\\.ssh\\id_rsa", Entry::Type::File, outside},
        {"link.js", Entry::Type::Link, "DANGEROUS_OPERATION: 危险操作被拒绝: 安装包里有符号链接，已停止安装"},
    };
    for (const auto& c : cases) {
        const auto read = read_zip(ext::extension_zip({}, {{.name = c.name, .content = "x", .type = c.type}}));
        EXPECT_EQ(failure(read), c.expected) << c.name;
    }
    // The last case, the link, was refused, yet its manifest is on disk: entries written before
    // the refusal stay in the work folder.
    EXPECT_TRUE(path_exists(work() / "ext" / "manifest.json"));

    // A backslash separates, modes are not taken, and a FIFO is left out.
    const auto package = must(read_zip(ext::extension_zip(
        {}, {{.name = "js\\run.js", .content = "x", .mode = 06755}, {.name = "pipe", .type = Entry::Type::Fifo}})));
    // The entry asks for set-user-ID, set-group-ID and execute bits; the file gets only reading
    // and writing by its owner.
    EXPECT_EQ(mode_of(package.root / "js" / "run.js"), 0600U);
    EXPECT_FALSE(path_exists_or_link(package.root / "pipe"));
    EXPECT_EQ(archive_entry_path("a/b/../c"), fs::path("a/c"));
}

TEST_F(PackageReader, ReadsTwentyThousandEntriesAndNoMore) {
    std::vector<Entry> entries;
    // With the manifest these make exactly 20,000 entries, the last count accepted; the entry
    // added below makes 20,001.
    for (int i = 0; i < 19999; ++i) entries.push_back({.name = fmt::format("f/{}.txt", i), .content = "x"});
    EXPECT_EQ(must(read_zip(ext::extension_zip({}, entries))).manifest.name, "Test Extension");
    entries.push_back({.name = "one-more.txt"});
    EXPECT_EQ(failure(read_zip(ext::extension_zip({}, entries))),
              "INVALID_INPUT: 参数无效: 扩展太大（超过 20000 个文件或解开后超过 300 MB），已停止安装");
}

// Long: writes 600 MiB. The limit is counted while writing, never taken from what the archive declares.
TEST_F(PackageReader, DISABLED_ReadsThreeHundredMebibytesAndNotOneByteMore) {
    const auto manifest = ext::manifest_text({});
    // The manifest counts towards the limit, so its size is taken off the filler: `extra` of 0
    // gives exactly the limit in total, and 1 goes one byte past it.
    const auto filler = [&](uint64_t extra) {
        return ext::zip_of(
            {{.name = "manifest.json", .content = manifest},
             {.name = "data.bin", .content = std::string(max_unpacked_bytes - manifest.size() + extra, '\0')}});
    };
    const auto package = must(read_zip(filler(0)));
    EXPECT_EQ(fs::file_size(package.root / "data.bin") + manifest.size(), max_unpacked_bytes);
    EXPECT_EQ(package.report.level, RiskLevel::Low);
    EXPECT_EQ(failure(read_zip(filler(1))),
              "INVALID_INPUT: 参数无效: 扩展太大（超过 20000 个文件或解开后超过 300 MB），已停止安装");
}

TEST_F(PackageReader, FindsTheRootBelowOneFolderAndDropsReservedEntries) {
    const auto manifest = ext::manifest_text({});
    // The root is found although "__MACOSX" lies beside "project", so that folder doesn't count as
    // a second candidate. A leading underscore alone doesn't drop an entry: "_metadata" goes,
    // while "_locales" and "js/_keep.js" stay.
    auto package = must(read_zip(ext::zip_of({{.name = "project/manifest.json", .content = manifest},
                                              {.name = "project/_metadata/verified_contents.json", .content = "{}"},
                                              {.name = "project/_locales/en/messages.json", .content = "{}"},
                                              {.name = "project/js/_keep.js", .content = ""},
                                              {.name = "__MACOSX/project/._manifest.json", .content = ""}})));
    EXPECT_EQ(package.root, work() / "ext" / "project");
    EXPECT_FALSE(path_exists(package.root / "_metadata"));
    EXPECT_TRUE(path_exists(package.root / "_locales" / "en" / "messages.json"));
    EXPECT_TRUE(path_exists(package.root / "js" / "_keep.js"));

    // With a manifest in each of two folders neither is chosen, and the answer is the same as for
    // no manifest at all.
    EXPECT_EQ(failure(read_zip(ext::zip_of({{.name = "a/manifest.json", .content = manifest},
                                            {.name = "b/manifest.json", .content = manifest}}))),
              "INVALID_INPUT: 参数无效: 找不到 manifest.json，这不是浏览器扩展");
}

TEST_F(PackageReader, CopiesAFolderWithoutGitAndWithoutFollowingLinks) {
    home.write("src/manifest.json", ext::manifest_text({{"key", base64_encode("developer key")}}));
    home.write("src/.git/config", "x");
    home.write("src/lib/.git/HEAD", "x");
    home.write("src/lib/a.js", "document.cookie");
    home.write("secret.txt", "do not copy");
    fs::create_symlink(home / "secret.txt", home / "src" / "secret.js");
    const auto package =
        must(read({.form = PackageInput::Form::Folder, .path = home / "src", .source = ExtSource::Folder}));
    // The whole set is compared, so a ".git" at either depth, the link itself or a copy of its
    // target would each fail here.
    EXPECT_EQ(files_below(package.root),
              (std::set<std::string>{(package.root / "lib/a.js").native(), (package.root / "manifest.json").native()}));
    EXPECT_EQ(package.signature, ExtSignature::None);
    EXPECT_EQ(package.source, ExtSource::Folder);
    // The id comes from the decoded bytes of the manifest's "key", which needn't be a readable
    // public key for this.
    EXPECT_EQ(package.id, extension_id_from_key("developer key"));
}

TEST(PackagePaths, NormaliseSoThatNoPathLeavesThePackage) {
    // Blanks around the text and anything from "?" or "#" on are cut, and leading separators go,
    // but a double separator inside stays. "?" has nothing left after the cut and so counts as
    // empty.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/icons//i.png?v=2", "icons//i.png"},
        {"  icon.png#x ", "icon.png"},
        // The separator turns before leading separators go, so this stays inside.
        {"\\home\\u\\.ssh\\id_rsa", "home/u/.ssh/id_rsa"},
        {"..\\x.png", std::nullopt},
        {"a/../../x.png", std::nullopt},
        {"C:\\x.png", std::nullopt},
        {"", std::nullopt},
        {"?", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(normalize_package_path(text), expected) << text;
}

TEST(PackagePaths, ReadOnlyFilesInsideTheRootAndWithinTheirLimit) {
    const TempHome home;
    // Exactly 524,288 bytes, the largest icon accepted; the next file is one byte larger.
    home.write("root/icon.svg", std::string(512 * 1024, 'x'));
    home.write("root/big.png", std::string(512 * 1024 + 1, 'x'));
    home.write("outside.png", "secret");
    // The link's own path is inside the root, so checking the text of the path would not be
    // enough: its target has to be considered.
    fs::create_symlink(home / "outside.png", home / "root" / "leak.png");
    // "eHh4" is the Base64 of "xxx", the first three bytes of the file.
    EXPECT_THAT(icon_data_url(home / "root", "/icon.svg"),
                ::testing::Optional(::testing::StartsWith("data:image/svg+xml;base64,eHh4")));
    EXPECT_EQ(icon_data_url(home / "root", "big.png"), std::nullopt);
    EXPECT_EQ(icon_data_url(home / "root", "leak.png"), std::nullopt);
    EXPECT_EQ(icon_data_url(home / "root", "../outside.png"), std::nullopt);
    // An absolute path written with backslashes names a file inside the package, never the one outside.
    auto backslashed = (home / "outside.png").native();
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    EXPECT_EQ(icon_data_url(home / "root", backslashed), std::nullopt);
}

TEST(PackagePaths, EncodeIdsAndTellWhichNameAFolder) {
    // Each byte gives two letters, high half first, with "a" for 0 up to "p" for 15: 0x00 is "aa",
    // 0x1f is "bp" and fourteen 0xff are 28 times "p", 32 letters in all. The length 2 is given
    // because the literal starts with a zero byte, where a plain C string would end.
    EXPECT_EQ(encode_extension_id(std::string("\x00\x1f", 2) + std::string(14, '\xff')), "aabp" + std::string(28, 'p'));
    for (const auto* id : {"local-0aF9", "abcdefghijklmnopabcdefghijklmnop"}) EXPECT_TRUE(is_valid_folder_id(id)) << id;
    // In turn: no digits after the prefix, a letter that isn't hexadecimal, a "q" past the last
    // letter "p", and a path that climbs out.
    for (const auto* id : {"local-", "local-0g", "abcdefghijklmnopabcdefghijklmnoq", "../x"})
        EXPECT_FALSE(is_valid_folder_id(id)) << id;
    // The id is checked before it becomes part of a path, so a folder outside the data directory
    // can't be named through it.
    EXPECT_EQ(extension_dir("/data", "../x").error().message(), "参数无效: 扩展 ID 不对：../x");
}

}  // namespace
}  // namespace tavik::test
