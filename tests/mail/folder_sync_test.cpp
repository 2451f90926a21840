/*
 * Syncs a mail folder end to end: a FolderSync signs in over TLS to a Dovecot on loopback, and the
 * tests then compare the SQLite cache and the returned NewMail with what the inbox was filled
 * with. Another fill under the same UIDVALIDITY stands for changes on the server, and one under a
 * new value for a rebuilt mailbox. Where a test needs a server that stalls or lacks TLS, FakeImap
 * answers on a plain socket and point_at turns the account to it. Messages depend on nothing but
 * their arguments, so expected unread counts can be computed by generating them again.
 */
#include "mail/folder_sync.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <future>
#include <latch>
#include <thread>

#include "mail/dovecot.h"
#include "mail/mail_cache.h"
#include "net/app_proxy.h"
#include "support/manual_clock.h"
#include "support/places.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace mail;
using testing::Each;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// Both names lead to the same loopback address, so a connection to "elsewhere.test" reaches the
// same Dovecot and differs only in the name that the certificate is checked against.
net::Resolver loopback_names() {
    return [](const std::string& host, std::stop_token, const Deadline&) -> Result<std::vector<net::IpAddress>> {
        if (host != "mail.test" && host != "elsewhere.test") return io_error("no such host");
        return std::vector{*net::IpAddress::parse("127.0.0.1")};
    };
}

/// A message whose subject and sender are encoded words, as mail from China usually is.
MaildirMessage message(uint32_t uid, bool seen = false, bool flagged = false, std::string_view tag = "m") {
    // The UID goes into the sender, subject, Message-ID and body, so a cached row shows which
    // message it came from. The tag tells apart two generations that share UIDs.
    return {.uid = uid,
            .raw = fmt::format("From: =?UTF-8?B?5byg5LiJ?= <zhang{0}@example.com>\r\n"
                               "To: me@mail.test, other@example.com\r\n"
                               "Subject: =?UTF-8?B?5L2g5aW9?= {1}{0}\r\n"
                               "Message-ID: <{1}{0}@example.com>\r\n"
                               "Date: Tue, 14 Nov 2023 08:00:00 +0800\r\n\r\nbody {0}\r\n",
                               uid, tag),
            .seen = seen,
            .flagged = flagged};
}

/// Every third one has been read.
std::vector<MaildirMessage> messages(uint32_t first, uint32_t last, std::string_view tag = "m") {
    // Both ends are included: messages(1, 300) gives 300 messages, of which 3, 6 and so on up to
    // 300 are seen.
    std::vector<MaildirMessage> all;
    for (auto uid = first; uid <= last; ++uid) all.push_back(message(uid, uid % 3 == 0, false, tag));
    return all;
}

// Generates the range again and counts, so it holds only for inboxes filled by messages(). For 251
// to 300 there are 17 multiples of three, which leaves 33 unread.
size_t unread_between(uint32_t first, uint32_t last) {
    return std::ranges::count_if(messages(first, last), [](const auto& m) { return !m.seen; });
}

// Each test gets its own Dovecot and a cache with one account that points at the server's TLS
// port. Tests steer a sync through `password`, point_at and the options, then look at the tables
// directly.
class MailSync : public testing::Test, public WithMailCache {
protected:
    MailSync() { add_account(std::string(Dovecot::user), dovecot.tls_port()); }

    // The implicit TLS port is set here whatever the caller passed, so Dovecot's TLS port is
    // spoken to in TLS at once and any other port that point_at chooses is asked for STARTTLS.
    FolderSync sync_with(ImapOptions options = {}) {
        options.implicit_tls_port = dovecot.tls_port();
        return FolderSync(
            store, dialer, clock,
            [this](const MailAccount&) -> Result<MailAuth> {
                // Read from the fixture when the credentials are asked for, so a test that assigns
                // `password` changes what the next login sends.
                return MailAuth{MailAuth::Kind::AuthCode, Secret(password)};
            },
            options);
    }

    Result<NewMail> sync(std::optional<uint32_t> limit = {}) { return sync_with().sync(account_id, "INBOX", limit); }

    // There is no WHERE clause: every account row is changed, which suits a fixture that adds just
    // one.
    void point_at(std::string_view host, uint16_t port) {
        must(db->execute("UPDATE mail_accounts SET imap_host = ?1, imap_port = ?2", {host, port}));
    }

    // Sorted by UID, so front() is the oldest cached message and back() the newest.
    std::vector<int64_t> cached_uids() {
        return must(db->query<int64_t>("SELECT uid FROM mail_messages WHERE account_id = 'acct' ORDER BY uid"));
    }

