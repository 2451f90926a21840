#include <future>
#include <iostream>
#include <numeric>

#include "mail/folder_sync.h"
#include "mail/hostile_servers.h"
#include "mail/mail_cache.h"
#include "net/app_proxy.h"
#include "support/manual_clock.h"
#include "support/patience.h"
#include "support/places.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace mail;
using testing::HasSubstr;
using testing::StartsWith;
using Trick = HostileImap::Trick;

constexpr uint64_t mib = 1 << 20;
constexpr std::string_view password = "s3cret-login-code";

net::Resolver loopback_names() {
    return [](const std::string& host, std::stop_token, const Deadline&) -> Result<std::vector<net::IpAddress>> {
        if (host != "mail.test") return io_error("no such host");
        return std::vector{*net::IpAddress::parse("127.0.0.1")};
    };
}

/// One account on a server that misbehaves.
class OnAHostileServer : public testing::Test, public WithMailCache {
protected:
    explicit OnAHostileServer(Trick trick, uint32_t exists = 1000) : server(ca, trick, exists) {
        add_account("me@mail.test", server.port());
    }

    FolderSync folder_sync() {
        return FolderSync(store, dialer, clock,
                          [](const MailAccount&) -> Result<MailAuth> {
                              return MailAuth{MailAuth::Kind::AuthCode, Secret(std::string(password))};
                          },
                          {.read_timeout = 10s, .implicit_tls_port = server.port()});
    }

    /// A run that the server can't hold for ever: it must end by itself, long before the limit.
    Result<NewMail> sync_within(Duration limit) {
        std::stop_source stop;
        auto running = std::async(std::launch::async,
                                  [&] { return folder_sync().sync(account_id, "inbox", {}, stop.get_token()); });
        if (running.wait_for(patient(limit)) == std::future_status::timeout) {
            stop.request_stop();
            ADD_FAILURE() << "the run was still going after " << limit.count() << " ms";
        }
        return running.get();
    }

    std::vector<int64_t> cached_uids() {
        return must(db->query<int64_t>("SELECT uid FROM mail_messages ORDER BY uid"));
    }

    void cache(std::vector<int64_t> uids) {
        for (const auto uid : uids)
            must(
                db->execute("INSERT INTO mail_messages (id, account_id, folder, uid, uid_validity, is_read, "
                            "is_starred, has_attachment, created_at) VALUES (?1, 'acct', 'inbox', ?2, 7, 0, 0, 0, 0)",
                            {fmt::format("m{}", uid), uid}));
    }

    TestCa ca;
    HostileImap server;
    net::AppProxy proxy;
    net::Dialer dialer{proxy, ca.certificate(), loopback_names()};
    ManualClock clock;
};

class EndlessSelect : public OnAHostileServer {
protected:
    EndlessSelect() : OnAHostileServer(Trick::EndlessSelect) {}
};

TEST_F(EndlessSelect, FailsTheSelectAtItsBoundWithMemoryToSpare) {
    forget_resident_peak();
    const auto before = resident_peak_bytes();
    const auto run = sync_within(20s);
    EXPECT_THAT(failure_of(run), HasSubstr("IMAP 选择文件夹 'INBOX' 失败: 服务器的回应过长"));
    const auto growth = resident_peak_bytes() - before;
    std::cout << fmt::format("peak growth {:.1f} MiB\n", static_cast<double>(growth) / mib);
    EXPECT_LT(growth, 64 * mib);
    EXPECT_THAT(cached_uids(), testing::IsEmpty());
}

class EndlessFetch : public OnAHostileServer {
protected:
    EndlessFetch() : OnAHostileServer(Trick::EndlessFetch) {}
};

// Asked for the newest fifty, the server goes on with messages that were never asked for.
TEST_F(EndlessFetch, AFirstRunStoresOnlyWhatItAskedForAndEnds) {
    forget_resident_peak();
    const auto before = resident_peak_bytes();
    const auto run = sync_within(20s);
    EXPECT_THAT(failure_of(run), HasSubstr("未请求"));
    std::vector<int64_t> asked(50);
    std::iota(asked.begin(), asked.end(), 951);
    EXPECT_EQ(cached_uids(), asked);
    EXPECT_LT(server.answers_sent(), 100'000u);
    EXPECT_LT(resident_peak_bytes() - before, 64 * mib);
}

// A later run asks for every UID from its floor upwards, and the server never stops answering.
TEST_F(EndlessFetch, ALaterRunEndsWhenTheFlagsOutnumberTheMailbox) {
    cache({990, 995});
    const auto run = sync_within(20s);
    EXPECT_THAT(failure_of(run), HasSubstr("IMAP 拉取邮件标记失败"));
    EXPECT_THAT(failure_of(run), HasSubstr("未请求"));
    EXPECT_EQ(cached_uids(), (std::vector<int64_t>{990, 995}));
    EXPECT_LT(server.answers_sent(), 100'000u);
}

class ClosesAtFetch : public OnAHostileServer {
protected:
    ClosesAtFetch() : OnAHostileServer(Trick::ClosesAtFetch) {}
};

// A connection that breaks once logged in is told in words a person reads, the server's own after them.
TEST_F(ClosesAtFetch, SaysInChineseThatTheServerHungUp) {
    const auto failure = failure_of(sync_within(20s));
    EXPECT_THAT(failure,
                StartsWith("IMAP 拉取邮件头失败: 服务器中途断开了连接。请稍后重试；若一再出现，请核对端口与加密方式"));
    EXPECT_THAT(failure, HasSubstr("（原始错误：connection closed by server: "));
    EXPECT_THAT(cached_uids(), testing::IsEmpty());
}

class EchoesLogin : public OnAHostileServer {
protected:
    EchoesLogin() : OnAHostileServer(Trick::EchoesLogin) {}
};

// What the server says can't be parsed and is quoted; the login sits where a cut before masking would split it.
TEST_F(EchoesLogin, QuotesTheServerWithNoPieceOfTheLogin) {
    const auto failure = failure_of(sync_within(20s));
    EXPECT_THAT(failure, HasSubstr("IMAP 服务器回应无法解析"));
    EXPECT_EQ(failure.find(password.substr(0, 6)), std::string::npos) << failure;
    EXPECT_THAT(failure, HasSubstr("●"));
}

}  // namespace
}  // namespace tavik::test
