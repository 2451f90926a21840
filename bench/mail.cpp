// Synchronising a folder's headers from a real IMAP server, beside a bare client that fetches the same fields.

#include <malloc.h>
#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "bench.h"
#include "mail/dovecot.h"
#include "mail/folder_sync.h"
#include "net/app_proxy.h"
#include "store/migrations.h"
#include "support/results.h"

namespace tavik::bench {
namespace {

using test::Dovecot;
using test::MaildirMessage;
using test::must;

constexpr int rounds = 3;

std::vector<MaildirMessage> mailbox(int count) {
    std::vector<MaildirMessage> messages;
    for (uint32_t uid = 1; uid <= static_cast<uint32_t>(count); ++uid) {
        messages.push_back({.uid = uid,
                            .raw = fmt::format("From: =?UTF-8?B?5byg5LiJ?= <zhang{0}@example.com>\r\n"
                                               "To: me@mail.test\r\nSubject: =?UTF-8?B?5L2g5aW9?= {0}\r\n"
                                               "Message-ID: <m{0}@example.com>\r\n"
                                               "Date: Tue, 14 Nov 2023 08:00:00 +0800\r\n\r\nbody {0}\r\n",
                                               uid),
                            .seen = uid % 3 == 0});
    }
    return messages;
}

/// The peak resident set since the last reset, in MiB.
double peak_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024;
    }
    throw std::runtime_error("no peak resident set");
}

void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

/// What the database engine's page cache holds now and the most it held since the last reset, in bytes. Nothing is
/// handed to the engine as a page buffer, so the whole cache is counted here.
std::pair<sqlite3_int64, sqlite3_int64> page_cache(bool reset) {
    sqlite3_int64 now = 0;
    sqlite3_int64 peak = 0;
    if (sqlite3_status64(SQLITE_STATUS_PAGECACHE_OVERFLOW, &now, &peak, reset ? 1 : 0) != SQLITE_OK)
        throw std::runtime_error("no page cache figures");
    return {now, peak};
}

/// The most that the heap held above where it began, in MiB, sampled while it lives: every arena and every block that
/// was mapped alone, the engine's page cache among them. Unlike the resident peak it does not depend on what earlier
/// runs left behind, freed but still mapped.
class HeapPeak {
public:
    HeapPeak() : start_(in_use()), peak_(start_) {
        sampler_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                peak_ = std::max(peak_.load(), in_use());
                std::this_thread::sleep_for(300us);
            }
        });
    }

    double stop() {
        sampler_.request_stop();
        sampler_.join();
        return static_cast<double>(std::max(peak_.load(), in_use()) - start_) / (1 << 20);
    }

private:
    static size_t in_use() {
        const auto info = mallinfo2();
        return info.uordblks + info.hblkhd;
    }

    const size_t start_;
    std::atomic<size_t> peak_;
    std::jthread sampler_;
};

struct Run {
    double seconds;
    double peak_growth_mib;
    double heap_peak_mib;
    double page_cache_mib;
};

enum class Measure { Time, Memory };

/// A fresh cache each time, as a first synchronisation of the whole folder.
Run tavik_sync(const Dovecot& dovecot, const test::TestCa& ca, int count, Measure measure = Measure::Time) {
    TempHome home;
    auto db = must(store::Database::open(home / "app.db", Secret(std::string(64, 'a'))));
    must(store::run_migrations(*db));
    must(
        db->execute("INSERT INTO vault_credentials (id, name, kind, value_encrypted, nonce, created_at, updated_at) "
                    "VALUES ('cred', 'mail', 'mail_authcode', X'00', X'00', 0, 0)"));
    const mail::MailStore store(*db);
    must(store.insert_account({.id = "acct",
                               .email = std::string(Dovecot::user),
                               .credential_id = "cred",
                               .imap_host = "mail.test",
                               .imap_port = dovecot.tls_port(),
                               .smtp_host = "mail.test",
                               .smtp_port = 465}));
    net::AppProxy proxy;
    const net::Dialer dialer(
        proxy, ca.certificate(),
        [](const std::string&, std::stop_token, const Deadline&) -> Result<std::vector<net::IpAddress>> {
            return std::vector{*net::IpAddress::parse("127.0.0.1")};
        });
    SystemClock clock;
    const mail::FolderSync sync(
        store, dialer, clock,
        [](const mail::MailAccount&) -> Result<mail::MailAuth> {
            return mail::MailAuth{mail::MailAuth::Kind::AuthCode, Secret(std::string(Dovecot::password))};
        },
        {.implicit_tls_port = dovecot.tls_port()});
    // What earlier runs freed goes back to the system first, or this run could take it again without its peak showing
    // it: the figure would then tell more of what was freed before than of what this run holds. Not before a timed
    // run, which would pay for taking those pages again.
    std::optional<HeapPeak> heap;
    if (measure == Measure::Memory) {
        malloc_trim(0);
        heap.emplace();
    }
    // Above what setting the cache up left in it, as the heap's figure is.
    const auto page_cache_start = page_cache(true).first;
    reset_peak();
    const auto before = peak_mib();
    const auto start = Clock::now();
    must(sync.sync("acct", "inbox", static_cast<uint32_t>(count)));
    const auto seconds = milliseconds_since(start) / 1000;
    const auto heap_peak = heap ? heap->stop() : 0;
    const auto page_cache_mib = static_cast<double>(page_cache(false).second - page_cache_start) / (1 << 20);
    const auto growth = peak_mib() - before;
    // Counted only now: the count reads the whole table, which would be taken for the synchronisation's memory.
    const auto cached = must(db->query_one<int64_t>("SELECT COUNT(*) FROM mail_messages"));
    if (cached != count) throw std::runtime_error(fmt::format("cached {} of {} headers", cached.value_or(0), count));
    return {seconds, growth, heap_peak, page_cache_mib};
}

