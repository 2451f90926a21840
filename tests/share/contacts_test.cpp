/*
 * Checks the address book of share recipients against a real test database: adding, renaming,
 * removing and listing contacts, and the texts of refusals. Contacts are told apart by public key,
 * and the recipient code is another form of that key.
 */
#include "share/contacts.h"

#include "base/encoding.h"
#include "base/text.h"
#include "share/recipient_code.h"
#include "vault/test_vault.h"

namespace tavik::test {
namespace {

using namespace share;

class Contacts : public ::testing::Test {
protected:
    std::vector<std::string> names() {
        std::vector<std::string> names;
        for (const auto& contact : must(contacts.list())) names.push_back(contact.name + ":" + contact.code);
        return names;
    }

    TestVault test;
    ShareContacts contacts{test.vault->db};
    // A key is 32 bytes, here one letter repeated, so its hex form is easy to predict.
    const std::string bob = recipient_code_format(std::string(32, 'b'));
    const std::string carol = recipient_code_format(std::string(32, 'c'));
};

TEST_F(Contacts, KeepsOneLiveContactPerKey) {
    // The name is given with spaces around it and the code in lower case with spaces for hyphens;
    // both come back in their normal form.
    const auto added = must(contacts.add("  鲍勃 ", ascii_lower(replace_all(bob, "-", " ")), "同事"));
    EXPECT_EQ(added.name, "鲍勃");
    EXPECT_EQ(added.code, bob);
    EXPECT_EQ(added.public_key, hex_encode(std::string(32, 'b')));
    EXPECT_FALSE(added.created_at.empty());
    // A new name doesn't help: the key is what must be unique, and the refusal gives the name it
    // is already under.
    EXPECT_EQ(failure_of(contacts.add("Bob again", bob, std::nullopt)),
              "参数无效: 这个收件人码已经在通讯录里了（鲍勃）");

    must(contacts.remove(added.id));
    EXPECT_FALSE(must(contacts.get(added.id)));
    // Removal frees the key, and adding it again makes a new contact with a new id.
    const auto again = must(contacts.add("Bob", bob, std::nullopt));
    EXPECT_NE(again.id, added.id);
    EXPECT_EQ(must(contacts.get(again.id))->code, "") << "left for the caller to format";
}

TEST_F(Contacts, ListsByNameAndSurvivesAKeyThatIsNone) {
    must(contacts.add("carol", carol, std::nullopt));
    const auto bob_contact = must(contacts.add("Bob", bob, std::nullopt));
    must(test.vault->db.execute("INSERT INTO share_contacts (id, name, public_key) VALUES ('x', 'alice', 'not hex')"));
    // A stored key that isn't hex gives an empty code and doesn't fail the list. Order ignores
    // case, as byte order would put Bob before alice.
    EXPECT_THAT(names(), ::testing::ElementsAre("alice:", "Bob:" + bob, "carol:" + carol));

    must(contacts.rename(bob_contact.id, " Robert "));
    // An unknown id is no error for rename or remove.
    must(contacts.rename("no such id", "Nobody"));
    must(contacts.remove("no such id"));
    EXPECT_THAT(names(), ::testing::ElementsAre("alice:", "carol:" + carol, "Robert:" + bob));
}

TEST_F(Contacts, RefusesABlankNameBeforeLookingAtTheCode) {
    EXPECT_EQ(failure_of(contacts.add(" \t", "nonsense", std::nullopt)), "参数无效: 请给这个联系人起个名字");
    EXPECT_EQ(failure_of(contacts.add("Bob", "nonsense", std::nullopt)),
              "参数无效: 这不是一个收件人码（应以 tavik1- 开头）");
    EXPECT_EQ(failure_of(contacts.rename("x", " ")), "参数无效: 名字不能为空");
}

}  // namespace
}  // namespace tavik::test
