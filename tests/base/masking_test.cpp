#include "base/masking.h"

#include <cmath>
#include <iostream>
#include <set>

#include "base/encoding.h"
#include "base/secret_child.h"
#include "base/text.h"
#include "support/results.h"
#include "support/thread_time.h"

namespace tavik::test {
namespace {

using testing::ElementsAre;

TEST(Masking, KnowsEachEncodedFormOnce) {
    EXPECT_THAT(secret_redaction_variants("1234567"), ElementsAre());
    EXPECT_THAT(secret_redaction_variants("12345678"), ElementsAre("12345678", "MTIzNDU2Nzg="));
    EXPECT_THAT(secret_redaction_variants("a\"b c\n密"),
                ElementsAre("a\"b c\n密", "a%22b%20c%0A%E5%AF%86", "YSJiIGMK5a+G", "a\\\"b c\\n密"));
    EXPECT_THAT(secret_echo_variants("1234567"), ElementsAre());
    const auto echoed = secret_echo_variants("12345678");
    EXPECT_EQ(std::set(echoed.begin(), echoed.end()).size(), echoed.size());
}

TEST(Masking, MasksASecretInsideBase64WhereverItStarts) {
    constexpr std::string_view key = "sk-live-Zq9/+x~key0123456789";
    for (const std::string prefix : {"", "A", "Bearer ", "Authorization: Bearer ", "Authorization: Bearer  "}) {
        const auto bytes = prefix + std::string(key) + "\r\nAccept: */*";
        const auto padded = base64_encode(bytes);
        const auto url_safe = base64url_encode(bytes);
        for (const auto& encoded : {padded, std::string(strip_end(padded, "=")), url_safe, url_safe + "=="}) {
            const auto masked = SecretsQuoter({std::string(key)}).mask("echo: " + encoded + " end");
            SCOPED_TRACE(prefix + " / " + encoded);
            const auto at = masked.find(secret_mask);
            ASSERT_NE(at, std::string::npos);
            // Only the characters that share bits with the neighbours of the secret may stay.
            const auto before = masked.substr(6, at - 6);
            const auto after = masked.substr(at + secret_mask.size());
            EXPECT_LE(before.size(), (prefix.size() * 8 + 5) / 6);
            EXPECT_LE(after.size() - 4, encoded.size() - (prefix.size() + key.size()) * 8 / 6);
            EXPECT_TRUE(encoded.starts_with(before));
        }
    }
}

TEST(Masking, MasksAStreamedSecretHoweverTheTextIsSplit) {
    constexpr std::string_view key = "sk-live-key-0123456789";
    const auto text = fmt::format("密 {} and {} 文", key, base64_encode(fmt::format("Bearer {}", key)));
    const auto whole = SecretsQuoter({std::string(key)}).mask(text);
    ASSERT_FALSE(contains(whole, "key-0123"));
    const auto forms = prepare_secret_variants(secret_echo_variants(key));
    for (const size_t piece : {1, 2, 3, 7, 19}) {
        for (size_t start = 0; start < piece; ++start) {
            StreamMask stream(forms);
            std::string shown;
            for (size_t at = 0; at < text.size(); at = at == 0 && start ? start : at + piece) {
                const auto part = stream.add(std::string_view(text).substr(at, at == 0 && start ? start : piece));
                EXPECT_TRUE(is_utf8(part));
                shown += part;
            }
            shown += stream.flush();
            EXPECT_EQ(shown, whole) << "pieces of " << piece << " from " << start;
        }
    }
}

TEST(Masking, MasksASecretThatHoldsAnotherWhole) {
    EXPECT_EQ(redact_secrets("password-long password short", {"password", "password-long", "short", "password"}),
              "●●●●●●●● ●●●●●●●● short");
}

/// How masking went before it found the spans: the text copied again for each form it holds.
std::string masked_form_after_form(std::span<const std::string> forms, std::string text) {
    for (const auto& form : forms) {
        if (contains(text, form)) text = replace_all(text, form, secret_mask);
    }
    return text;
}

TEST(Masking, MasksInOneCopyWhatReplacingFormAfterFormMasked) {
    const std::vector<std::string> secrets = {"password-long", "password", "aaaaaaaa", "xyzxyzxyz"};
    std::vector<std::string> all;
    for (const auto& secret : secrets) std::ranges::move(secret_echo_variants(secret), std::back_inserter(all));
    const auto forms = prepare_secret_variants(all);
    for (const std::string text : {"", "nothing here", "password-long password short password-lon",
                                   "aaaaaaaaaaaaaaaaaaa", "xyzxyzxyzxyzxyz password", "cGFzc3dvcmQ= 密码 password",
                                   "password-longpassword-long", "apassword-longaaaaaaaaa"}) {
        EXPECT_EQ(mask_secret_occurrences(forms, text), masked_form_after_form(forms, text)) << text;
    }
}

TEST(Masking, ReadsALossyTextPieceByPieceAsTheWholeWouldRead) {
    const std::vector<std::string> texts = {
        "",
        "plain ascii text",
        "密码 and more",
        "a\xff"
        "b\xc3",
        "\xe5\xaf",
        "\xe5\xaf"
        "x\x80\x80密",
        std::string(20, '\xff'),
    };
    for (const auto& bytes : texts) {
        const auto whole = to_utf8_lossy(bytes);
        const LossyUtf8 text(bytes);
        ASSERT_EQ(text.size(), whole.size()) << bytes;
        for (size_t from = 0; from <= whole.size() + 1; ++from) {
            for (const size_t count : {0, 1, 2, 5, 100}) {
                EXPECT_EQ(text.substr(from, count), whole.substr(std::min(from, whole.size()), count)) << bytes;
            }
        }
    }
}

// A window of a body is masked as the whole body is, without the whole being masked: a form that an edge cuts is
// masked whole at that edge, and never shows a piece of itself.
TEST(Masking, AWindowShowsNoPieceOfAFormThatItsEdgeCuts) {
    const auto forms = prepare_secret_variants(secret_redaction_variants("0123456789"));
    const std::string text = "aaaa0123456789bbbb";
    struct Case {
        size_t start;
        size_t bytes;
        std::string_view shown;
        size_t from, end;
    };
    const Case cases[] = {
        {0, 4, "aaaa", 0, 4},          {0, 6, "aaaa●●●●●●●●", 0, 6}, {6, 4, "●●●●●●●●", 6, 10},
        {12, 4, "●●●●●●●●bb", 12, 16}, {14, 4, "bbbb", 14, 18},      {0, 100, "aaaa●●●●●●●●bbbb", 0, 18},
        {100, 8, "", 18, 18},
    };
    for (const auto& [start, bytes, shown, from, end] : cases) {
        const auto piece = masked_piece(forms, text, start, bytes);
        EXPECT_EQ(piece.text, shown) << start << "+" << bytes;
        EXPECT_EQ(std::pair(piece.start, piece.end), std::pair(from, end)) << start << "+" << bytes;
        EXPECT_EQ(piece.total, text.size());
    }
    // Cut on characters, of the text as UTF-8.
    const auto chinese = masked_piece(forms, "密码0123456789", 1, 3);
    EXPECT_EQ(std::tuple(chinese.text, chinese.start, chinese.end), std::tuple("码", 3u, 6u));
    const auto broken = masked_piece(forms,
                                     "\xff"
                                     "abc",
                                     0, 2);
    EXPECT_EQ(std::tuple(broken.text, broken.end, broken.total), std::tuple("", 0u, 6u));
    EXPECT_EQ(masked_piece(forms,
                           "\xff"
                           "abc",
                           3, 9)
                  .text,
              "abc");
}

// Whatever the window, the masking near it finds the forms that a look at the whole text finds.
TEST(Masking, AWindowLooksFarEnoughPastItsEdges) {
    const std::string key = "sk-live-0123456789abcdef";
    const auto forms = prepare_secret_variants(secret_redaction_variants(key));
    std::string text;
    for (int index = 0; index < 12; ++index) {
        text += std::string(static_cast<size_t>(index * 5 % 17), '.') + (index % 3 ? key : base64_encode(key)) + "密";
    }
    const auto spans = secret_spans(forms, text);
    ASSERT_EQ(spans.size(), 12u);
    for (const size_t bytes : {1, 7, 30, 64}) {
        for (size_t start = 0; start <= text.size(); ++start) {
            const auto piece = masked_piece(forms, text, start, bytes);
            ASSERT_EQ(piece.text, masked_slice(spans, text, 0, piece.start, piece.end)) << start << "+" << bytes;
            EXPECT_FALSE(contains(piece.text, "0123")) << start << "+" << bytes;
        }
    }
}

// A body read piece by piece, however it is cut, gives the window that the whole body gives.
TEST(Masking, AWindowOfABodyThatArrivesInPiecesIsTheWindowOfTheWhole) {
    const std::string key = "sk-live-密钥-0123456789";
    const auto forms = prepare_secret_variants(secret_redaction_variants(key));
    const auto body = "ab\xff" + key +
                      "密码\xe5\xaf"
                      "x" +
                      base64_encode(key) +
                      "\xf0\x9f\x98\x80"
                      "end\xe5";
    for (const size_t piece : {1, 2, 3, 5, 16, 1000}) {
        for (const size_t start : {0, 1, 3, 5, 14, 30, 57, 200}) {
            for (const size_t bytes : {1, 4, 9, 40, 300}) {
                MaskedPieceReader reader(forms, start, bytes);
                for (size_t at = 0; at < body.size(); at += piece) reader.add(std::string_view(body).substr(at, piece));
                const auto read = reader.finish();
                const auto whole = masked_piece(forms, body, start, bytes);
                ASSERT_EQ(std::tuple(read.text, read.start, read.end, read.total),
                          std::tuple(whole.text, whole.start, whole.end, whole.total))
                    << piece << " " << start << "+" << bytes;
            }
        }
    }
}

std::string repeated(std::string_view text, size_t times) {
    std::string whole;
    for (size_t count = 0; count < times; ++count) whole += text;
    return whole;
}

/// The least of a few rounds of each work, in milliseconds of the thread's processor time, the two taken in turn so
/// that whatever else the machine does to the caches meanwhile falls on both alike. Not from start to end: on a busy
/// machine the scheduler's turns fell in step with the rounds, each time on the same one of the two, and every one of
/// its 15 took in the others' turns (4 ms each) beside its own 3 ms of work.
template <class First, class Second>
std::pair<double, double> least_milliseconds(First first, Second second) {
    double least_first = HUGE_VAL;
    double least_second = HUGE_VAL;
    const auto time = [](auto& work) {
        const auto start = thread_milliseconds();
        work();
        return thread_milliseconds() - start;
    };
    for (int round = 0; round < 15; ++round) {
        least_first = std::min(least_first, time(first));
        least_second = std::min(least_second, time(second));
    }
    return {least_first, least_second};
}

// Past the window and the forms' reach, what is left to do for each byte of a large body is to read it as UTF-8 for the
// total: a body read in a transfer's pieces costs about that, and is not copied piece by piece on the way.
TEST(Masking, ABodyPastItsWindowCostsItsReadingAsUtf8) {
    constexpr size_t piece = 256 * 1024;
    const auto forms = prepare_secret_variants(secret_redaction_variants("sk-live-0123456789"));
    std::string body;
    while (body.size() < (32u << 20))
        body += R"({"id": 1234567, "name": "an item of the listing", "tags": ["a"]},)"
                "\n";
    body += "尾";
    size_t read_length = 0;
    MaskedPiece piece_read;
    const auto read_as_utf8 = [&] { read_length = valid_utf8_length(body); };
    const auto read_in_pieces = [&] {
        MaskedPieceReader window(forms, 0, 8192);
        // Pieces that end inside a character now and then, as a transfer's do.
        for (size_t at = 0; at < body.size(); at += piece + 1) window.add(std::string_view(body).substr(at, piece + 1));
        piece_read = window.finish();
    };
    const auto [reading, reader] = least_milliseconds(read_as_utf8, read_in_pieces);
    std::cout << fmt::format("{:.1f} MiB: the reader {:.2f} ms, reading it as UTF-8 {:.2f} ms (x{:.2f})\n",
                             body.size() / 1048576.0, reader, reading, reader / reading);
    EXPECT_EQ(piece_read.total, read_length);
    // Copied piece by piece it took 1.53 to 1.57 times the reading; eight such tests at once, each taking the two in
    // turn, gave 0.81 to 1.22 without the copy.
    EXPECT_LT(reader, reading * 1.35);
}

// A secret that repeats itself, inside a longer run of itself: where the whole body's matches fall follows from the
// run's start, however far before the window it lies, and however far into a long body that is.
TEST(Masking, AWindowInARunOfARepeatingSecretIsMaskedWhereTheWholeBodyIsMasked) {
    struct Case {
        std::string secret;
        std::string run;
        size_t before;
    };
    const Case cases[] = {
        {"abcabcabcabc", repeated("abc", 7) + "ab", 300}, {"aaaaaaaaaaaa", std::string(23, 'a'), 300},
        {"xyxyxyxyxyxy", "x" + repeated("yx", 15), 300},  {"abcabcabcabc", "z" + repeated("abc", 40) + "ab", 300},
        {"aaaaaaaaaaaa", std::string(1001, 'a'), 300},    {"xyxyxyxyxyxy", repeated("xy", 50'000) + "x", 70'000},
        {"aaaaaaaaaaaa", std::string(150'001, 'a'), 3},
    };
    size_t windows = 0;
    size_t differing = 0;
    size_t most_shown = 0;
    for (const auto& [secret, run, before] : cases) {
        const auto forms = prepare_secret_variants(secret_echo_variants(secret));
        const auto body = std::string(before, '.') + run + "|" + base64_encode(run) + std::string(300, '.');
        const auto spans = secret_spans(forms, body);
        // Around the run's two ends, the base64 form's start, and the middle of the run.
        std::set<size_t> starts;
        std::vector places = {before + run.size() / 2};
        if (body.size() < 10'000) places.insert(places.end(), {before, before + run.size(), before + run.size() + 1});
        for (const size_t place : places) {
            for (size_t start = place - std::min<size_t>(place, 20); start < place + 40; ++start) starts.insert(start);
        }
        // The stream's own settling, every piece and every batch, is looked at alone below.
        for (const size_t piece : {size_t{7}, size_t{16'384}}) {
            if (piece < 1000 && body.size() > 10'000) continue;
            for (const size_t start : starts) {
                for (const size_t bytes : {4, 12, 30}) {
                    MaskedPieceReader reader(forms, start, bytes);
                    for (size_t at = 0; at < body.size(); at += piece) {
                        reader.add(std::string_view(body).substr(at, piece));
                    }
                    const auto read = reader.finish();
                    ++windows;
                    const auto expected = masked_slice(spans, body, 0, read.start, read.end);
                    if (read.text == expected) continue;
                    const auto clear = [](const std::string& shown) {
                        return replace_all(shown, secret_mask, "").size();
                    };
                    if (clear(read.text) > clear(expected))
                        most_shown = std::max(most_shown, clear(read.text) - clear(expected));
                    if (++differing <= 5) {
                        ADD_FAILURE() << secret << " at " << start << "+" << bytes << " in pieces of " << piece << ": "
                                      << read.text << " where the whole body shows " << expected;
                    }
                }
            }
        }
    }
    std::cout << fmt::format("{} of {} windows differ from the whole body masked; up to {} more bytes in the clear\n",
                             differing, windows, most_shown);
    EXPECT_EQ(differing, 0u);
}

// However the text is cut and however often the stream settles, it finds the spans of the whole text.
TEST(Masking, AStreamOfTextFindsTheSpansOfTheWhole) {
    const std::string key = "sk-live-0123456789";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abcabcabcabc", "z" + repeated("abc", 40) + "ab" + base64_encode(repeated("abc", 9))},
        {"aaaaaaaaaaaa", std::string(20'001, 'a') + "b" + base64_encode(std::string(999, 'a'))},
        {"xyxyxyxyxyxy", "x" + repeated("yx", 3'000) + "." + repeated("xy", 7)},
        {key, repeated("..." + key + base64_encode(key) + "sk-live-", 50)},
    };
    for (const auto& [secret, text] : cases) {
        const auto forms = prepare_secret_variants(secret_echo_variants(secret));
        const auto whole = secret_spans(forms, text);
        ASSERT_FALSE(whole.empty());
        for (const size_t batch : {1, 5, 100, 64 * 1024}) {
            for (const size_t piece : {1, 7, 1000}) {
                SecretSpanStream stream(forms, batch);
                std::vector<std::pair<size_t, size_t>> found;
                for (size_t at = 0; at < text.size(); at += piece) {
                    std::ranges::copy(stream.add(std::string_view(text).substr(at, piece)), std::back_inserter(found));
                }
                std::ranges::copy(stream.finish(), std::back_inserter(found));
                EXPECT_EQ(found, whole) << secret << " in batches of " << batch << ", pieces of " << piece;
            }
        }
    }
}

TEST(Masking, ComesBeforeTheCutOfAChildsOutput) {
    EXPECT_EQ(redact_child_output(4, {}, "abcd"), "abcd");
    EXPECT_EQ(redact_child_output(0, {}, "abcd"), "…（前 4 字节已截断）\n");
    EXPECT_EQ(redact_child_output(5, {"top-secret"}, "top-secret!"), "…（前 21 字节已截断）\n●!");
    EXPECT_EQ(redact_child_output(99, {"top-secret"}, "p-secret........end", 2), "…（前 18 字节已截断）\nend");
}

}  // namespace
}  // namespace tavik::test
