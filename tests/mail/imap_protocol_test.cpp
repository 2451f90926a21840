/*
 * Checks the IMAP layer without a network: parsing of server responses, the writing of command
 * arguments and the choice of special folders. An in-memory byte source stands in for the
 * connection; a helper reads raw responses from it until it runs dry and parses each, and the
 * tests hand the results to the functions that extract messages, mailbox state and listings.
 * Refusals are compared by their error text, so a change of wording there shows up here.
 */
#include "base/encoding.h"
#include "base/text.h"
#include "mail/imap/command.h"
#include "mail/imap/folders.h"
#include "mail/imap/mailbox.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace mail::imap;
using testing::ElementsAre;
using testing::HasSubstr;

/// Bytes as a server sent them.
class Wire : public ByteSource {
public:
    explicit Wire(std::string bytes) : bytes_(std::move(bytes)) {}

    // The limit applies to the line without its CRLF. Bytes with no CRLF at all count as a closed
    // connection, however many there are.
    Result<std::string> read_line(size_t max_bytes) override {
        const auto end = bytes_.find("\r\n", at_);
        if (end == std::string::npos) return custom_error("closed");
        if (end - at_ > max_bytes) return custom_error("too long");
        auto line = bytes_.substr(at_, end - at_);
        at_ = end + 2;
        return line;
    }
    Result<std::string> read_exactly(size_t count) override {
        if (bytes_.size() - at_ < count) return custom_error("closed");
        auto part = bytes_.substr(at_, count);
        at_ += count;
        return part;
    }

private:
    std::string bytes_;
    size_t at_ = 0;
};

// A failed read ends the loop quietly, so input that is cut short yields fewer responses; the
// tests that index the result check its size first.
std::vector<Response> responses(std::string bytes) {
    Wire wire(std::move(bytes));
    std::vector<Response> all;
    while (auto raw = read_response_bytes(wire)) all.push_back(must(parse_response(*raw)));
    return all;
}

TEST(ImapResponses, ReadsFetchesWithLiteralsFlagsAndSections) {
    // The header holds a fake literal marker, a closing parenthesis, quotes and line breaks. It
    // comes through whole only if the parser takes exactly the 28 announced bytes and doesn't look
    // for syntax inside them.
    const std::string header = "Subject: {3}\r\n) \"tricky\"\r\n\r\n";
    const auto all = responses(fmt::format(
        "* 12 FETCH (UID 305 FLAGS (\\Seen \\Flagged $Label) RFC822.SIZE 4096 BODY[HEADER] {{{}}}\r\n{})\r\n"
        "* 13 fetch (flags () uid 306 BODY[HEADER.FIELDS (FROM TO)] \"x\" BODY[HEADER] NIL)\r\n"
        "* 14 FETCH (FLAGS (\\Deleted))\r\n"
        "a1 OK [READ-ONLY] done\r\n",
        header.size(), header));
    ASSERT_EQ(all.size(), 4u);

    const auto first = fetched_message(all[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->sequence, 12u);
    EXPECT_EQ(first->uid, 305u);
    EXPECT_THAT(first->flags, ElementsAre("\\Seen", "\\Flagged", "$Label"));
    // Flags keep the server's spelling in the list but are compared without regard to case.
    EXPECT_TRUE(first->has_flag("\\seen"));
    EXPECT_EQ(first->size, 4096);
    EXPECT_EQ(first->header, header);

    const auto second = fetched_message(all[1]);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->uid, 306u);
    EXPECT_TRUE(second->flags.empty());
    // The quoted "x" belongs to BODY[HEADER.FIELDS ...] and must not pass for the full header,
    // which is NIL here.
    EXPECT_EQ(second->header, std::nullopt);
    EXPECT_EQ(fetched_message(all[2])->uid, std::nullopt);

    EXPECT_EQ(all[3].kind, Response::Kind::Tagged);
    EXPECT_EQ(all[3].tag, "a1");
    EXPECT_EQ(all[3].condition, Condition::Ok);
    EXPECT_EQ(all[3].code, "READ-ONLY");
    EXPECT_EQ(all[3].text, "done");
    EXPECT_EQ(fetched_message(all[3]), std::nullopt);
}

