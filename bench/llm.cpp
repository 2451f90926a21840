// A streamed chat answer, from the model server's first byte to the page's listener, and 10,000 deltas beside curl
// reading the same stream.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "bench.h"
#include "support/driver.h"
#include "support/results.h"
#include "support/virtual_screen.h"

namespace tavik::bench {
namespace {

constexpr int latency_rounds = 41;
constexpr int throughput_rounds = 7;
/// Between two deltas of the long stream: 5,000 a second, far quicker than any model writes.
constexpr auto paced_interval = std::chrono::microseconds(200);

// Wall-clock milliseconds since the Unix epoch, because they are set against the page's
// performance.timeOrigin + performance.now(), which counts from the same epoch. A steady clock
// would have no common zero with the page.
double epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Used both for the events sent and for the text expected back, so the two can't drift apart. The
// text needs no JSON escaping, which delta_event relies on.
std::string delta_text(int index) {
    return fmt::format("token{} ", index);
}

// One server-sent event in the shape of a chat completion chunk; the blank line at its end is what
// closes the event. The doubled braces are fmt's escapes for single ones.
std::string delta_event(int index) {
    return fmt::format("data: {{\"choices\":[{{\"index\":0,\"delta\":{{\"content\":\"{}\"}}}}]}}\n\n",
                       delta_text(index));
}

/// The whole answer of a stream of `deltas` deltas.
std::string answer_text(int deltas) {
    // For two deltas this gives "token0 token1 ", with the trailing space kept, as the page joins
    // the pieces unchanged.
    std::string text;
    for (int i = 0; i < deltas; ++i) text += delta_text(i);
    return text;
}

/// An OpenAI-compatible model server on loopback that answers each request with a scripted stream, and notes when
/// it wrote the stream's first byte.
class StreamServer {
public:
    // The socket listens before the constructor returns, so a client may connect at once, even
    // before the thread reaches its first accept.
    StreamServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Port 0 lets the kernel pick a free port; getsockname then writes the chosen one back
        // into the same structure.
        sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("the stream server can't listen");
        port_ = ntohs(address.sin_port);
        // Started last, once the listener and the port are set, since serve() uses the listener
        // straight away.
        thread_ = std::jthread([this] { serve(); });
    }
    // On Linux the shutdown wakes a blocked accept with an error, which ends serve(). The thread
    // is joined after this body, when its member is destroyed; without the shutdown that join
    // could wait for ever.
    ~StreamServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
    }

    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }
    /// Each following request is answered with `deltas` deltas, the first after a pause when `pause_first` is set.
    void script(int deltas, bool pause_first, std::chrono::microseconds interval = {}) {
        // Three separate stores, which the server's thread reads at different points of an answer.
        // Call this between requests, or one stream could mix old and new settings.
        deltas_ = deltas;
        pause_first_ = pause_first;
        interval_us_ = interval.count();
    }
    // Belongs to the latest stream: the next request overwrites it, so read it before starting
    // another.
    double first_byte_ms() const { return first_byte_ms_.load(); }

