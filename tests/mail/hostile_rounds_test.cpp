#include <thread>

#include "gate/test_gate.h"
#include "mail/hostile_servers.h"
#include "mail/mail.h"
#include "mail/oauth/tokens.h"
#include "support/command_harness.h"
#include "support/patience.h"

namespace tavik::test {
namespace {

using namespace mail;
using Trick = HostileImap::Trick;
using Clock = std::chrono::steady_clock;

constexpr uint64_t mib = 1 << 20;

/// How long the hostile servers run: a second and a half every day, longer where the environment says.
Duration hostile_run() {
    const auto* seconds = std::getenv("TAVIK_HOSTILE_SECONDS");
    if (!seconds) return 1500ms;
    return std::chrono::seconds(parse_number<int64_t>(seconds).value_or(30));
}

net::Resolver loopback_names() {
    return [](const std::string&, std::stop_token, const Deadline&) -> Result<std::vector<net::IpAddress>> {
        return std::vector{*net::IpAddress::parse("127.0.0.1")};
    };
}

/// The mail client with one account on a server that never ends its SELECT answers and one on a server that answers
/// every FETCH for ever, both reached over and over by poller rounds and synchronisations.
class HostileRounds : public testing::Test, public TestGate {
protected:
    HostileRounds() {
        mail.register_commands(harness.table);
        for (const auto* server : {&selecting, &fetching}) {
            harness.call("mail_add_account", {{"input",
                                               {{"email", fmt::format("me{}@mail.test", server->port())},
                                                {"authCode", "code"},
                                                {"imapHost", "mail.test"},
                                                {"imapPort", server->port()},
                                                {"smtpHost", "mail.test"},
                                                {"smtpPort", 465}}}});
            clock.advance(1s);
        }
    }

    TestCa ca;
    // Neither is on the port that speaks TLS at once: both are asked for STARTTLS.
    HostileImap selecting{ca, Trick::EndlessSelect, 1000, true};
    HostileImap fetching{ca, Trick::EndlessFetch, 1000, true};
    CommandHarness harness;
    net::Dialer dialer{proxy, ca.certificate(), loopback_names()};
    desktop::InterfaceSettings interface_settings{home.path()};
    const net::ServiceAddresses services;
    const vault::UserAccess access{vault->rows, vault->encryption, vault->leak_watch, clock};
    const MailLogin login{
        {vault->rows, access, vault->credentials, vault->settings, http, services, clock, vault->access}};
    Mail mail{{.db = vault->db,
               .settings = vault->settings,
               .credentials = vault->credentials,
               .credential_rows = vault->rows,
               .secrets = login.secrets(),
               .dialer = dialer,
               .http = http,
               .services = services,
               .interface_settings = interface_settings,
               .events = events,
               .notify = [](desktop::NoticeInput) {},
               .clock = clock,
               .pool = pool}};
};

TEST_F(HostileRounds, MemoryStaysBoundedAndOtherCommandsAreAnswered) {
    forget_resident_peak();
    const auto resting = resident_peak_bytes();
    const auto until = Clock::now() + hostile_run();
    std::atomic<size_t> rounds = 0;
    std::atomic<size_t> syncs = 0;
    std::jthread poller([&](std::stop_token stop) {
        while (!stop.stop_requested() && Clock::now() < until) {
            mail.poller().round(stop);
            ++rounds;
        }
    });
    std::jthread syncing([&](std::stop_token stop) {
        const auto accounts = harness.call("mail_list_accounts");
        while (!stop.stop_requested() && Clock::now() < until) {
            for (const auto& account : accounts)
                (void)harness.failure("mail_sync_folder", {{"accountId", account.at("id")}, {"folder", "inbox"}});
            ++syncs;
        }
    });

    Duration slowest{};
    size_t answered = 0;
    while (Clock::now() < until) {
        const auto asked = Clock::now();
        EXPECT_EQ(harness.call("mail_list_accounts").size(), 2u);
        harness.call("mail_total_unread");
        slowest = std::max(slowest, std::chrono::duration_cast<Duration>(Clock::now() - asked));
        ++answered;
    }
    poller.join();
    syncing.join();

    const auto growth = resident_peak_bytes() - resting;
    RecordProperty("peak_growth_mib", std::to_string(growth / mib));
    RecordProperty("slowest_answer_ms", std::to_string(slowest.count()));
    EXPECT_LT(growth, 256 * mib);
    EXPECT_LT(slowest, patient(2s));
    EXPECT_GT(answered, 0u);
    EXPECT_GT(rounds.load(), 0u);
    EXPECT_GT(syncs.load(), 0u);
    // Only what was asked for was stored: the fifty newest of the fetching server's thousand.
    EXPECT_LE(*must(vault->db.query_one<int64_t>("SELECT count(*) FROM mail_messages")), 50);
}

}  // namespace
}  // namespace tavik::test