    /// Every cached column but the row's own id and time, so that a comparison sees any change.
    std::vector<std::string> cache_rows() {
        // json_array keeps NULL apart from an empty string, and one string per row lets whole
        // snapshots be compared with ==.
        return must(db->query<std::string>(
            "SELECT json_array(folder, uid, uid_validity, message_id, from_addr, from_name, to_addr, subject, date, "
            "is_read, is_starred, size) FROM mail_messages ORDER BY folder, uid"));
    }

    // The order of these members matters: the CA must exist before Dovecot takes its certificate
    // from it, and the proxy and the CA before the dialer is built on them.
    TestCa ca;
    Dovecot dovecot{ca};
    net::AppProxy proxy;
    net::Dialer dialer{proxy, ca.certificate(), loopback_names()};
    ManualClock clock;
    std::string password{Dovecot::password};
};

// Follows one mailbox through four syncs: the first fetch, a large arrival fetched in two parts,
// and a last sync that finds nothing to do.
TEST_F(MailSync, TakesTheNewestFiftyThenNewMailInRunsAndMarksNothingReadOnTheServer) {
    dovecot.fill_inbox(messages(1, 300), 1000);
    const auto first = must(sync());
    EXPECT_EQ(cached_uids().front(), 251);
    EXPECT_EQ(cached_uids().size(), 50u);
    // The entry names the oldest unread message of the fetch. 251 is no multiple of three, so it
    // is unread and is the one named.
    EXPECT_EQ(first, (NewMail{unread_between(251, 300), NewMailEntry{"张三", "你好 m251"}}));

    const auto meta = must(store.list_cached_messages(std::string(account_id), "inbox", 1, 0));
    ASSERT_EQ(meta.size(), 1u);
    EXPECT_EQ(meta[0].from_addr, "zhang251@example.com");
    // The message has two recipients in its To field; the cache keeps the first.
    EXPECT_THAT(meta[0].to_addr, testing::Optional(ElementsAre("me@mail.test")));
    EXPECT_EQ(meta[0].message_id, "m251@example.com");
    // 08:00 at +0800 is midnight UTC on 14 November 2023, which is 1699920000 in Unix seconds.
    EXPECT_EQ(meta[0].date, 1699920000);
    EXPECT_GT(meta[0].size.value_or(0), 0);
    EXPECT_EQ(must(store.get_account(account_id)).last_synced_at, clock.unix_seconds());

    // 650 arrive, one cached message goes, two change their flags on the server.
    auto inbox = messages(1, 950);
    std::erase_if(inbox, [](const auto& m) { return m.uid == 255; });
    *std::ranges::find(inbox, 261u, &MaildirMessage::uid) = message(261, true, true);
    // The flags are noted after the refill and before the next sync, so the comparison at the end
    // shows any flag that the syncs themselves set on the server.
    dovecot.fill_inbox(inbox, 1000);
    const auto before = dovecot.flags_on_disk();

    const auto second = must(sync());
    // Of the fifty cached rows, 255 is gone, which leaves 49. Of the 650 arrivals, 301 to 950,
    // this sync takes the newest 500, 451 to 950, and leaves 301 to 450 for the next.
    EXPECT_EQ(cached_uids().size(), 49u + 500u);
    EXPECT_EQ(second.count, unread_between(451, 950));
    const auto flipped = must(db->query<std::string>(
        "SELECT is_read || ',' || is_starred FROM mail_messages WHERE uid IN (255, 261) ORDER BY uid"));
    // One row for two UIDs: 255 was removed from the cache along with the server's copy, and 261
    // now has both flags.
    EXPECT_THAT(flipped, ElementsAre("1,1"));

    // Fetches the 150 messages left over. They include unread ones, yet the result is empty
    // because news means mail above the highest UID cached before.
    const auto third = must(sync());
    EXPECT_EQ(cached_uids().size(), 49u + 650u);
    EXPECT_EQ(third, NewMail{});  // below what was cached before: not news
    EXPECT_EQ(must(sync()), NewMail{});
    EXPECT_EQ(cached_uids().size(), 49u + 650u);

    EXPECT_EQ(dovecot.flags_on_disk(), before);
    EXPECT_THAT(must(db->query<int64_t>("SELECT DISTINCT uid_validity FROM mail_messages")), ElementsAre(1000));
}

