/*
 * Throws randomly damaged input at the mail parsers. In each round mangled() picks a seed text and
 * makes one to eight edits, and the result goes to every parser, whatever format the seed had. Two
 * properties are checked: parsing the same message twice gives the same attachments, and the two
 * header parsers agree. The remaining calls only have to return. The random seed differs from run
 * to run and is printed with a failure.
 */
#include <random>

#include "base/text.h"
#include "base/user_folders.h"
#include "mail/autodiscover.h"
#include "mail/imap/response.h"
#include "mail/message_body.h"
#include "mail/mime.h"

namespace tavik::test {
namespace {

using namespace mail;

/// What a server or a sender could shape: messages, the autoconfiguration document and IMAP responses.
const std::vector<std::string> seeds = {
    "From: a@b.c\r\nSubject: =?UTF-8?B?5L2g5aW9?=\r\nContent-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\n"
    "Content-Type: text/html; charset=gbk\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n<p>=C4=E3</p><img "
    "src=\"cid:a\">\r\n--x\r\nContent-Type: image/png\r\nContent-ID: <a>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "iVBORw0KGgo=\r\n--x\r\nContent-Type: message/rfc822\r\n\r\nSubject: in\r\n\r\nbody\r\n--x--\r\n",
    "<clientConfig><emailProvider><incomingServer type=\"imap\"><hostname>h</hostname><port>993</port>"
    "<socketType>SSL</socketType></incomingServer><outgoingServer type=\"smtp\"><hostname>s</hostname><port>+465</port>"
    "</outgoingServer></emailProvider></clientConfig>",
    "* 3 FETCH (UID 9 FLAGS (\\Seen) RFC822.SIZE 12 BODY[] {12}\r\nSubject: x\r\n)",
    "<html><head><title>t</title></head><body><!-- c --><P>a &amp; &#x4f60; &bogus;<br>b</P></body></html>",
};

// Fragments that mean something to the parsers: borders that fit boundary=x in the first seed,
// halves of encoded words, open tags, and a literal length with no such data behind it. The NUL is
// built by count because the literal "\0" would convert to an empty string.
const std::vector<std::string> pieces = {"\r\n",
                                         "--x",
                                         "--x--",
                                         "=?UTF-8?B?",
                                         "?=",
                                         "<",
                                         ">",
                                         "&#",
                                         ";",
                                         "{99}",
                                         "\"",
                                         "\\",
                                         "cid:",
                                         "Content-Type: multipart/alternative; boundary=x\r\n",
                                         std::string(1, '\0'),
                                         "\xff\xfe",
                                         "=\r\n",
                                         "</head>",
                                         "<!--"};

std::string mangled(std::mt19937& random) {
    auto text = seeds[random() % seeds.size()];
    const int changes = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < changes; ++i) {
        // insert, erase and substr throw if the position lies past the end, so it is kept below
        // the size. Five erasures of 15 bytes can use up the shortest seed, hence the case for
        // empty text.
        const size_t at = text.empty() ? 0 : random() % text.size();
        switch (random() % 4) {
            case 0:
                text.insert(at, pieces[random() % pieces.size()]);
                break;
            case 1:
                // The cast keeps one byte of the random number, so NUL and bytes that are invalid
                // in UTF-8 turn up too.
                if (!text.empty()) text[at] = static_cast<char>(random());
                break;
            case 2:
                // Takes out 0 to 15 bytes; erase itself stops at the end of the text.
                text.erase(at, random() % 16);
                break;
            default:
                // Doubles up to 63 bytes on the spot, which yields repeated headers and
                // boundaries. substr returns a copy, so the insertion doesn't read from the text
                // it is changing.
                text.insert(at, text.substr(at, random() % 64));
        }
    }
    return text;
}

int rounds() {
    // A variable that is absent or isn't a number gives 300 rounds.
    return parse_number<int>(environment_variable("TAVIK_MAIL_FUZZ_ROUNDS").value_or("")).value_or(300);
}

TEST(MailParsers, SurviveMangledInputAndPlaceAttachmentsTheSameEachTime) {
    // To repeat a failure, put the printed seed here: mt19937 gives the same sequence for the same
    // seed everywhere.
    const auto seed = std::random_device()();
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937 random(seed);
    for (int round = 0; round < rounds(); ++round) {
        const auto input = mangled(random);
        const auto first = parse_message(input);
        const auto again = parse_message(input);
        // Input may be rejected, but then both times. Attachments are found again by their place
        // in a new parse, so a list that varied would deliver the wrong one.
        ASSERT_EQ(first.has_value(), again.has_value());
        if (first) {
            ASSERT_EQ(first->attachments.size(), again->attachments.size());
            for (size_t i = 0; i < first->attachments.size(); ++i) {
                ASSERT_EQ(first->attachments[i].filename, again->attachments[i].filename);
                ASSERT_EQ(first->attachments[i].content, again->attachments[i].content);
            }
            if (first->html) (void)inline_cid_images(*first->html, first->content_id_parts);
        }
        const auto plain = parse_header_block(input);
        const auto whole = parse_header_block_as_message(input);
        // One assertion for all the fields, so a failure doesn't tell which one differs; the
        // quoted input is printed to find out.
        ASSERT_TRUE(plain.from_addr == whole.from_addr && plain.from_name == whole.from_name &&
                    plain.first_to == whole.first_to && plain.subject == whole.subject &&
                    plain.message_id == whole.message_id && plain.date == whole.date)
            << debug_quoted(input);
        (void)parse_autoconfig(input);
        (void)html_to_text(input);
        (void)replace_reference(input, "cid:a", "X");
        (void)imap::parse_response(input);
    }
}

}  // namespace
}  // namespace tavik::test
