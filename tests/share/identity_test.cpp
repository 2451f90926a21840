/*
 * Checks the key pair by which a user receives packs: made on first demand, kept in the vault's
 * database, replaced on request, and able to open packs made for its code.
 */
#include "share/identity.h"

#include "encrypted_files/byte_stream.h"
#include "share/pack_format.h"
#include "share/recipient_code.h"
#include "vault/test_vault.h"

namespace tavik::test {
namespace {

using namespace share;

class Identity : public ::testing::Test {
protected:
    TestVault test;
    IdentityStore identities{test.vault->db, test.vault->encryption};
};

TEST_F(Identity, IsMadeOnceAndKeptUntilReplaced) {
    // Asking for the secret doesn't create an identity; get_or_create does.
    EXPECT_FALSE(identities.secret_for_opening());
    const auto first = must(identities.get_or_create());
    EXPECT_EQ(must(identities.get_or_create()).code, first.code);
    EXPECT_FALSE(first.created_at.empty());
    test.restart();
    // A second store over the reopened vault, so the code can only have come from the database and
    // not from the first store's memory.
    IdentityStore reopened{test.vault->db, test.vault->encryption};
    EXPECT_EQ(must(reopened.get_or_create()).code, first.code);

    const auto second = must(reopened.regenerate());
    EXPECT_NE(second.code, first.code);
    EXPECT_NE(must(reopened.regenerate()).code, second.code);
}

TEST_F(Identity, FirstCallsAtOnceAgreeOnOneKeyPair) {
    std::vector<std::string> codes(8);
    {
        // The threads are joined when this block ends, so the codes are complete before they are
        // compared. Each thread writes to an element of its own.
        std::vector<std::jthread> callers;
        for (auto& code : codes) callers.emplace_back([&] { code = must(identities.get_or_create()).code; });
    }
    EXPECT_THAT(codes, ::testing::Each(codes.front()));
}

TEST_F(Identity, OpensPacksMadeForItsCode) {
    const auto public_key = must(parse_recipient_code(must(identities.get_or_create()).code));
    std::string pack;
    encrypted_files::BytesSink sink(pack);
    const PackMeta meta{.entries = {{"x", 5}}};
    // Low Argon2 costs keep the test quick; the pack is then opened without its passphrase.
    auto body =
        must(start_share_pack(sink, {Secret("passphrase"), {public_key}, meta, {.memory_kib = 64, .passes = 1}}));
    must(body->write("bytes"));
    must(body->finish());

    const auto secret = identities.secret_for_opening();
    ASSERT_TRUE(secret);
    encrypted_files::BytesSource source(pack);
    auto opened = must(open_share_pack(source, nullptr, &*secret));
    // Five is the size the metadata gives for the entry and the length of "bytes".
    EXPECT_EQ(must(opened.body->read_exact(5)).expose(), "bytes");
}

TEST_F(Identity, AStoredKeyThatIsNoKeyIsReported) {
    must(identities.get_or_create());
    // SQLite counts characters from 1, so this drops the first of 64 hex digits and leaves the 63
    // in the message.
    must(test.vault->db.execute("UPDATE share_identity SET public_key = substr(public_key, 2)"));
    EXPECT_EQ(failure_of(identities.get_or_create()), "公钥长度异常: 63");
    // A secret that no longer opens counts as no identity, and the receiver is asked for the passphrase.
    must(test.vault->db.execute("UPDATE share_identity SET secret_nonce = zeroblob(12)"));
    EXPECT_FALSE(identities.secret_for_opening());
}

}  // namespace
}  // namespace tavik::test
