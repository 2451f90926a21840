/*
 * Seals plaintext into containers in memory, damages or cuts them, and compares what opening them
 * gives. The helpers turn either outcome into one string, the plaintext or the failure's message,
 * so a table of cases can check both. The sizes used throughout follow from the format: a header
 * of 76 bytes, then chunks of up to 32768 plaintext bytes, each 28 bytes longer once sealed, so a
 * full one takes 32796.
 */
#include "encrypted_files/container.h"

#include "base/encoding.h"
#include "support/places.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace encrypted_files;

// Makes a new Secret at each call, so that each case in a table can own its key. Inside a struct
// with a member named `key`, that name would mean the member and not the constant below.
Secret encrypted_files_key() {
    return Secret(std::string(32, 'k'));
}
const Secret key = encrypted_files_key();

// The pattern repeats after 253 bytes, which does not divide a chunk's 32768, so neighbouring
// chunks differ and a swapped or missing one shows. Byte 8 is 248, and byte 9 is 279 % 253 = 26.
std::string patterned(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 % 253);
    return bytes;
}

std::string seal(std::string_view plaintext, uint16_t flags = plain_payload) {
    std::string container;
    EXPECT_EQ(must(write_cipher_bytes(key, flags, plaintext, container)), plaintext.size());
    return container;
}

/// The plaintext, or the failure's message.
std::string open(std::string_view container, std::optional<uint64_t> expected_size = std::nullopt,
                 const Secret& with = key) {
    BytesSource source(container);
    std::string plaintext;
    BytesSink sink(plaintext);
    const auto count = decrypt_stream_to_writer(with, source, sink, expected_size);
    // Chunks that were written before the failure are dropped here; a test that needs them calls
    // the decryption itself.
    if (!count) return count.error().message();
    EXPECT_EQ(*count, plaintext.size());
    return plaintext;
}

TEST(Container, RoundTripsEverySizeAroundTheChunks) {
    // A container takes 76 + plaintext + 28 for each chunk. 32769 bytes need a second chunk for
    // the last byte: 76 + 32796 + 29 = 32901. Empty plaintext has no chunk at all, only the
    // header.
    const struct {
        size_t plaintext, container;
    } cases[] = {{0, 76}, {1, 76 + 29}, {32768, 32872}, {32769, 32901}, {65536 + 5, 76 + 2 * 32796 + 33}};
    for (const auto [size, length] : cases) {
        SCOPED_TRACE(size);
        const auto plaintext = patterned(size);
        const auto container = seal(plaintext);
        EXPECT_EQ(container.size(), length);
        EXPECT_EQ(must(container_plaintext_length(container.size())), size);
        EXPECT_EQ(open(container, size), plaintext);
        // The first 12 bytes are left out, since the magic and the version stand there and are the
        // same in every container.
        EXPECT_NE(seal(plaintext).substr(12), container.substr(12)) << "a fresh file key and nonces every time";
    }
    // A tail of 10 bytes cannot be a chunk, as sealing alone adds 28; 75 bytes are one short of a
    // header.
    EXPECT_EQ(failure_of(container_plaintext_length(76 + 32796 + 10)), "文件夹加密失败: 密文尾块长度异常");
    EXPECT_EQ(failure_of(container_plaintext_length(75)), "文件夹加密失败: 密文长度小于文件头");
}

std::string flipped(std::string bytes, size_t at) {
    bytes[at] ^= 0x01;
    return bytes;
}