// The limit of 3000 is above the 2100 messages present, so the whole mailbox is taken in one sync.
TEST_F(MailSync, AFirstFetchOfSeveralRunsCachesEachMessageOnceWithItsHeaders) {
    dovecot.fill_inbox(messages(1, 2100), 1000);
    const auto news = must(sync(3000));
    const auto uids = cached_uids();
    ASSERT_EQ(uids.size(), 2100u);
    EXPECT_EQ(uids.front(), 1);
    EXPECT_EQ(uids.back(), 2100);
    // Each unread message counted once; the first named is the oldest unread of the newest run, 1101:2100.
    EXPECT_EQ(news, (NewMail{unread_between(1, 2100), NewMailEntry{"张三", "你好 m1102"}}));
    // With runs of a thousand counted down from 2100, as 1101:2100 is, the last seam lies between
    // 100 and 101. These UIDs check both sides of it and the very first message. The query has no
    // ORDER BY, hence the unordered match.
    const auto subjects = must(db->query<std::string>("SELECT subject FROM mail_messages WHERE uid IN (1, 100, 101)"));
    EXPECT_THAT(subjects, testing::UnorderedElementsAre("你好 m1", "你好 m100", "你好 m101"));
}

TEST_F(MailSync, TwoRunsAtOnceCacheEachMessageOnceAndCountItAsNewOnceAtMost) {
    dovecot.fill_inbox(messages(1, 2100), 1000);
    // The latch holds each thread until both have arrived, so that the two syncs overlap instead
    // of running one after the other.
    std::latch start(2);
    const auto run = [&] {
        start.arrive_and_wait();
        return sync(3000);
    };
    auto other = std::async(std::launch::async, run);
    const auto news = must(run());
    const auto others = must(other.get());
    EXPECT_EQ(cached_uids().size(), 2100u);
    // Whichever run stored a message first counted it; the second found it cached, took the flags and did not.
    EXPECT_EQ(news.count + others.count, unread_between(1, 2100));
    // Counts the rows whose read flag differs from the rule in messages(), so zero means that the
    // overlapping runs left each flag right.
    EXPECT_THAT(must(db->query<int64_t>("SELECT COUNT(*) FROM mail_messages WHERE is_read != (uid % 3 = 0)")),
                ElementsAre(0));
}

// Drives ImapSession directly, without FolderSync, to see how the answers to several FETCH sets
// are handed over.
TEST_F(MailSync, AnswersToRequestsSentAheadComeInRunsOfTheSizeAsked) {
    dovecot.fill_inbox(messages(1, 250), 1000);
    auto session = must(ImapSession::connect_login(
        dialer,
        {"mail.test", dovecot.tls_port(), std::string(Dovecot::user), {MailAuth::Kind::AuthCode, Secret(password)}}, {},
        {.implicit_tls_port = dovecot.tls_port()}));
    must(session.select("INBOX"));
    // The first set is larger than a run of 100, so its answers have to be split; the callback may
    // also get smaller runs, which is why sizes are checked as at most 100.
    const std::vector<std::string> sets{"1:150", "151:250"};
    std::vector<size_t> runs;
    std::vector<uint32_t> sequences;
    must(session.fetch_each(false, sets, "(UID FLAGS)", 100, 250,
                            [&](std::vector<imap::FetchedMessage> messages) -> Status {
                                runs.push_back(messages.size());
                                for (const auto& message : messages) sequences.push_back(message.sequence);
                                return {};
                            }));
    EXPECT_THAT(runs, Each(testing::Le(100u)));
    // Runs may come in any order here. After sorting, 250 distinct numbers from 1 to 250 leave no
    // room for a gap or a repeat.
    std::ranges::sort(sequences);
    EXPECT_EQ(sequences.size(), 250u);
    EXPECT_EQ(std::ranges::adjacent_find(sequences), sequences.end());
    EXPECT_EQ(sequences.front(), 1u);
    EXPECT_EQ(sequences.back(), 250u);
}

// UIDs 31 to 60 occur in both generations, so a sync that compared UIDs alone would take the old
// rows for the new messages.
TEST_F(MailSync, AMailboxRebuiltUnderANewUidValidityIsFetchedAfreshAndNothingOldStays) {
    dovecot.fill_inbox(messages(1, 80, "old"), 1000);
    must(sync());
    dovecot.fill_inbox(messages(1, 60, "new"), 2000);

    // Unread mail is fetched, but none of it is reported as new after a rebuild. The fifty newest
    // of sixty are 11 to 60.
    EXPECT_EQ(must(sync()), NewMail{});
    EXPECT_EQ(cached_uids().size(), 50u);
    EXPECT_EQ(cached_uids().front(), 11);
    // substr counts characters, so six of them reach from the two Chinese ones through the space
    // to the tag. A leftover row would add a second value ending in "old".
    EXPECT_THAT(must(db->query<std::string>("SELECT DISTINCT substr(subject, 1, 6) FROM mail_messages")),
                ElementsAre("你好 new"));
    EXPECT_THAT(must(db->query<int64_t>("SELECT DISTINCT uid_validity FROM mail_messages")), ElementsAre(2000));
}

