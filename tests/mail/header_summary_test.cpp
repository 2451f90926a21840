/*
 * Checks two readings of the same mail header against each other: parse_header_block, the plain
 * one, and parse_header_block_as_message, which goes through the message parser. The lists of
 * field values are combined into some three thousand header blocks, followed by handwritten ones,
 * and each block is read both ways. Both summaries are turned into text and compared, so the
 * message parser is the reference and no expected values are written down.
 */
#include "mail/mime.h"

#include <random>

#include "base/text.h"

namespace tavik::test {
namespace {

using mail::HeaderSummary;
using mail::parse_header_block;
using mail::parse_header_block_as_message;

// A missing field shows as a bare dash and a present one in quotes, so an empty value, "", differs
// from none at all. A field left out here would go uncompared.
std::string shown(const HeaderSummary& summary) {
    const auto text = [](const std::optional<std::string>& value) { return value ? "\"" + *value + "\"" : "-"; };
    return fmt::format("from {} <{}> to {} subject {} id {} date {}", text(summary.from_name), text(summary.from_addr),
                       text(summary.first_to), text(summary.subject), text(summary.message_id),
                       summary.date ? std::to_string(*summary.date) : "-");
}

/// Values of each field that senders and servers write: encoded words in several charsets and both encodings, folds,
/// comments, groups, odd dates and identifiers, and what is broken.
const std::vector<std::string> froms = {
    "zhang@example.com",
    "=?UTF-8?B?5byg5LiJ?= <zhang@example.com>",
    "\"Zhang, San\" <zhang@example.com>",
    "=?GB2312?B?1cXI/Q==?= <zhang@example.com>",
    "=?ISO-8859-1?Q?Andr=E9?= Muster <andre@example.com>",
    "zhang@example.com (Zhang San)",
    "Team: a@example.com, b@example.com;, c@example.com",
    "<only@example.com>",
    "undisclosed-recipients:;",
    "Broken <no-end@example.com",
    "=?UTF-8?Q?Z=C3=A9?=\r\n =?UTF-8?Q?_n?= <z@example.com>",
    "",
    " ",
    "\"quoted \\\"inner\\\"\" <q@example.com>",
    "=?utf-8?b?broken?= <b@example.com>",
    "a@example.com, b@example.com",
    "Name\r\n\t<folded@example.com>",
};
// The entries need no expected result, so a new odd case can simply be added. The lists are
// indexed modulo their size, which means that an addition also changes how later values pair up.
const std::vector<std::string> subjects = {
    "Hello",
    "=?UTF-8?B?5L2g5aW9?= 42",
    "=?UTF-8?B?5L2g?= =?UTF-8?B?5aW9?=",
    "=?UTF-8?Q?caf=C3=A9_time?=",
    "Re: =?GB2312?B?xOO6ww==?=",
    "folded\r\n line",
    "folded\r\n\tby tab",
    "",
    "   spaced   out   ",
    "=?UTF-8?B?invalid!?=",
    "=?UNKNOWN?Q?x?=",
    "a =?UTF-8?Q?b?= c",
    "=?UTF-8?Q?a?=\r\n =?UTF-8?Q?b?=",
    "=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=",
    "tab\there",
    "trailing \r\n ",
    "=?UTF-8*en?Q?lang?=",
};
// Includes dates that can't exist, such as 31 February, and text that is no date: both readings
// must agree on those as well.
const std::vector<std::string> dates = {
    "Tue, 14 Nov 2023 08:00:00 +0800",
    "14 Nov 2023 08:00:00 -0500",
    "Tue, 14 Nov 2023 08:00 GMT",
    "Tue, 14 Nov 2023 08:00:00 PST",
    "Tue,  4 Nov 2023 8:00:00 +0000 (UTC)",
    "2023-11-14T08:00:00Z",
    "not a date",
    "",
    "Tue, 31 Feb 2023 08:00:00 +0000",
    "Tue, 14 Nov 23 08:00:00 +0100",
    "Tue, 14 Nov 2023\r\n 08:00:00 +0800",
};
const std::vector<std::string> ids = {
    "<m1@example.com>", "m2@example.com", "  <m3@example.com>  ", "<a@b> <c@d>", "", "<broken", "(c) <m4@example.com>",
};

// An empty value gives "Subject:" with no space after the colon. Values may hold line breaks of
// their own, which become folded fields, and a blank line closes the block.
std::string block_of(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string block;
    for (const auto& [name, value] : fields) block += name + ":" + (value.empty() ? "" : " ") + value + "\r\n";
    return block + "\r\n";
}

std::vector<std::string> corpus() {
    std::vector<std::string> blocks;
    // The fixed seed gives the same shuffles on each run with the same library, so a difference
    // that was found can be found again.
    std::mt19937 random(7);
    for (size_t i = 0; i < 3000; ++i) {
        std::vector<std::pair<std::string, std::string>> fields{{"Received", "from x by y; Tue, 14 Nov 2023"}};
        // The remainders drop fields and vary the case of names at different intervals. For i = 0
        // every one of these conditions fails, which leaves "Received" alone.
        if (i % 11 != 0) fields.emplace_back(i % 3 ? "From" : "FROM", froms[i % froms.size()]);
        // Dividing the index first makes this list advance more slowly than the senders, so the
        // pairs vary: i = 10 takes sender 10 and recipient 3.
        if (i % 13 != 0) fields.emplace_back("To", froms[(i / 3) % froms.size()]);
        if (i % 7 != 0) fields.emplace_back(i % 5 ? "Subject" : "subject", subjects[(i / 2) % subjects.size()]);
        if (i % 9 != 0) fields.emplace_back("Message-ID", ids[i % ids.size()]);
        if (i % 17 != 0) fields.emplace_back("Date", dates[(i / 5) % dates.size()]);
        if (i % 4 == 0) std::ranges::shuffle(fields, random);
        // Added after the shuffle, so the repeated field is always last. For i = 19 the block has
        // the subject at index 9 and then "again"; for i = 0 this one is the only subject.
        if (i % 19 == 0) fields.emplace_back("Subject", "again");
        blocks.push_back(block_of(fields));
    }
    // What the plain reading leaves to the message parser: 8-bit text, bare line feeds, broken lines, a body.
    blocks.push_back("Subject: \xE4\xBD\xA0\xE5\xA5\xBD raw\r\nFrom: a@b.c\r\n\r\n");
    blocks.push_back("Subject: lf only\nFrom: =?UTF-8?B?5byg5LiJ?= <z@x.y>\n\n");
    blocks.push_back("From someone Tue Nov 14\r\nSubject: mbox\r\n\r\n");
    blocks.push_back(" leading fold\r\nSubject: s\r\n\r\n");
    blocks.push_back("Subject : spaced name\r\n\r\n");
    blocks.push_back("Subject: s\r\n\r\nbody");
    blocks.push_back("Subject: no blank line");
    blocks.push_back("Subject: bare\rCR\r\n\r\n");
    // An identifier left open keeps what follows, but not the white space at the end of the field.
    blocks.push_back("From: =?ffffffyg5%iJ?2FrFr\r\nMessage-ID: <meFr\x7fm:ffyg5%iJ?= ");
    blocks.push_back("Message-ID: <open \t\r\n \r\n\r\n");
    blocks.push_back("From: =?UTF\nMessage-ID: <=?UTF-8?B?5L2g5aW)?= 1\r\nMesscge-ID: c");
    blocks.push_back("Message-ID:Sub ed4\r\n foldRT\r\n\r\n");
    blocks.push_back("FROM: \"Zhang, San\" <z@x.y>( b@c.d\r\nDate: 4 Nov 2023 08:00 GMT\r\n\r\n");
    blocks.push_back(
        "From: =?UTF-8?B?5byg5LiJ?= <zhang@example.com>\r\nTt: me@mail.test\r\nSubject:5L2g5aW9?= 1\r\n"
        "Message-ID: rom: =?UTF-8?B?5byg5LiJ?= <zhang@e?GBe, 1& Nov 2023 080\r\n\r\n");
    // The smallest inputs: nothing at all, and a blank line with no field before it.
    blocks.push_back("");
    blocks.push_back("\r\n");
    return blocks;
}

TEST(HeaderSummary, ThePlainReadingGivesWhatTheMessageParserGives) {
    int differing = 0;
    for (const auto& block : corpus()) {
        const auto plain = shown(parse_header_block(block));
        const auto whole = shown(parse_header_block_as_message(block));
        if (plain == whole) continue;
        // Every difference is counted but only the first twenty are printed, so one broken rule
        // doesn't flood the log with thousands of blocks. The check after the loop still reports
        // the full number.
        if (++differing <= 20) ADD_FAILURE() << debug_quoted(block) << "\n  plain " << plain << "\n  whole " << whole;
    }
    EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace tavik::test