TEST(ImapResponses, ReadsTheStateOfASelectAndAListing) {
    const auto selected = responses(
        "* FLAGS (\\Answered \\Seen)\r\n"
        "* OK [PERMANENTFLAGS (\\Seen \\*)] Flags permitted.\r\n"
        "* 172 EXISTS\r\n* 1 RECENT\r\n"
        "* OK [UIDVALIDITY 3857529045] UIDs valid\r\n* OK [UIDNEXT 4392] Predicted next UID\r\n");
    const auto state = mailbox_state(selected);
    EXPECT_EQ(state.exists, 172u);
    // This value is above 2147483647, so it would not fit a signed 32-bit integer.
    EXPECT_EQ(state.uid_validity, 3857529045u);
    EXPECT_EQ(state.uid_next, 4392u);
    EXPECT_EQ(mailbox_state(responses("* 0 EXISTS\r\n")).uid_validity, std::nullopt);

    const auto listed =
        listed_mailboxes(responses("* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
                                   "* LIST (\\HasNoChildren \\Trash) \".\" \"Deleted \\\"Old\\\" Messages\"\r\n"
                                   "* LIST () NIL {7}\r\nJunk\r\nX\r\n"
                                   "* CAPABILITY IMAP4rev1\r\n"));
    // Four lines went in; the CAPABILITY response is no listing and is skipped.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].name, "INBOX");
    EXPECT_THAT(listed[1].attributes, ElementsAre("\\HasNoChildren", "\\Trash"));
    EXPECT_EQ(listed[1].name, "Deleted \"Old\" Messages");
    // A name may come as a literal: its seven bytes are "Junk", CR, LF and "X", so the line break
    // is part of the name.
    EXPECT_EQ(listed[2].name, "Junk\r\nX");
}