TEST_F(MailSync, ARowThatCantBeStoredKeepsTheRowsBeforeIt) {
    dovecot.fill_inbox(messages(1, 40), 1000);
    // The trigger makes SQLite refuse UID 30 alone. Rows go in by rising UID, so 1 to 29 are
    // already kept when the sync fails.
    must(
        db->execute("CREATE TRIGGER refuse BEFORE INSERT ON mail_messages WHEN NEW.uid = 30 BEGIN "
                    "SELECT RAISE(ABORT, 'refused'); END"));
    EXPECT_THAT(failure_of(sync()), HasSubstr("refused"));
    EXPECT_EQ(cached_uids().size(), 29u);
    EXPECT_EQ(cached_uids().back(), 29);

    must(db->execute("DROP TRIGGER refuse"));
    // The next sync has to pick up 30 to 40, the refused row included; a failure must not mark
    // them as done.
    must(sync());
    EXPECT_EQ(cached_uids().size(), 40u);
}

TEST_F(MailSync, NamesWhatAMessageLacksAndLeavesOutWhatIsMarkedDeleted) {
    const MaildirMessage empty_one{.uid = 1, .raw = "X-Empty: yes\r\n\r\nbody\r\n"};
    dovecot.fill_inbox({empty_one}, 7);
    // The placeholder texts for sender and subject belong to the notice. The checks at the end
    // show that the cache keeps these fields as null.
    EXPECT_EQ(must(sync()), (NewMail{1, NewMailEntry{"未知发件人", "(无主题)"}}));
    dovecot.fill_inbox({empty_one,
                        {.uid = 2, .raw = "From: bare@example.com\r\n\r\nbody\r\n"},
                        {.uid = 3, .raw = message(3).raw, .deleted = true}},
                       7);
    // UID 2 has an address without a display name, so the address is shown. UID 3 is marked
    // deleted and is neither counted nor cached.
    EXPECT_EQ(must(sync()), (NewMail{1, NewMailEntry{"bare@example.com", "(无主题)"}}));
    EXPECT_THAT(cached_uids(), ElementsAre(1, 2));
    const auto empty = must(store.list_cached_messages(std::string(account_id), "inbox", 10, 0));
    const auto first = std::ranges::find(empty, 1, &MailMessageMeta::uid);
    ASSERT_NE(first, empty.end());
    EXPECT_EQ(first->from_addr, std::nullopt);
    EXPECT_EQ(first->from_name, std::nullopt);
    EXPECT_EQ(first->subject, std::nullopt);
    EXPECT_EQ(first->to_addr, std::nullopt);
    EXPECT_EQ(first->date, std::nullopt);
}

// The check can refuse only when both values are known: a server that gives no UIDVALIDITY, or a
// cache that has none, passes.
TEST(UidValidity, ACachedUidIsRefusedOnceTheMailboxHasANewOne) {
    EXPECT_TRUE(check_uid_validity({.exists = 3, .uid_validity = 2000}, 2000));
    EXPECT_TRUE(check_uid_validity({.exists = 3, .uid_validity = std::nullopt}, 2000));
    EXPECT_TRUE(check_uid_validity({.exists = 3, .uid_validity = 2000}, std::nullopt));
    EXPECT_EQ(failure_of(check_uid_validity({.exists = 3, .uid_validity = 2000}, 1000)),
              "文件夹在服务器上已重建（UIDVALIDITY 1000 → 2000），本地缓存已失效，请先同步该文件夹");
}

/// A plain server that greets and then answers each line as the test says; no answer leaves it silent.
class FakeImap {
public:
    using Answer = std::function<std::optional<std::string>(std::string_view line)>;

    // Port 0 lets the kernel choose a free port, and getsockname reads it back. The socket listens
    // before the thread starts, so a client that connects early waits in the backlog.
    FakeImap(std::string greeting, Answer answer) : answer_(std::move(answer)) {
        listener_ = UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
        socklen_t size = sizeof address;
        if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(listener_.get(), 4) != 0 ||
            getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
            must(Status(os_error(errno)));
        port_ = ntohs(address.sin_port);
        server_ = std::jthread([this, greeting = std::move(greeting)] { serve(greeting); });
    }

