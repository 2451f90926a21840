#include <random>

#include "encrypted_files/container.h"
#include "folder_lock/decoys.h"
#include "folder_lock/test_volume.h"

namespace tavik::test {
namespace {

using namespace folder_lock;

uint32_t fuzz_rounds() {
    const char* set = std::getenv("TAVIK_FUZZ_ROUNDS");
    return set != nullptr ? static_cast<uint32_t>(std::stoul(set)) : 2000;
}

/// Flips, inserts, deletes, duplicates and cuts bytes, with a bias to the bytes that JSON gives meaning to.
std::string mutated(std::string text, std::mt19937& random) {
    static constexpr std::string_view meaningful = "{}[]\",:0123456789-.eE \\nultrfas\xff\x80";
    const auto steps = 1 + random() % 4;
    for (uint32_t step = 0; step < steps && !text.empty(); ++step) {
        const auto at = random() % text.size();
        switch (random() % 5) {
            case 0:
                text[at] = meaningful[random() % meaningful.size()];
                break;
            case 1:
                text.insert(at, 1, meaningful[random() % meaningful.size()]);
                break;
            case 2:
                text.erase(at, 1 + random() % 8);
                break;
            case 3:
                text.insert(at, text.substr(random() % text.size(), random() % 32));
                break;
            default:
                text.resize(at);
        }
    }
    return text;
}

TEST(IndexFuzz, MutatedIndexesAndManifestsAreReadOrRefusedNeverMisread) {
    const auto seed = std::random_device{}();
    std::mt19937 random(seed);
    const std::string index =
        R"({"v":1,"e":[{"n":"Makefile","i":"0123456789abcdef0123456789abcdef","k":"file","s":12,"m":1700000000,)"
        R"("c":0,"p":420},{"n":"文档","i":"fedcba9876543210fedcba9876543210","k":"dir","s":0,"m":0,"c":0}]})";
    const std::string manifest = R"({"v":1,"f":["a.txt","docs/b.txt"],"d":["docs"],"x":[{"inode":1,"size":2,)"
                                 R"("modified_ns":3},{"inode":4,"size":5,"modified_ns":6}]})";
    const auto key = volume_test_key();
    std::string sealed;
    must(encrypted_files::write_cipher_bytes(key, encrypted_files::directory_index_payload, index, sealed));
    for (uint32_t n = 0; n < fuzz_rounds(); ++n) {
        const auto text = mutated(index, random);
        if (const auto read = decode_dir_index(text)) {
            // What is read writes back to text that reads as the same index.
            EXPECT_EQ(must(decode_dir_index(encode_dir_index(*read))).e, read->e) << "seed " << seed << ": " << text;
        }
        (void)parse_record<DecoyManifest>(mutated(manifest, random));
        // A sealed index with damage anywhere is refused: it is never read as some other index. (Cut right after
        // its header it opens as no text, which no index is.)
        const auto opened = encrypted_files::read_cipher_bytes(key, mutated(sealed, random));
        if (opened) {
            const auto& text = opened->expose();
            EXPECT_TRUE(text == index || (text.empty() && !decode_dir_index(text))) << "seed " << seed;
        }
    }
}

}  // namespace
}  // namespace tavik::test
