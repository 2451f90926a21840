/*
 * Feeds raw mail messages to parse_message and checks the bodies, attachments and content-id parts
 * that come out. The HTML and the content-id parts of one result then go together into
 * inline_cid_images, which puts the pictures into the page as data URLs. mixed_message builds the
 * nested message behind the first two tests, and its argument decides whether the first picture
 * fits under the size limit. The other tests call replace_reference and the two text and HTML
 * converters directly, or parse short messages that lack one body or both.
 */
#include "mail/message_body.h"

#include "base/encoding.h"
#include "base/text.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace mail;
using testing::ElementsAre;
using testing::Field;
using testing::Optional;

/// A message with a text and an HTML body, two pictures named by content id and two attachments, one of them a
/// whole message.
std::string mixed_message(size_t picture_bytes = 10 << 10) {
    const std::string picture(picture_bytes, 'p');
    // The nesting is mixed, then related, then alternative, so the bodies are found only by
    // descending two levels. The text travels as the GBK bytes c4 e3 ba c3 in base64 and reads 你好
    // only if the transfer encoding is undone before the charset.
    return fmt::format(
        "From: a@example.com\r\nSubject: mixed\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=outer\r\n\r\n"
        "--outer\r\nContent-Type: multipart/related; boundary=rel\r\n\r\n"
        "--rel\r\nContent-Type: multipart/alternative; boundary=alt\r\n\r\n"
        "--alt\r\nContent-Type: text/plain; charset=gbk\r\nContent-Transfer-Encoding: base64\r\n\r\n{text}\r\n"
        "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
        "<p><img src=\"cid:img1\"><img src='cid:img10'><img src=cid:img1></p>\r\n"
        "--alt--\r\n"
        "--rel\r\nContent-Type: image/png\r\nContent-ID: <img1>\r\nContent-Transfer-Encoding: base64\r\n\r\n{one}\r\n"
        "--rel\r\nContent-Type: image/gif\r\nContent-ID: <img10>\r\nContent-Transfer-Encoding: base64\r\n\r\n{ten}\r\n"
        "--rel--\r\n"
        "--outer\r\nContent-Type: application/pdf; name=\"=?UTF-8?B?5oql5ZGKLnBkZg==?=\"\r\n"
        "Content-Disposition: attachment\r\nContent-Transfer-Encoding: base64\r\n\r\n{pdf}\r\n"
        "--outer\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment; filename=inner.eml\r\n\r\n"
        "Subject: inner\r\n\r\ninner body\r\n"
        "--outer--\r\n",
        fmt::arg("text", base64_encode("\xc4\xe3\xba\xc3")), fmt::arg("one", base64_encode(picture)),
        fmt::arg("ten", base64_encode("ten")), fmt::arg("pdf", base64_encode("%PDF-1.4 data")));
}

TEST(MessageBody, FindsTheBodiesAndListsTheAttachmentsInOneStableOrder) {
    const auto parsed = parse_message(mixed_message());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->text, "你好");
    EXPECT_THAT(parsed->html, Optional(testing::HasSubstr("cid:img10")));
    ASSERT_EQ(parsed->attachments.size(), 2u);
    // The Content-Disposition of this part has no filename, so the name has to come from the
    // encoded word in the name parameter of its Content-Type.
    EXPECT_EQ(parsed->attachments[0].filename, "报告.pdf");
    EXPECT_EQ(parsed->attachments[0].mime, "application/pdf");
    EXPECT_EQ(parsed->attachments[0].content, "%PDF-1.4 data");
    EXPECT_EQ(parsed->attachments[1].filename, "inner.eml");
    EXPECT_EQ(parsed->attachments[1].mime, "message/rfc822");
    // The enclosed message stays one attachment; its body isn't mixed into the text of the outer
    // message.
    EXPECT_THAT(parsed->attachments[1].content, testing::HasSubstr("inner body"));
    // The ids are kept without their angle brackets and in message order. The pictures don't count
    // among the two attachments.
    EXPECT_THAT(parsed->content_id_parts,
                ElementsAre(Field(&ContentIdPart::content_id, "img1"), Field(&ContentIdPart::content_id, "img10")));
    // Parsed again, as a download does: the same places.
    EXPECT_EQ(parse_message(mixed_message())->attachments[1].filename, "inner.eml");
}