TEST(Container, RefusesEveryDamageWithItsOwnText) {
    // 40000 bytes make chunk #0 of 32768 and chunk #1 of 7232, so offset 100 lies in the first and
    // the final byte in the second.
    const auto container = seal(patterned(40000));
    // 70000 bytes give two full chunks before the tail, so the two can change places without
    // moving any other byte.
    auto swapped = seal(patterned(70000));
    std::swap_ranges(swapped.begin() + 76, swapped.begin() + 76 + 32796, swapped.begin() + 76 + 32796);
    auto foreign = container;
    // Same key, same plaintext, same place, yet sealed in another run: a chunk must open only in
    // its own container.
    foreign.replace(76, 32796, seal(patterned(40000)).substr(76, 32796));
    auto version_2 = container;
    version_2[8] = 2;
    const auto header = "文件夹加密失败: 文件头解密失败：密钥不匹配或文件已损坏";

    const struct {
        std::string name, container, failure;
        Secret key = encrypted_files_key();
    } cases[] = {
        {"a wrong key", container, header, Secret(std::string(32, 'w'))},
        {"a flipped header", flipped(container, 30), header},
        {"another magic", flipped(container, 0), "文件夹加密失败: 不是 Tavik 密文文件（magic 不匹配）"},
        {"version 2", version_2, "文件夹加密失败: 密文格式版本不支持: 2（本版本支持 1）"},
        {"a cut header", container.substr(0, 50), "文件夹加密失败: 读取文件头失败（文件可能被截断）: 文件比文件头还短"},
        {"a flipped first chunk", flipped(container, 100), "文件夹加密失败: 数据块 #0 校验失败：文件已损坏或被篡改"},
        {"a flipped last chunk", flipped(container, container.size() - 1),
         "文件夹加密失败: 数据块 #1 校验失败：文件已损坏或被篡改"},
        {"a cut inside a chunk", container.substr(0, container.size() - 10),
         "文件夹加密失败: 数据块 #1 校验失败：文件已损坏或被篡改"},
        {"a short tail", container.substr(0, 76 + 32796 + 27),
         "文件夹加密失败: 文件尾部残缺: 剩余 27 字节不足一个密文块"},
        {"swapped chunks", swapped, "文件夹加密失败: 数据块 #0 校验失败：文件已损坏或被篡改"},
        {"a chunk of another container", foreign, "文件夹加密失败: 数据块 #0 校验失败：文件已损坏或被篡改"},
    };
    // No size is expected here, so each failure comes from the container's own checks.
    for (const auto& [name, altered, failure, with] : cases) {
        EXPECT_EQ(open(altered, std::nullopt, with), failure) << name;
    }
}

TEST(Container, ACutAtAChunkBoundaryFailsAgainstTheRecordedSize) {
    const auto plaintext = patterned(3 * 32768);
    const auto cut = seal(plaintext).substr(0, 76 + 32796);
    // Nothing in the format tells this from a container of one chunk...
    EXPECT_EQ(open(cut), plaintext.substr(0, 32768));
    // ...but the size that was recorded when it was written does.
    EXPECT_EQ(open(cut, plaintext.size()),
              "文件夹加密失败: 密文与记录的大小不符（文件可能被截断）: 应有 98304 字节, 实际 32768 字节");
    // An empty container is the header alone, so it is whole by its format and only the recorded
    // size can refuse it.
    EXPECT_EQ(open(seal("").substr(0, 76), 5),
              "文件夹加密失败: 密文与记录的大小不符（文件可能被截断）: 应有 5 字节, 实际 0 字节");
    // A container longer than its record fails at the first chunk past the size, before its plaintext is handed on.
    const auto whole = seal(plaintext);
    BytesSource source(whole);
    std::string written;
    BytesSink sink(written);
    // The first chunk's 32768 bytes fit within 40000 and are written; the second would bring the
    // total to 65536, so it is refused and nothing of it reaches the sink.
    EXPECT_FALSE(decrypt_stream_to_writer(key, source, sink, 40000));
    EXPECT_EQ(written.size(), 32768);
}

TEST(Container, TellsAFolderStreamByItsFlag) {
    const TempHome home;
    EXPECT_TRUE(must(check_cipher_magic(home.write("folder.tavik", seal("tar", folder_tar_payload)))));
    EXPECT_FALSE(must(check_cipher_magic(home.write("file.tavik", seal("file")))));
    EXPECT_EQ(failure_of(check_cipher_magic(home.write("short", "TVKFLK01"))),
              "文件夹加密失败: 读取文件头失败（文件可能被截断）: 文件比文件头还短");
}

TEST(Container, TheFrozenSampleStaysReadable) {
    // Written by version 0.1.0 under the key below. Never regenerate it: files like it exist.
    const auto container = must(read_file(source_path("tests/encrypted_files/frozen/sample-v1.tavik")));
    // The sample holds the output of `patterned`, so a change to that function breaks this test
    // although the format is unchanged.
    EXPECT_EQ(open(container, 40000, Secret(std::string(32, 'f'))), patterned(40000));
}

}  // namespace
}  // namespace tavik::test