private:
    // Answers one connection at a time, on one thread, so first_byte_ms_ never mixes two streams
    // that overlap.
    void serve() {
        for (;;) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;
            answer(connection);
            ::close(connection);
        }
    }

    // Reads until the headers and the whole body are in, and returns false when the peer closes or
    // fails before that. With the blank line at offset 100 and a Content-Length of 20, it waits
    // for 124 bytes. Without that header the body counts as empty.
    static bool read_request(int connection) {
        std::string request;
        char buffer[16384];
        for (;;) {
            const auto end = request.find("\r\n\r\n");
            if (end != std::string::npos) {
                const auto length_at = request.find("Content-Length: ");
                // The 16 skips the header's name, colon and space; stoul stops at the first
                // character that is no digit.
                const size_t length =
                    length_at == std::string::npos ? 0 : std::stoul(request.substr(length_at + 16, 12));
                if (request.size() >= end + 4 + length) return true;
            }
            const auto got = ::read(connection, buffer, sizeof buffer);
            if (got <= 0) return false;
            request.append(buffer, static_cast<size_t>(got));
        }
    }

    static void send_all(int connection, std::string_view bytes) {
        while (!bytes.empty()) {
            // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer
            // that has gone into an error return; SIGPIPE would by default end the whole
            // benchmark.
            const auto sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return;
            bytes.remove_prefix(static_cast<size_t>(sent));
        }
    }

    void answer(int connection) {
        if (!read_request(connection)) return;
        // Turns Nagle's algorithm off, which could otherwise hold a small delta back until earlier
        // data is acknowledged, and so add to the latency being measured.
        const int on = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // No Content-Length is sent: the body ends when serve() closes the connection. The headers
        // go out ahead of the timed part, so the first byte meant here is that of the first delta.
        send_all(connection,
                 "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                 "Connection: close\r\n\r\n");
        // The page has seen the stream start and gone quiet before the delta that is timed.
        if (pause_first_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto deltas = deltas_.load();
        const std::chrono::microseconds interval(interval_us_.load());
        std::vector<std::string> events;
        // Built before the clock starts, so that formatting the events costs the stream nothing.
        for (int i = 0; i < deltas; ++i) events.push_back(delta_event(i));
        const auto start = Clock::now();
        // Noted just before the first send, so the time that the send itself takes is part of what
        // is measured.
        first_byte_ms_ = epoch_ms();
        for (int i = 0; i < deltas; ++i) {
            // Each deadline is counted from the start and not from the previous delta, so a late
            // wake-up doesn't push back the rest. At 200 µs, delta 5,000 is due after exactly one
            // second; a delta already overdue goes out at once.
            if (interval.count() > 0) std::this_thread::sleep_until(start + i * interval);
            send_all(connection, events[static_cast<size_t>(i)]);
        }
        // Keeps the closing events from arriving together with the single delta that is timed.
        if (pause_first_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        send_all(connection,
                 "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
                 "data: [DONE]\n\n");
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    // Atomic because script() and first_byte_ms() run on the benchmark's thread while answer()
    // runs on the server's.
    std::atomic<int> deltas_ = 1;
    std::atomic<bool> pause_first_ = true;
    std::atomic<int64_t> interval_us_ = 0;
    std::atomic<double> first_byte_ms_ = 0;
    // Declared last, so it is destroyed, and thereby joined, before the members that its thread
    // uses.
    std::jthread thread_;
};

/// Streams one answer to the main window's page; the page answers when its listener saw the first and the last
/// delta and the closing event, on its clock, the text that came, and in how many events.
constexpr std::string_view stream_script = R"(
    const id = `bench-${Math.random()}`;
    const seen = { first: 0, last: 0, done: 0, events: 0, text: '' };
    const now = () => performance.timeOrigin + performance.now();
    const off = __TAVIK__.listen('vault://llm-stream', (event) => {
        if (event.stream_id !== id) return;
        if (event.kind === 'text_delta' && seen.events++ === 0) seen.first = now();
        if (event.kind === 'text_delta') { seen.last = now(); seen.text += event.text; }
        if (event.kind === 'done') seen.done = now();
    });
    await __TAVIK__.invoke('llm_chat_stream', { req: { messages: [{ role: 'user', content: 'hi' }] }, streamId: id });
    off();
    seen)";

// Runs the script in the main window and returns its final value, the seen object. The times in it
// are on the page's clock and need page_clock_offset before they can be compared with the
// server's.
Json stream_once(const test::Driver& driver) {
    const auto answer = driver.request({{"eval", stream_script}, {"window", "main"}});
    if (!answer) throw std::runtime_error(dump_json(answer.error()));
    return *answer;
}

/// How far the page's clock is ahead of ours: the reading whose round trip was shortest, against its middle.
double page_clock_offset(const test::Driver& driver) {
    // Larger than any real round trip, so the first reading always replaces it.
    double best_trip = 1e9;
    double offset = 0;
    for (int i = 0; i < 9; ++i) {
        const auto sent = epoch_ms();
        const auto page = driver.request({{"eval", "performance.timeOrigin + performance.now()"}, {"window", "main"}});
        const auto back = epoch_ms();
        if (!page) throw std::runtime_error(dump_json(page.error()));
        if (back - sent < best_trip) {
            best_trip = back - sent;
            // Takes the page to have read its clock midway through the trip. Sent at 1000, back at
            // 1004 and a page reading of 1007 give an offset of 5. The error is at most half the
            // trip, here 2 ms, which is why the shortest trip wins.
            offset = page->get<double>() - (sent + back) / 2;
        }
    }
    return offset;
}

/// From the first byte to curl's exit, for the same stream.
double curl_ms(const StreamServer& server) {
    // The -N option stops curl from buffering its output, and the body is a bare {} because the
    // server answers any request with the script.
    auto curl = test::must(ChildProcess::start(
        {.program = "curl",
         .args = {"-sSN", "-o", "/dev/null", "-X", "POST", "--data", "{}", server.url("/v1/chat/completions")}}));
    curl.wait(120s);
    // The first byte's time is read only after curl has ended, as the server sets it while
    // answering this very request.
    return epoch_ms() - server.first_byte_ms();
}

struct Streamed {
    double tavik_ms;
    double curl_ms;
    /// Text events that reached the page's listener (median): deltas that came in one piece go as one.
    double events;
};

/// Tavik's and curl's medians for the same stream.
Streamed stream_beside_curl(const test::Driver& driver, StreamServer& server, int deltas,
                            std::chrono::microseconds interval, const Sizes& sizes) {
    // No pauses, so the interval alone sets the pace; zero means that the deltas are written back
    // to back.
    server.script(deltas, false, interval);
    const auto expected = answer_text(deltas);
    std::vector<double> tavik_ms;
    std::vector<double> curl_times;
    std::vector<double> events;
    for (int round = 0; round < (sizes.smoke ? 1 : throughput_rounds); ++round) {
        const auto seen = stream_once(driver);
        // A stream that lost, repeated or reordered text has no valid time, so it stops the
        // benchmark and adds nothing to the medians.
        if (seen["text"] != expected)
            throw std::runtime_error(fmt::format("the page saw {} characters of {} in {} events",
                                                 seen["text"].get<std::string>().size(), expected.size(),
                                                 dump_json(seen["events"])));
        // The script starts done at 0 and sets it only on the closing event.
        if (seen["done"] == 0) throw std::runtime_error("the page saw no closing event");
        // The offset moves the page's time onto this process's clock: a last delta at 5007, an
        // offset of 5 and a first byte at 3000 give 2002 ms. This has to come before curl_ms,
        // whose request replaces the server's first-byte time.
        tavik_ms.push_back(seen["last"].get<double>() - page_clock_offset(driver) - server.first_byte_ms());
        events.push_back(seen["events"].get<double>());
        curl_times.push_back(curl_ms(server));
    }
    return {median(tavik_ms), median(curl_times), median(events)};
}

}  // namespace

std::vector<Figure> measure_llm(const Sizes& sizes) {
    const TempHome home;
    const test::VirtualScreen screen(home);
    const test::Driver driver(home, {"--windows"}, screen.environment());
    StreamServer server;
    // Made active because the page's request names no profile. The server has to be up by now,
    // since its port is part of the base URL.
    driver.call("llm_create_profile", {{"input",
                                        {{"name", "bench"},
                                         {"provider", "openai_compatible"},
                                         {"base_url", server.url("/v1")},
                                         {"model", "m"},
                                         {"api_key", "sk-bench"}}},
                                       {"setActive", true}});

    // A single delta after a pause, so each latency round times one delta on a connection that is
    // already open and quiet.
    server.script(1, true);
    std::vector<double> latencies;
    const int rounds = sizes.smoke ? 1 : latency_rounds;
    // The first stream warms the connection's and the page's paths.
    stream_once(driver);
    for (int round = 0; round < rounds; ++round) {
        // Measured anew each round, so that drift between the two clocks doesn't build up over the
        // rounds.
        const auto offset = page_clock_offset(driver);
        const auto seen = stream_once(driver);
        // Uses the first delta's arrival, where the long streams use the last one's.
        latencies.push_back(seen["first"].get<double>() - offset - server.first_byte_ms());
    }

    // At the paced interval, 10,000 deltas take about two seconds per stream, a floor that Tavik
    // and curl share.
    const int deltas = sizes.smoke ? 100 : 10'000;
    const auto paced = stream_beside_curl(driver, server, deltas, paced_interval, sizes);
    // The empty interval is zero, so answer() skips its waits and the readers alone limit the
    // speed.
    const auto burst = stream_beside_curl(driver, server, deltas, {}, sizes);
    return {{.what = "A streamed delta, from the model server's first byte to the page's listener (median)",
             .unit = "ms",
             .tavik = median(latencies),
             .yardstick = 5,
             .goal = 1,
             .note = fmt::format("yardstick: the 5 ms goal; {} rounds, slowest {:.2f} ms; the page's clock is set by "
                                 "the shortest of nine round trips",
                                 rounds, *std::ranges::max_element(latencies))},
            {.what = fmt::format("{} deltas, one each {} µs, from the first byte to the page's last delta (median)",
                                 deltas, paced_interval.count()),
             .unit = "ms",
             .tavik = paced.tavik_ms,
             .yardstick = paced.curl_ms,
             .goal = 1.01,
             .note = fmt::format("yardstick: curl reading the same stream to its end; neither can pass the server's "
                                 "pace; the page's listener got the whole text in {:.0f} events",
                                 paced.events)},
            {.what = fmt::format("{} deltas written at once, from the first byte to the page's last delta (median)",
                                 deltas),
             .unit = "ms",
             .tavik = burst.tavik_ms,
             .yardstick = burst.curl_ms,
             .goal = 1,
             .note = fmt::format("yardstick: curl reading the same stream to its end; the page's listener got the "
                                 "whole text in {:.0f} events",
                                 burst.events)}};
}

}  // namespace tavik::bench