TEST(MessageBody, ReplacesEachContentIdWholeSoThatOneNeverSpoilsALongerOne) {
    const auto parsed = parse_message(mixed_message());
    // img1 is the beginning of img10. Replacing "cid:img1" as a bare substring would also hit
    // "cid:img10" and leave a stray 0 behind the data.
    const auto html = inline_cid_images(*parsed->html, parsed->content_id_parts);
    const auto one = "data:image/png;base64," + base64_encode(std::string(10 << 10, 'p'));
    const auto ten = "data:image/gif;base64," + base64_encode("ten");
    // Compared without the data itself, which would fill the screen.
    EXPECT_EQ(replace_all(replace_all(html, one, "ONE"), ten, "TEN"),
              "<p><img src=\"ONE\"><img src='TEN'><img src=ONE></p>");

    // Past 8 MiB a picture keeps its reference.
    const auto large = parse_message(mixed_message(10 << 20));
    // The limit holds for each picture by itself: img1 has 10 << 20 bytes, which is 10 MiB, and
    // stays a reference, while the three bytes of img10 are still put in.
    EXPECT_EQ(replace_all(inline_cid_images(*large->html, large->content_id_parts), ten, "TEN"),
              "<p><img src=\"cid:img1\"><img src='TEN'><img src=cid:img1></p>");
}

TEST(MessageBody, ReplacesAReferenceOnlyWhereItStandsWhole) {
    struct Case {
        std::string_view html;
        std::string_view expected;
    };
    // A match needs a border on both sides. "cid:ab" and "cid:a.b" go on after the reference and
    // "xcid:a" starts before it, so these stay, while quotes, "=", ">" and parentheses count as
    // borders.
    const Case cases[] = {
        {R"(<img src="cid:a"><img src="cid:ab">)", R"(<img src="X"><img src="cid:ab">)"},
        {"<img src=cid:a><img src=cid:a.b>", "<img src=X><img src=cid:a.b>"},
        {"url(cid:a) url('cid:a')", "url(X) url('X')"},
        {R"(<img src="xcid:a">)", R"(<img src="xcid:a">)"},
        {"", ""},
    };
    for (const auto& [html, expected] : cases) EXPECT_EQ(replace_reference(html, "cid:a", "X"), expected) << html;
    // A query makes it another address, so "?" after the match is no border.
    EXPECT_EQ(replace_reference(R"(<img src="http://a.test/p.png"><img src="http://a.test/p.png?x=1">)",
                                "http://a.test/p.png", "D"),
              R"(<img src="D"><img src="http://a.test/p.png?x=1">)");
}

TEST(MessageBody, RendersTextAsHtmlAndHtmlAsText) {
    // Only "<" is escaped; ">" and "&" pass unchanged, and a CRLF gives one break, not two.
    EXPECT_EQ(text_to_html("a<b>\r\nc & d"), "<html><body>a&lt;b><br/>c & d</body></html>");
    // Title, style and comment vanish, runs of white space shrink to one space, and tag names
    // match in either case. An unknown entity stays as written, while a lone surrogate such as
    // D800 becomes U+FFFD, the bytes ef bf bd.
    EXPECT_EQ(html_to_text("<html><head><title>t</title><style>p{}</style></head><body><!-- note -->"
                           "<P>one  &amp;\n two</P>three<BR>four &#x4f60;&#22909; &bogus; &#xD800;</body></html>"),
              "one & two\nthree\nfour 你好 &bogus; \xef\xbf\xbd");

    // A missing body is derived from the one that is there. The closing p tag accounts for the
    // newline at the end.
    const auto html_only = parse_message("Content-Type: text/html\r\n\r\n<p>hi<br>there</p>");
    EXPECT_EQ(html_only->text, "hi\nthere\n");
    // Without a Content-Type the body counts as plain text, and its last CRLF also turns into a
    // break.
    const auto plain = parse_message("Subject: s\r\n\r\nline one\r\nline <two>\r\n");
    EXPECT_EQ(plain->html, "<html><body>line one<br/>line &lt;two><br/></body></html>");
    EXPECT_THAT(plain->attachments, testing::IsEmpty());
}

TEST(MessageBody, AMessageWithoutBodiesKeepsItsAttachments) {
    const auto parsed = parse_message(
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: application/zip\r\n"
        "Content-Disposition: attachment; filename=a.zip\r\n\r\nzip\r\n--b--\r\n");
    ASSERT_TRUE(parsed);
    // With neither body there is nothing to derive from, so both are absent rather than empty
    // strings.
    EXPECT_EQ(parsed->text, std::nullopt);
    EXPECT_EQ(parsed->html, std::nullopt);
    ASSERT_EQ(parsed->attachments.size(), 1u);
    EXPECT_EQ(parsed->attachments[0].filename, "a.zip");
}

}  // namespace
}  // namespace tavik::test