TEST(ImapResponses, TellsGreetingsContinuationsAndCapabilitiesApart) {
    const auto all = responses(
        "* OK [CAPABILITY IMAP4rev1 STARTTLS] Dovecot ready.\r\n+ \r\n+ eyJ9\r\n"
        "* CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN\r\n* BYE going\r\nt2 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[0].code, "CAPABILITY IMAP4rev1 STARTTLS");
    EXPECT_EQ(all[1].kind, Response::Kind::Continuation);
    EXPECT_EQ(all[2].text, "eyJ9");
    EXPECT_EQ(all[3].name, "CAPABILITY");
    EXPECT_TRUE(all[3].data[1].is_atom("starttls"));
    EXPECT_EQ(all[4].condition, Condition::Bye);
    EXPECT_EQ(all[5].condition, Condition::No);
    EXPECT_EQ(all[5].text, "Authentication failed.");
}

TEST(ImapResponses, RefusesWhatIsBrokenOrTooLarge) {
    // These cover empty input, unclosed and surplus parentheses, an open quote, an unclosed
    // response code, an unknown tagged condition, and literals that are cut short or have no
    // numeric length.
    for (const std::string_view broken :
         {"", "* 3 FETCH (UID 1", "* 3 FETCH (UID \"1)", "* 3 FETCH (UID 1))", "a1 EXISTS", "* OK [UIDVALIDITY 1",
          "* 3 FETCH (BODY[HEADER] {10}\r\nabc)", "* 3 FETCH (BODY[HEADER] {x}\r\nabc)"})
        EXPECT_THAT(failure_of(parse_response(broken)), HasSubstr("IMAP 服务器回应无法解析")) << broken;

    // What a server sent goes into the error as text, whatever its bytes.
    EXPECT_TRUE(is_utf8(failure_of(parse_response("* 1 FETCH (BODY[HEADER] \"\xe4\xbd"))));

    std::string deep(100, '(');
    EXPECT_THAT(failure_of(parse_response("* LIST " + deep)), HasSubstr("括号嵌套过深"));

    // Nothing follows the announced length. An attempt to read the literal would fail with
    // "closed", so the expected message shows that the size is refused beforehand.
    Wire huge("* 1 FETCH (BODY[HEADER] {99999999999}\r\n");
    EXPECT_THAT(failure_of(read_response_bytes(huge, {.line_bytes = 100, .literal_bytes = 1000})),
                HasSubstr("字面量过大"));
    Wire cut("* 1 FETCH (BODY[HEADER] {10}\r\nabc");
    EXPECT_EQ(failure_of(read_response_bytes(cut)), "closed");
}

TEST(ImapCommands, QuotesEscapesAndRefusesLineBreaks) {
    EXPECT_EQ(must(quoted_string(R"(pa"ss\word)")), R"("pa\"ss\\word")");
    EXPECT_EQ(must(quoted_string("已发送")), "\"已发送\"");
    // The explicit length 3 keeps the NUL and the b, which a plain C string would lose.
    for (const auto& bad : std::vector<std::string>{"a\r\nb LOGOUT", "a\n", "a\r", std::string("a\0b", 3)})
        EXPECT_EQ(failure_of(quoted_string(bad)), "参数无效: IMAP 参数不能含换行或 NUL");
}

TEST(ImapCommands, WritesUidsAsSequenceSetsWithinTheirBound) {
    // The input is sorted, the second 5 dropped and 0 and -2 left out; 3, 4, 5 and 7, 8, 9 then
    // shrink to two ranges.
    EXPECT_THAT(uid_set_string({7, 3, 4, 5, 5, 0, -2, 9, 8}), ElementsAre("3:5,7:9"));
    EXPECT_TRUE(uid_set_string({}).empty());
    EXPECT_TRUE(uid_set_string({0, -1}).empty());

    std::vector<int64_t> odd;
    // No two odd numbers are neighbours, so none of the 20000 UIDs can merge into a range and the
    // text must spread over several sets.
    for (int64_t uid = 1; uid < 40000; uid += 2) odd.push_back(uid);
    const auto sets = uid_set_string(odd);
    ASSERT_GT(sets.size(), 1u);
    std::string joined;
    for (const auto& set : sets) {
        EXPECT_LE(set.size(), max_sequence_set_bytes);
        EXPECT_FALSE(set.ends_with(','));
        joined += (joined.empty() ? "" : ",") + set;
    }
    EXPECT_EQ(joined.substr(0, 8), "1,3,5,7,");
    EXPECT_TRUE(joined.ends_with(",39997,39999"));
    // One comma fewer than UIDs in the rejoined text means that none was lost or repeated where
    // one set ends and the next begins.
    EXPECT_EQ(static_cast<size_t>(std::ranges::count(joined, ',')) + 1, odd.size());
}

TEST(ImapCommands, WritesTheXoauth2AnswerAndRefusesWhatWouldBreakIt) {
    const auto answer = must(xoauth2_initial_response("me@outlook.com", Secret("tok")));
    // The literal is split after \x01 because the "a" of "auth" is a hex digit and would be read
    // as part of the escape.
    EXPECT_EQ(must(base64_decode(answer.expose())),
              "user=me@outlook.com\x01"
              "auth=Bearer tok\x01\x01");
    // \x01 separates the fields of the answer, so a token that contains it could add a field of
    // its own.
    EXPECT_FALSE(xoauth2_initial_response("me@outlook.com", Secret(std::string_view("t\x01k"))));
    EXPECT_FALSE(xoauth2_initial_response("me\r\n@outlook.com", Secret("tok")));
}

TEST(ImapFolders, FindsASpecialFolderByAttributeThenByName) {
    const auto listed = [](std::vector<std::pair<std::vector<std::string>, std::string>> entries) {
        std::vector<ListedMailbox> mailboxes;
        for (auto& [attributes, name] : entries) mailboxes.push_back({std::move(attributes), std::move(name)});
        return mailboxes;
    };
    // No name here says trash in so many words; the \Trash attribute decides.
    const auto junk_and_deleted =
        listed({{{}, "INBOX"}, {{}, "Junk"}, {{"\\HasNoChildren", "\\Trash"}, "Deleted Messages"}});
    EXPECT_EQ(choose_mailbox(junk_and_deleted, "trash"), "Deleted Messages");
    EXPECT_EQ(choose_mailbox(listed({{{}, "垃圾邮件"}, {{}, "已删除邮件"}}), "trash"), "垃圾邮件");
    // The match has to see past the "INBOX." prefix that some servers put before their folders.
    EXPECT_EQ(choose_mailbox(listed({{{}, "INBOX"}, {{}, "INBOX.Sent Items"}}), "sent"), "INBOX.Sent Items");
    EXPECT_EQ(choose_mailbox(listed({{{}, "[Gmail]/All Mail"}}), "archive"), "[Gmail]/All Mail");
    EXPECT_EQ(choose_mailbox(listed({{{}, "Drafts"}}), "sent"), std::nullopt);
    EXPECT_TRUE(is_special_folder("drafts"));
    EXPECT_FALSE(is_special_folder("work"));
}

}  // namespace
}  // namespace tavik::test
