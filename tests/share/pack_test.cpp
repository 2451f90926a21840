/*
 * Checks the share pack format from end to end: packs are built in memory, altered at known
 * offsets, and read back with a passphrase, a recipient's key or neither. A pack is a header, one
 * key slot per way of opening it, and a body in chunks that holds the metadata and then the
 * entries. The tests therefore tell apart a header that is malformed, slots that don't open and a
 * body that is damaged, each with its own message. The later tests extract entries to a folder,
 * where names are cleaned and unfinished files must not remain.
 */
#include "share/pack_format.h"

#include "base/encoding.h"
#include "crypto/x25519.h"
#include "share/pack_extraction.h"
#include "share/test_packs.h"
#include "support/places.h"
#include "support/programs.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace share;
using encrypted_files::BytesSink;
using encrypted_files::BytesSource;
using encrypted_files::full_chunk_size;

TEST(SharePack, OpensWithThePassphraseOrARecipientsKeyAlone) {
    const Secret passphrase("正确的口令");
    const std::vector<PackItem> items{
        {"a.txt", patterned(40000, 'a')}, {"empty", ""}, {"b.bin", patterned(32768, 'b')}};
    // The reader's result in one string: name, equals sign, bytes and a semicolon for each entry,
    // in pack order. A failure gives its message in the same place.
    const auto expected = "a.txt=" + items[0].bytes + ";empty=;b.bin=" + items[2].bytes + ";";
    const auto alice_public = must(crypto::x25519_public_key(alice_secret));
    const auto pack = make_pack(items, passphrase, {alice_public, bob_public});

    EXPECT_EQ(read_entries(pack, &passphrase, nullptr), expected);
    EXPECT_EQ(read_entries(pack, nullptr, &bob_secret), expected);
    EXPECT_EQ(read_entries(pack, nullptr, &alice_secret), expected);
    // A machine that is no recipient still opens it with the passphrase, silently passing over the slots.
    const auto stranger = Secret::random(32);
    EXPECT_EQ(read_entries(pack, &passphrase, &stranger), expected);
    // A key that fits no slot and no key at all get the same answer as a wrong passphrase.
    EXPECT_EQ(read_entries(pack, nullptr, &stranger), "参数无效: 口令不正确，或分享包的文件头已被篡改");
    EXPECT_EQ(read_entries(pack, nullptr, nullptr), "参数无效: 口令不正确，或分享包的文件头已被篡改");
}

TEST(SharePack, AnIndependentReaderOpensOurPacks) {
    const TempHome home;
    const std::vector<PackItem> items{{"说明.txt", "只给鲍勃看"}, {"data.bin", patterned(70000, 'x')}};
    // The passphrase ends in a space, which both writer and reader must keep for the pack to open.
    const auto path = home.write("for-bob.tvks", make_pack(items, Secret("口令 with spaces "), {bob_public}));
    const auto expected = json(fmt::format(R"({{"说明.txt": "{}", "data.bin": "{}"}})", hex_encode(items[0].bytes),
                                           hex_encode(items[1].bytes)));

    for (const auto& key : {std::vector<std::string>{"--passphrase", "口令 with spaces "},
                            std::vector<std::string>{"--identity", hex_encode(bob_secret.expose())}}) {
        auto args = key;
        args.insert(args.begin(), path.native());
        const auto read = json(python_output("tests/share/read_pack.py", args));
        EXPECT_EQ(read["entries"], expected);
        EXPECT_EQ(read["meta"]["note"], "给你的");
        // An expiry that isn't set is left out of the metadata and not written as null.
        EXPECT_FALSE(read["meta"].contains("expiresAt"));
    }
}

