/*
 * Feeds damaged packs, containers, archive listings, recipient codes and recovery keys to the code
 * that reads them. A valid sample of each is built once, and each round changes a fresh copy and
 * has it read until it ends or fails. A refusal is as good as a success here: what counts is that
 * the readers return, without a crash or an endless loop.
 */
#include <random>

#include "archive/listing.h"
#include "base/text.h"
#include "base/user_folders.h"
#include "encrypted_files/container.h"
#include "encrypted_files/recovery.h"
#include "share/recipient_code.h"
#include "share/test_packs.h"

namespace tavik::test {
namespace {

using namespace share;

/// Changes a valid input the ways that damage and malice do: flipped and inserted bytes, cuts, and repeated spans.
class Mutator {
public:
    explicit Mutator(uint64_t seed) : random_(seed) {}

    // Makes one to four edits on its own copy, so the caller's sample stays valid for the next
    // round. A cut at position 0 leaves nothing, and the loop must stop there because `below`
    // can't pick from an empty range.
    std::string operator()(std::string bytes) {
        const auto edits = 1 + below(4);
        for (size_t i = 0; i < edits && !bytes.empty(); ++i) {
            const auto at = below(bytes.size());
            switch (below(5)) {
                case 0:
                    bytes[at] = static_cast<char>(bytes[at] ^ (1 << below(8)));
                    break;
                case 1:
                    bytes.resize(at);
                    break;
                case 2:
                    bytes.insert(at, 1 + below(64), static_cast<char>(below(256)));
                    break;
                case 3:
                    // substr makes a copy before the insert, so the text isn't read while it
                    // moves. It also clips a span that runs past the end.
                    bytes.insert(at, bytes.substr(below(bytes.size()), 1 + below(40'000)));
                    break;
                default:
                    bytes[at] = static_cast<char>(below(256));
                    break;
            }
        }
        return bytes;
    }

private:
    // Gives 0 to n - 1, both included. With n at 0 the subtraction would wrap round to the largest
    // size_t.
    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
    std::mt19937_64 random_;
};

// Opens with Bob's key alone and reads at most about 4 MiB, so a damaged pack can't keep a round
// busy for long. An error or an empty part ends it early.
void read_pack(const std::string& bytes) {
    encrypted_files::BytesSource source(bytes);
    auto opened = open_share_pack(source, nullptr, &bob_secret);
    if (!opened) return;
    for (size_t read = 0; read < 1 << 22;) {
        const auto part = opened->body->fill();
        if (!part || part->empty()) return;
        read += part->size();
        opened->body->consume(part->size());
    }
}

void read_container(const Secret& key, const std::string& bytes) {
    encrypted_files::BytesSource source(bytes);
    auto reader = encrypted_files::ContainerReader::open(key, source, 70'000);
    // The condition doesn't change inside the loop; it just passes over a container that failed to
    // open. The way out is an error or the empty chunk at the end.
    while (reader) {
        const auto chunk = reader->next();
        if (!chunk || chunk->empty()) return;
    }
}

// An unset variable and one that is no number both give 20,000 rounds.
uint64_t rounds() {
    const auto given = environment_variable("TAVIK_FUZZ_ROUNDS");
    return given ? parse_number<uint64_t>(*given).value_or(20'000) : 20'000;
}

// A long run: scripts/test-long runs it. Under the sanitizers' build it also finds what corrupts memory.
TEST(Fuzz, DISABLED_DamagedPacksContainersListingsAndCodesAreRefusedWithoutHarm) {
    const auto seed = std::random_device()();
    // Shown with a failure, so that the same sequence of edits can be made again.
    SCOPED_TRACE(fmt::format("seed {}", seed));
    Mutator mutate(seed);
    const auto pack = make_pack({{"a.txt", patterned(70'000, 'a')}, {"b", "b"}}, Secret("pass"), {bob_public});
    const auto key = Secret::random(32);
    std::string container;
    must(encrypted_files::write_cipher_bytes(key, 0, patterned(70'000, 'c'), container));
    const std::string listing =
        "drwxr-xr-x  0 0      0           0 Dec 29 00:08 d/\n"
        "-rw-r--r--  0 user   group     123 Dec 29  2025 d/a file.txt\n"
        "lrwxrwxrwx  0 0      0           0 Dec 29 00:08 d/link -> a file.txt\n";
    const auto code = recipient_code_format(bob_public);
    const auto recovery = encrypted_files::recovery_key_base32(key);

    for (uint64_t round = 0; round < rounds(); ++round) {
        read_pack(mutate(pack));
        read_container(key, mutate(container));
        // Of the results, the listing alone is checked: whatever the damage, a parsed entry must
        // have a name.
        for (const auto& entry : archive::parse_verbose_listing(mutate(listing))) EXPECT_FALSE(entry.name.empty());
        (void)parse_recipient_code(mutate(code));
        (void)encrypted_files::decode_recovery_key(mutate(recovery));
    }
}

}  // namespace
}  // namespace tavik::test
