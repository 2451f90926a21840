/*
 * Feeds randomly damaged samples to the browser proxy's parsers for a minute. Each round derives
 * one text from the seeds and hands it to the parsers in turn, whichever format it came from. No
 * result is compared, so a run fails only through a crash, an escaping exception or a sanitizer's
 * report.
 */
#include <random>

#include "browser_proxy/autoproxy_list.h"
#include "browser_proxy/exit_probe.h"
#include "browser_proxy/peer_owner.h"
#include "browser_proxy/request_head.h"
#include "browser_proxy/subscriptions.h"

namespace tavik::test {
namespace {

using namespace browser_proxy;

/// Samples of what each parser meets, which the fuzzer cuts, splices and flips.
const std::vector<std::string> seeds = {
    "CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\nProxy-Authorization: Basic dTpw\r\n\r\nearly",
    "GET http://host/a?b HTTP/1.1\r\nHost: host\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n",
    "GET ws://h\r\nKeep-Alive: 5\r\n\r\n",
    "[AutoProxy 0.2.9]\n||a.example\n@@|https://b.example/\n/^https?:\\/\\/[^/]+c\\.example/\n.d.example\n!x\n",
    "ip=1.2.3.4\nloc=NL\ncolo=AMS\n",
    R"({"ip":"1.2.3.4","city":" X ","region":"Y","org":"AS13335 Cloudflare","country":"NL"})",
    "   0: 0100007F:1F90 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000 0 3 1\n",
};

std::string mutated(std::mt19937_64& random) {
    // A bound of 0 counts as 1, so an empty range yields index 0 instead of a division by zero.
    auto pick = [&](size_t bound) { return static_cast<size_t>(random() % std::max<size_t>(bound, 1)); };
    auto text = seeds[pick(seeds.size())];
    for (auto steps = pick(8) + 1; steps > 0; --steps) {
        switch (pick(5)) {
            case 0:
                // Earlier steps can leave the text empty, and index 0 would then be the
                // terminator, which may not be overwritten.
                if (!text.empty()) text[pick(text.size())] = static_cast<char>(random());
                break;
            case 1:
                text.insert(pick(text.size() + 1), seeds[pick(seeds.size())].substr(0, pick(64)));
                break;
            case 2:
                if (!text.empty()) text.erase(pick(text.size()), pick(16));
                break;
            case 3:
                // The literal holds twelve characters and index 12 is its terminating zero, so
                // runs of up to 299 NUL bytes come up too.
                text.insert(pick(text.size() + 1), std::string(pick(300), "[]:@/\r\n|*^$\\"[pick(13)]));
                break;
            default:
                text = text.substr(0, pick(text.size() + 1));
        }
    }
    return text;
}

void feed(std::string_view text) {
    HeadReader reader;
    // Pieces of 7 bytes can split the blank line that ends a head: if it starts at byte 5, two of
    // its bytes arrive in each read.
    for (size_t at = 0; at < text.size(); at += 7) {
        if (reader.add(text.substr(at, 7)) != HeadReader::State::More) break;
    }
    if (auto head = parse_request_head(text)) {
        (void)build_forward_head(*head, RequestForm::Origin, std::nullopt);
        (void)build_forward_head(*head, RequestForm::Absolute, "Basic x");
        (void)parse_connect_authority(head->target);
    }
    (void)parse_connect_authority(text.substr(0, 80));
    auto list = parse_autoproxy_text(decode_rule_list(text));
    (void)rule_set_match(list.rules, "a.example", "https://a.example/");
    if (auto location = parse_cdn_trace(text, 1)) add_ip_info(*location, text);
    const SocketEnd end{*net::IpAddress::parse("127.0.0.1"), 40000};
    (void)tcp_socket_owner(text, end, end);
}

// A long run: scripts/test-long runs it, with a seed of its own each time unless TAVIK_FUZZ_SEED names one.
TEST(ProxyParsers, DISABLED_SurviveMutatedInput) {
    const auto* given = std::getenv("TAVIK_FUZZ_SEED");
    // One seed gives the same sequence of inputs again, though the clock decides how far into it a
    // run gets. A value that does not start with a number makes stoull throw.
    const uint64_t seed = given ? std::stoull(given) : std::random_device()();
    std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
    std::mt19937_64 random(seed);
    const auto end = std::chrono::steady_clock::now() + 60s;
    size_t inputs = 0;
    while (std::chrono::steady_clock::now() < end) {
        feed(mutated(random));
        ++inputs;
    }
    std::printf("%zu inputs\n", inputs);
}

}  // namespace
}  // namespace tavik::test