TEST(SharePack, OpensPacksWrittenWithOtherArgon2Costs) {
    const Secret passphrase("passphrase");
    // Reading is told nothing of the costs, so they must come from the pack's header. 8 KiB for
    // one lane and 64 KiB for eight are the least Argon2 takes, 8 KiB per lane.
    for (const auto costs :
         {KdfCosts{.memory_kib = 8, .passes = 1, .lanes = 1}, KdfCosts{.memory_kib = 19456, .passes = 2, .lanes = 1},
          KdfCosts{.memory_kib = 256, .passes = 3, .lanes = 4}, KdfCosts{.memory_kib = 64, .passes = 1, .lanes = 8}}) {
        SCOPED_TRACE(fmt::format("{} KiB, {} passes, {} lanes", costs.memory_kib, costs.passes, costs.lanes));
        const auto pack = make_pack({{"x", "bytes"}}, passphrase, {}, costs);
        EXPECT_EQ(read_entries(pack, &passphrase, nullptr), "x=bytes;");
    }
}

std::string with_byte_flipped(std::string pack, size_t at) {
    pack[at] ^= 0x01;
    return pack;
}

// Overwrites without changing the length, so later offsets hold. The callers add the s suffix to
// their bytes because a plain literal would end at its first zero.
std::string with_header_field(std::string pack, size_t at, std::string_view bytes) {
    pack.replace(at, bytes.size(), bytes);
    return pack;
}

TEST(SharePack, RefusesWhatIsNotAnIntactPackWithItsOwnText) {
    using namespace std::string_literals;
    const Secret passphrase("passphrase");
    const auto pack = make_pack({{"x", "bytes"}}, passphrase);
    const auto corrupt = "参数无效: 分享包内容已损坏或被篡改（口令是对的）";
    const auto wrong = "参数无效: 口令不正确，或分享包的文件头已被篡改";
    // The offsets follow the layout: version at 8, KDF kind at 12, memory at 13, passes at 17,
    // lanes at 21, slot count at 50, and the first slot at 51 with one byte of kind, two of length
    // and 60 of content. Numbers are little-endian, so the bytes 01 10 at 52 read as 0x1001, or
    // 4097. Where a changed header still parses, as with the flag or the salt, the slot no longer
    // opens and the answer is that of a wrong passphrase.
    const struct {
        std::string name, pack, failure;
    } cases[] = {
        {"ten bytes", pack.substr(0, 10), "参数无效: 这不是 Tavik 分享包（文件头不匹配）"},
        {"another magic", with_byte_flipped(pack, 0), "参数无效: 这不是 Tavik 分享包（文件头不匹配）"},
        {"version 2", with_header_field(pack, 8, "\x02\x00"s), "参数无效: 分享包版本过新（v2），请升级 Tavik 后再打开"},
        {"a flag", with_byte_flipped(pack, 10), wrong},
        {"another salt", with_byte_flipped(pack, 30), wrong},
        {"the slot", with_byte_flipped(pack, 51 + 3 + 30), wrong},
        {"the body", with_byte_flipped(pack, pack.size() - 1), corrupt},
        {"a cut body", pack.substr(0, 51 + 63 + 20), corrupt},
        {"no slots", with_header_field(pack, 50, "\x00"s), "参数无效: 分享包结构异常：分享包没有任何密钥槽"},
        {"a cut slot", pack.substr(0, 60), "参数无效: 分享包结构异常：密钥槽被截断"},
        {"a long slot", with_header_field(pack, 52, "\x01\x10"s), "参数无效: 分享包结构异常：密钥槽长度异常: 4097"},
        {"another KDF", with_header_field(pack, 12, "\x02"s), "参数无效: 分享包结构异常：未知的 KDF 标识: 2"},
        {"9 lanes", with_header_field(pack, 21, "\x09"s), "参数无效: 分享包结构异常：KDF 并行度参数异常: 9"},
        {"17 passes", with_header_field(pack, 17, "\x11\x00\x00\x00"s),
         "参数无效: 分享包结构异常：KDF 迭代参数异常: 17"},
        {"too little memory for the lanes", with_header_field(with_header_field(pack, 13, "\x08\x00"s), 21, "\x02"s),
         "参数无效: 分享包结构异常：KDF 参数无效: Memory cost is too small"},
    };
    for (const auto& [name, altered, failure] : cases) {
        EXPECT_EQ(read_entries(altered, &passphrase, nullptr), failure) << name;
    }
    // The unaltered pack opens, so the refusals above come from the changes alone.
    EXPECT_EQ(read_entries(pack, &passphrase, nullptr), "x=bytes;");
    const Secret wrong_passphrase("wrong");
    EXPECT_EQ(read_entries(pack, &wrong_passphrase, nullptr), wrong);
}