    ~FakeImap() {
        // On Linux this wakes a thread blocked in accept4. Without it, joining the thread would
        // hang whenever no client had connected.
        shutdown(listener_.get(), SHUT_RDWR);
        if (peer_) shutdown(peer_.get(), SHUT_RDWR);
    }

    uint16_t port() const { return port_; }

    // Returns a copy made under the lock, since the server thread may still be adding lines.
    std::vector<std::string> lines() {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

    // The predicate covers a server that fell silent before the call: the wait then returns at
    // once. The flag is never cleared.
    void wait_for_silence() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return silent_; });
    }

private:
    // Serves a single connection and returns when the client closes it or a send fails.
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test process.
    void serve(const std::string& greeting) {
        peer_ = UniqueFd(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!peer_ || send(peer_.get(), greeting.data(), greeting.size(), MSG_NOSIGNAL) < 0) return;
        std::string pending;
        char buffer[4096];
        for (ssize_t got; (got = recv(peer_.get(), buffer, sizeof buffer, 0)) > 0;) {
            pending.append(buffer, static_cast<size_t>(got));
            // TCP keeps no line boundaries: one receive may hold several lines or part of one.
            // From "a1 X\r\na2" the line "a1 X" is answered, and "a2" waits in `pending` for its
            // line end.
            for (auto end = pending.find("\r\n"); end != std::string::npos; end = pending.find("\r\n")) {
                const auto line = pending.substr(0, end);
                pending.erase(0, end + 2);
                // Held while the answer is made and sent, so an Answer must not call lines(),
                // which would lock the same mutex again.
                const std::lock_guard lock(mutex_);
                lines_.push_back(line);
                const auto reply = answer_(line);
                // Silence leaves the connection open and keeps reading, so the client sees a
                // stalled server, not a closed one.
                if (!reply) {
                    silent_ = true;
                    changed_.notify_all();
                } else if (send(peer_.get(), reply->data(), reply->size(), MSG_NOSIGNAL) < 0) {
                    return;
                }
            }
        }
    }

    Answer answer_;
    UniqueFd listener_;
    UniqueFd peer_;
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool silent_ = false;
    // Declared last, so it is destroyed and joined first, while the sockets, the mutex and the
    // lines that the thread uses still exist.
    std::jthread server_;
};

// "a1 CAPABILITY" gives "a1"; a line without a space is returned whole.
std::string tag_of(std::string_view line) {
    return std::string(line.substr(0, line.find(' ')));
}

TEST_F(MailSync, FailuresGiveTheirAdviceAndLeaveTheCacheAsItWas) {
    dovecot.fill_inbox(messages(1, 70), 1000);
    must(sync());
    const auto cached = cache_rows();
    // Twenty more messages wait on the server, so a sync that got through by mistake would change
    // the cached rows and be noticed.
    dovecot.fill_inbox(messages(1, 90), 1000);

    // A default argument is evaluated at the call, so the trace names the line of the failing case
    // and not this lambda. Each case checks both the advice and the untouched cache.
    const auto expect_failure = [&](std::string_view expected, ImapOptions options = {},
                                    std::source_location at = std::source_location::current()) {
        SCOPED_TRACE(at.line());
        EXPECT_THAT(failure_of(sync_with(options).sync(account_id, "inbox", {})), StartsWith(expected));
        EXPECT_EQ(cache_rows(), cached);
    };

    password = "wrong";
    expect_failure(
        "认证失败。多数邮箱需要在网页端开启 IMAP/SMTP 服务，并使用「授权码 / 应用专用密码」而非登录密码。"
        "请核对邮箱地址与授权码。（原始错误：NO [AUTHENTICATIONFAILED] Authentication failed.）");
    point_at("mail.test", dovecot.starttls_port());
    expect_failure("认证失败。");
    // A line break ends an IMAP command, so a password that holds one is refused before it can
    // split the login in two.
    password = "line\r\nbreak";
    expect_failure("IMAP 参数不能含换行或 NUL");
    password = Dovecot::password;

    // The address is the same but the certificate names "mail.test", so the check fails over TLS
    // at once and, below, after STARTTLS.
    point_at("elsewhere.test", dovecot.tls_port());
    expect_failure(
        fmt::format("服务器证书校验失败。可能是公司网络做了 HTTPS 中间人拦截，或服务器地址填错指向了别的站点。"
                    "（原始错误：连接 elsewhere.test:{} 失败: invalid peer certificate: ",
                    dovecot.tls_port()));
    point_at("elsewhere.test", dovecot.starttls_port());
    expect_failure("服务器证书校验失败。");

    FakeImap plain("* OK ready\r\n", [](std::string_view line) -> std::optional<std::string> {
        return fmt::format("* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n{} OK done\r\n", tag_of(line));
    });
    point_at("mail.test", plain.port());
    expect_failure(fmt::format("连接 mail.test:{} 失败: StartTls is not available on the server", plain.port()));
    // CAPABILITY is the one line the server received: with no STARTTLS on offer, the client gave
    // up before sending the login in the clear.
    EXPECT_THAT(plain.lines(), ElementsAre("a1 CAPABILITY"));

    // The answer stops in the middle of a line, so the client waits for the rest until its read
    // timeout of 200 ms.
    FakeImap hanging("* OK ready\r\n",
                     [](std::string_view) -> std::optional<std::string> { return "* CAPABILITY IMAP4rev1 STA"; });
    point_at("mail.test", hanging.port());
    expect_failure(fmt::format("连接服务器超时。请检查网络；若在国内访问国外邮箱（Gmail/Outlook 等），需要先在「设置 → "
                               "网络代理」配置可用代理。（原始错误：连接 mail.test:{} 失败: connection timed out: ",
                               hanging.port()),
                   {.read_timeout = 200ms});
}