double bare_client(const Dovecot& dovecot, const test::TestCa& ca, int count) {
    auto child = must(ChildProcess::start(
        {.program = "/usr/bin/python3",
         .args = {(fs::path(TAVIK_BENCH_SOURCE) / "yardsticks/imap_headers.py").string(),
                  std::to_string(dovecot.tls_port()), ca.certificate().string(), std::string(Dovecot::user),
                  std::string(Dovecot::password), std::to_string(count)}},
        {.in = Stdio::Null, .out = Stdio::Pipe, .err = Stdio::Inherit}));
    const auto line = must(child.output().read_line(10min));
    const auto ended = child.wait();
    if (!ended || !ended->success() || !line) throw std::runtime_error("the bare client failed");
    return std::stod(*line);
}

/// One synchronisation's memory at each of three sizes, each twice the one before, so that growth with the folder
/// shows as a ratio near 2 between neighbours, and flat memory as one near 1.
struct MemoryAtSize {
    int headers;
    double growth_mib;
    double heap_mib;
    double page_cache_mib;
};

Figure memory_figure(const MemoryAtSize& larger, const MemoryAtSize& smaller) {
    // The engine's page cache keeps the pages it wrote until its cap of 16 MiB, and so grows with the database until
    // then; saying its share of the heap tells that bounded growth from anything that the run itself would hold.
    return {.what = fmt::format("Memory that a synchronisation takes, {} headers against {}", larger.headers,
                                smaller.headers),
            .unit = "MiB",
            .tavik = larger.growth_mib,
            .yardstick = smaller.growth_mib,
            .goal = 2,
            .note = fmt::format("growth of the peak resident set during one synchronisation (median), after one of "
                                "each size and with what earlier runs freed handed back; the heap at its peak above "
                                "its start: {:.1f} MiB against {:.1f}, of which the database's page cache, capped at "
                                "16 MiB in all: {:.1f} against {:.1f}",
                                larger.heap_mib, smaller.heap_mib, larger.page_cache_mib, smaller.page_cache_mib)};
}

}  // namespace

std::vector<Figure> measure_mail(const Sizes& sizes) {
    const test::TestCa ca;
    Dovecot dovecot(ca);
    const int runs = sizes.smoke ? 1 : rounds;
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<MemoryAtSize> memory;
    for (const int headers : {std::max(1, sizes.mail_headers / 2), sizes.mail_headers, 2 * sizes.mail_headers}) {
        dovecot.fill_inbox(mailbox(headers), 1000);
        const bool timed = headers == sizes.mail_headers;
        // Once each first, so that neither pays for the server's first look at the folder.
        if (timed) (void)bare_client(dovecot, ca, headers);
        (void)tavik_sync(dovecot, ca, headers);
        std::vector<double> growths;
        std::vector<double> heaps;
        std::vector<double> caches;
        for (int round = 0; round < runs; ++round) {
            const auto run = tavik_sync(dovecot, ca, headers, Measure::Memory);
            growths.push_back(run.peak_growth_mib);
            heaps.push_back(run.heap_peak_mib);
            caches.push_back(run.page_cache_mib);
            if (!timed) continue;
            ours.push_back(tavik_sync(dovecot, ca, headers).seconds);
            theirs.push_back(bare_client(dovecot, ca, headers));
        }
        memory.push_back({headers, median(growths), median(heaps), median(caches)});
    }
    return {
        {.what = fmt::format("Synchronising {} headers from dovecot into the cache (median)", sizes.mail_headers),
         .unit = "s",
         .tavik = median(ours),
         .yardstick = median(theirs),
         .goal = 1.5,
         .note = "yardstick: Python's imaplib fetching the same fields, without parsing or storing them"},
        memory_figure(memory[1], memory[0]),
        memory_figure(memory[2], memory[1]),
    };
}

}  // namespace tavik::bench