TEST(SharePack, ARecipientOnlyPackAsksForTheRecipientsKey) {
    std::string pack = make_pack({{"x", "bytes"}}, Secret("passphrase"), {bob_public});
    // The passphrase slot becomes one of an unknown kind, which is kept but never opened.
    pack[51] = 3;
    const Secret passphrase("passphrase");
    EXPECT_EQ(read_entries(pack, &passphrase, nullptr),
              "参数无效: 这个分享包没有口令槽，只能由指定收件人用自己的密钥打开");
    // Bob's slot still opens, so the changed kind of another slot doesn't count against it.
    EXPECT_EQ(read_entries(pack, nullptr, &bob_secret), "x=bytes;");
}

TEST(SharePack, BodiesEndOnTheirLastChunkWhateverTheirLength) {
    const Secret passphrase("passphrase");
    // An entry of five digits' size, so that the metadata's length stays put.
    const auto meta_size = make_pack({{"x", patterned(10000, 'q')}}, passphrase).size() - body_start - 10000 - 4 -
                           encrypted_files::chunk_overhead;
    const auto filling_one_chunk = encrypted_files::chunk_plaintext_size - 4 - meta_size;
    // A body that fills its chunk exactly ends there, with no empty chunk after it. One byte more
    // starts a second chunk, which costs its overhead plus that byte.
    EXPECT_EQ(make_pack({{"x", patterned(filling_one_chunk, 'q')}}, passphrase).size(), body_start + full_chunk_size);
    const auto pack = make_pack({{"x", patterned(filling_one_chunk + 1, 'q')}}, passphrase);
    EXPECT_EQ(pack.size(), body_start + full_chunk_size + encrypted_files::chunk_overhead + 1);
    EXPECT_EQ(read_entries(pack, &passphrase, nullptr), "x=" + patterned(filling_one_chunk + 1, 'q') + ";");

    auto swapped = make_pack({{"x", patterned(70000, 's')}}, passphrase);
    // Both chunks are intact and of full size but in each other's place, so the refusal shows that
    // a chunk's position is checked along with its bytes.
    std::swap_ranges(swapped.begin() + body_start, swapped.begin() + body_start + full_chunk_size,
                     swapped.begin() + body_start + full_chunk_size);
    EXPECT_EQ(read_entries(swapped, &passphrase, nullptr), "参数无效: 分享包内容已损坏或被篡改（口令是对的）");
}

class Extraction : public ::testing::Test {
protected:
    // A folder that doesn't exist counts as empty, which lets a test expect no files whether or
    // not extraction got as far as making the destination.
    std::vector<std::string> files_in(const fs::path& folder) const {
        std::vector<std::string> names;
        if (!is_folder(folder)) return names;
        for (const auto& path : must(list_folder(folder))) names.push_back(path.filename());
        std::ranges::sort(names);
        return names;
    }

    // A pack that doesn't open returns its error here, before the destination is touched.
    ShareResult<std::vector<fs::path>> extract(std::string_view pack, const Secret& passphrase) {
        BytesSource source(pack);
        auto opened = TRY(open_share_pack(source, &passphrase, nullptr));
        return extract_entries(opened, destination);
    }

    TempHome home;
    fs::path destination = home / "received";
    const Secret passphrase{"passphrase"};
};