TEST_F(MailSync, TheLoginTestOpensTheInboxOverEitherKindOfTls) {
    // The port decides the kind of TLS: the first login matches implicit_tls_port, the other two
    // go through STARTTLS.
    const ImapOptions options{.implicit_tls_port = dovecot.tls_port()};
    const auto login = [&](uint16_t port, std::string_view secret) {
        return ImapLogin{"mail.test", port, std::string(Dovecot::user), {MailAuth::Kind::AuthCode, Secret(secret)}};
    };
    dovecot.fill_inbox(messages(1, 2), 1);
    EXPECT_TRUE(imap_test_login(dialer, login(dovecot.tls_port(), Dovecot::password), {}, options));
    EXPECT_TRUE(imap_test_login(dialer, login(dovecot.starttls_port(), Dovecot::password), {}, options));
    EXPECT_THAT(failure_of(imap_test_login(dialer, login(dovecot.starttls_port(), "nope"), {}, options)),
                StartsWith("认证失败。"));
}

// A port that wants TLS at once, reached as one that upgrades, says nothing: the failure says what the port may want.
TEST_F(MailSync, ASilentGreetingSaysThatThePortMayWantTlsAtOnce) {
    // The ports are swapped on purpose. The client waits for a plain greeting on a port where
    // Dovecot waits for a TLS handshake, so neither side speaks until the timeout.
    const ImapOptions options{.read_timeout = 300ms, .implicit_tls_port = dovecot.starttls_port()};
    const ImapLogin login{
        "mail.test", dovecot.tls_port(), std::string(Dovecot::user), {MailAuth::Kind::AuthCode, Secret(password)}};
    const auto failure = failure_of(imap_test_login(dialer, login, {}, options));
    EXPECT_THAT(failure, StartsWith(fmt::format("mail.test:{} 连上后一直没有发来问候。这个端口可能要求一连上就使用 TLS",
                                                dovecot.tls_port())));
    EXPECT_THAT(failure, HasSubstr("（原始错误：connection timed out: "));
    // A proxy wouldn't help here, so the advice about one that other timeouts give must be absent.
    EXPECT_THAT(failure, testing::Not(HasSubstr("代理")));
}

TEST_F(MailSync, AStoppedSyncEndsAtOnceWhileTheServerIsSilent) {
    FakeImap silent("* OK ready\r\n", [](std::string_view) -> std::optional<std::string> { return std::nullopt; });
    point_at("mail.test", silent.port());
    std::stop_source stop;
    // Stops the sync only once the server has read a command and left it unanswered, so the stop
    // meets a client that is waiting for a reply.
    std::jthread stopper([&] {
        silent.wait_for_silence();
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failure_of(sync_with().sync(account_id, "inbox", {}, stop.get_token())), cancelled().value().message());
    // A generous bound for slow machines; it tells a prompt stop from a wait that goes on.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_THAT(cached_uids(), testing::IsEmpty());
}

}  // namespace
}  // namespace tavik::test