TEST_F(Extraction, WritesEachEntryAsANewFileAndNeverThroughWhatExists) {
    const auto pack = make_pack({{"../secret.txt", "one"}, {"con.txt", "two"}, {".env", "three"}}, passphrase);
    must(extract(pack, passphrase));
    // The link's target doesn't exist, so a check that follows links would take this name for free
    // and write through it. The second extraction has to pass over it to "secret (3).txt" and
    // leave `elsewhere` unmade.
    fs::create_symlink(home / "elsewhere", destination / "secret (2).txt");
    must(extract(pack, passphrase));

    EXPECT_THAT(files_in(destination), ::testing::ElementsAre(".env", ".env (2)", "_con (2).txt", "_con.txt",
                                                              "secret (2).txt", "secret (3).txt", "secret.txt"));
    EXPECT_EQ(home.read("received/secret (3).txt"), "one");
    EXPECT_EQ(home.read("received/.env (2)"), "three");
    EXPECT_FALSE(path_exists(home / "elsewhere"));
}

TEST_F(Extraction, ShortensANameThatLinuxCantHold) {
    std::string long_name;
    // Each character takes 3 bytes in UTF-8, and a Linux file name holds at most 255 bytes. 83
    // characters and ".txt" make 253 bytes, where 84 would make 256. With " (2)" added just 82
    // fit, at 254 bytes, so the stem is cut again for the numbered name.
    for (int i = 0; i < 100; ++i) long_name += "说";
    const auto pack = make_pack({{long_name + ".txt", "bytes"}}, passphrase);
    must(extract(pack, passphrase));
    must(extract(pack, passphrase));

    const auto stem = [&](int chars) { return long_name.substr(0, chars * std::string("说").size()); };
    EXPECT_THAT(files_in(destination), ::testing::ElementsAre(stem(82) + " (2).txt", stem(83) + ".txt"));
}

TEST_F(Extraction, LeavesNoPartialFileBehind) {
    const auto pack = make_pack({{"first", patterned(40000, 'f')}, {"second", patterned(40000, 's')}}, passphrase);
    // `kept` lists the entries that were complete before the damage was reached. The first entry
    // ends ahead of the last chunk, so it stays when that chunk is altered or missing, while the
    // half-written second one is removed. The passphrase has a default, which just the first case
    // replaces.
    const struct {
        std::string name, pack, failure;
        std::vector<std::string> kept;
        Secret passphrase{"passphrase"};
    } cases[] = {
        {"a wrong passphrase", pack, "参数无效: 口令不正确，或分享包的文件头已被篡改", {}, Secret("wrong")},
        {"a flipped header", with_byte_flipped(pack, 40), "参数无效: 口令不正确，或分享包的文件头已被篡改", {}},
        {"a flipped first chunk",
         with_byte_flipped(pack, body_start + 20),
         "参数无效: 分享包内容已损坏或被篡改（口令是对的）",
         {}},
        {"a flipped last chunk",
         with_byte_flipped(pack, pack.size() - 20),
         "参数无效: 分享包内容已损坏或被篡改（口令是对的）",
         {"first"}},
        {"a cut at a chunk boundary",
         pack.substr(0, body_start + 2 * full_chunk_size),
         "参数无效: 分享包内容已损坏或被篡改（口令是对的）",
         {"first"}},
    };
    for (const auto& [name, altered, failure, kept, passphrase] : cases) {
        SCOPED_TRACE(name);
        const auto result = extract(altered, passphrase);
        ASSERT_FALSE(result);
        EXPECT_EQ(failure_text(result.error()), failure);
        EXPECT_EQ(files_in(destination), kept);
        // Without this, a file kept by one case would turn up in the next and push its names on to
        // "(2)".
        fs::remove_all(destination);
    }
}

TEST(SharePack, TheFrozenSampleStaysReadable) {
    // Written by version 0.1.0 for Bob of RFC 7748 and the passphrase below. Never regenerate it: packs like it exist.
    const auto pack = must(read_file(source_path("tests/share/frozen/sample-v1.tvks")));
    const auto expected = "说明.txt=冻结的分享包;data.bin=" + patterned(33000, 'z') + ";";
    const Secret passphrase("冻结的口令");
    // The sample is opened both ways, so the passphrase slot and the recipient slot each stay
    // covered.
    EXPECT_EQ(read_entries(pack, &passphrase, nullptr), expected);
    EXPECT_EQ(read_entries(pack, nullptr, &bob_secret), expected);
}

}  // namespace
}  // namespace tavik::test
