/*
 * Exercises the HTTP server by itself, sending raw bytes over loopback connections and comparing
 * the bytes that return. The fixture runs serve_http on its own thread with a handler that, by
 * path, echoes the request, throws, waits for a stop or ignores one. Semaphores tell the test how
 * far a handler has got, so it hangs up or ends the server only once a call is under way.
 * Replacing the thread with an empty one requests the stop and joins, and what the server left
 * behind may be read after that.
 */
#include "mcp/http_server.h"

#include <semaphore>

#include "base/tasks.h"
#include "support/raw_connection.h"

namespace tavik::test {
namespace {

using namespace mcp;
using testing::AllOf;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

// What a handler left behind at the end uses, which outlives any test.
std::counting_semaphore<> unstuck{0};
// Outlives each test, so the test that reads it resets it first.
std::atomic<bool> stuck_returned = false;

class HttpServer : public testing::Test {
protected:
    // Listens before it returns, so a client may connect at once. It may be called again once the
    // previous thread has been joined.
    void start(HttpLimits limits = {}) {
        auto listener = must(net::listen_on_loopback(0));
        // Read before the listener is moved into the thread.
        port = listener.port;
        thread = std::jthread([this, limits, listener = std::move(listener)](std::stop_token stop) mutable {
            const auto served =
                serve_http(std::move(listener), std::bind_front(&HttpServer::handle, this), stop, limits);
            must(served.outcome);
            // Written on the server's thread, so a test reads it only after the join.
            left_behind = served.left_behind;
        });
    }

    // Runs for many connections at once, so it shares only semaphores and an atomic with the test.
    // After a wait it falls through to the echo, which is why a stopped call still has an answer
    // to send.
    HttpResponse handle(const HttpRequest& request) {
        if (request.path == "/throw") throw std::runtime_error("broken");
        if (request.path == "/wait") {
            waiting.release();
            // Only a sleep cut short releases stopped; one that lasts the full 20 seconds doesn't.
            if (!sleep_for(20s, request.stop)) stopped.release();
        }
        // As a call stuck in the kernel: no stop reaches it.
        if (request.path == "/stuck") {
            waiting.release();
            (void)unstuck.try_acquire_for(20s);
            stuck_returned = true;
        }
        // The server marks the oversized body and the handler picks the status.
        if (request.body_too_large) return {.status = 413};
        return {.body =
                    fmt::format("{} {} {} from {}", request.method, request.path, request.body, request.peer_address)};
    }

    // Reads until the server closes, so the bytes must lead to that: by "Connection: close",
    // HTTP/1.0, an error or a stall. A plain HTTP/1.1 request would wait for the idle limit.
    std::string exchange(std::string_view bytes) const {
        const RawConnection client(port);
        client.send(bytes);
        return client.receive_all();
    }

    uint16_t port = 0;
    std::counting_semaphore<> waiting{0};
    std::counting_semaphore<> stopped{0};
    size_t left_behind = 0;
    // Declared last and so destroyed first: its destructor stops and joins the server while the
    // semaphores that the handlers use still exist.
    std::jthread thread;
};

TEST_F(HttpServer, AnswersPipelinedRequestsInOrderOnOneConnection) {
    start();
    EXPECT_EQ(
        exchange("POST /a?x=1 HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi"
                 "HEAD /b HTTP/1.1\r\n\r\n"
                 "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n1\r\nz\r\n0\r\n\r\n"),
        "HTTP/1.1 200 OK\r\ncontent-length: 25\r\n\r\nPOST /a hi from 127.0.0.1"
        "HTTP/1.1 200 OK\r\ncontent-length: 23\r\n\r\n"
        "HTTP/1.1 200 OK\r\ncontent-length: 24\r\nconnection: close\r\n\r\nPOST /c z from 127.0.0.1");
}

TEST_F(HttpServer, AsksForABodyThatTheClientHoldsBack) {
    start();
    const RawConnection client(port);
    client.send("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\nConnection: close\r\n\r\n");
    // The interim answer is exactly 25 bytes; the body is sent only after it, as a client that
    // waits for leave would do.
    EXPECT_EQ(client.receive(25), "HTTP/1.1 100 Continue\r\n\r\n");
    client.send("hi");
    EXPECT_THAT(client.receive_all(), EndsWith("POST / hi from 127.0.0.1"));
}

TEST_F(HttpServer, RefusesBadRequestsAndGoesOn) {
    start({.header_bytes = 1024, .body_bytes = 10});
    // The body limit is tried on both sides: chunk size b is hexadecimal for 11 bytes, one too
    // many, while the last case has exactly 10. The client sends all 8 million bytes before it
    // reads, so the 413 must survive a large body that is still arriving.
    const std::pair<std::string, const char*> cases[] = {
        {"\x01 nonsense\r\n\r\n", "400"},
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "400"},
        {"GET / HTTP/1.1\r\nX: " + std::string(4000, 'x') + "\r\n\r\n", "431"},
        {"POST / HTTP/1.1\r\nContent-Length: 8000000\r\n\r\n" + std::string(8'000'000, 'x'), "413"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nb\r\n0123456789a\r\n0\r\n\r\n", "413"},
        {"GET /throw HTTP/1.0\r\n\r\n", "500"},
        {"POST / HTTP/1.0\r\nContent-Length: 10\r\n\r\n0123456789", "200"},
    };
    for (const auto& [request, status] : cases)
        EXPECT_THAT(exchange(request), StartsWith(fmt::format("HTTP/1.1 {}", status)));
}

TEST_F(HttpServer, LetsClientsBeyondTheLimitWaitForAPlaceRatherThanFail) {
    start({.connections = 2});
    std::list<RawConnection> idle;
    for (int i = 0; i < 2; ++i) {
        idle.emplace_back(port).send("GET /first HTTP/1.1\r\n\r\n");
        // Reads only the status line, 17 bytes with its line break; the connection stays open and
        // keeps its place.
        EXPECT_THAT(idle.back().receive(17), StartsWith("HTTP/1.1 200 OK"));
    }
    // More than a short listening queue holds.
    std::list<RawConnection> late;
    for (int i = 0; i < 300; ++i) late.emplace_back(port).send("GET /late HTTP/1.1\r\nConnection: close\r\n\r\n");
    // Frees one of the two places while the other stays taken, so all 300 late clients pass
    // through a single place in turn.
    idle.pop_front();
    for (; !late.empty(); late.pop_front())
        EXPECT_THAT(late.front().receive_all(), EndsWith("GET /late  from 127.0.0.1"));
}

TEST_F(HttpServer, ClosesAConnectionThatStalls) {
    start({.idle = 50ms});
    // Two of five promised bytes arrive, then nothing; the connection closes without an answer.
    EXPECT_EQ(exchange("POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab"), "");
}

TEST_F(HttpServer, AWaitingHandlerDelaysNobodyAndIsStoppedByAHangUpOrTheExit) {
    start();
    std::list<RawConnection> clients;
    for (int i = 0; i < 20; ++i) {
        clients.emplace_back(port).send("GET /wait HTTP/1.1\r\n\r\n");
        // Each handler is known to be running before the next client comes, so all 20 wait
        // together when the plain request is sent.
        ASSERT_TRUE(waiting.try_acquire_for(20s));
    }
    EXPECT_THAT(exchange("GET / HTTP/1.0\r\n\r\n"), StartsWith("HTTP/1.1 200"));

    // Leaves the start of another request unread, which must not hide the hang-up that follows.
    clients.front().send("GET /next");
    clients.pop_front();
    ASSERT_TRUE(stopped.try_acquire_for(10s));
    // One hang-up stops one handler; the other 19 go on.
    EXPECT_FALSE(stopped.try_acquire());

    thread = {};
    // No waiting is needed: the join above means that the handlers have finished.
    for (size_t i = 0; i < clients.size(); ++i) EXPECT_TRUE(stopped.try_acquire());
}

// At the end, each call under way is told to stop, and its answer is sent before the server goes; a connection between
// two requests is closed.
TEST_F(HttpServer, AtTheEndEveryCallUnderWayIsToldToStopAndStillAnswered) {
    start();
    std::list<RawConnection> calls;
    for (int i = 0; i < 3; ++i) {
        calls.emplace_back(port).send("GET /wait HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(waiting.try_acquire_for(20s));
    }
    const RawConnection idle(port);
    idle.send("GET /first HTTP/1.1\r\n\r\n");
    EXPECT_THAT(idle.receive(17), StartsWith("HTTP/1.1 200 OK"));

    const auto began = std::chrono::steady_clock::now();
    thread = {};
    const std::chrono::duration<double, std::milli> stopping = std::chrono::steady_clock::now() - began;
    int answered = 0;
    for (const auto& call : calls) {
        // The server is gone by now; the answer was sent before that and still waits in the
        // socket.
        const auto answer = call.receive_all();
        EXPECT_THAT(answer, AllOf(StartsWith("HTTP/1.1 200"), HasSubstr("connection: close"),
                                  EndsWith("GET /wait  from 127.0.0.1")));
        answered += answer.empty() ? 0 : 1;
    }
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_TRUE(stopped.try_acquire()) << "a call was not told to stop";
    // Gives the rest of the one earlier answer and then the close, with nothing added after it.
    EXPECT_THAT(idle.receive_all(), EndsWith("GET /first  from 127.0.0.1"));
    std::cout << fmt::format("{} of {} calls under way answered at the end, which took {:.0f} ms\n", answered,
                             calls.size(), stopping.count());
}

// The stop fires at once and the network hears of it a moment later: an answer written in between still says that
// the connection closes.
TEST_F(HttpServer, EveryAnswerSentAsTheServerStopsSaysThatTheConnectionCloses) {
    // The moment in question is short, so one round could miss it; 500 rounds of 3 calls give 1500
    // answers to check.
    constexpr int rounds = 500;
    constexpr int calls_per_round = 3;
    int closing = 0;
    for (int round = 0; round < rounds; ++round) {
        start();
        std::list<RawConnection> calls;
        for (int i = 0; i < calls_per_round; ++i) {
            calls.emplace_back(port).send("GET /wait HTTP/1.1\r\n\r\n");
            ASSERT_TRUE(waiting.try_acquire_for(20s));
        }
        thread = {};
        for (const auto& call : calls) {
            const auto answer = call.receive_all();
            ASSERT_THAT(answer, StartsWith("HTTP/1.1 200"));
            closing += answer.find("connection: close") != std::string::npos ? 1 : 0;
            ASSERT_TRUE(stopped.try_acquire());
        }
    }
    std::cout << fmt::format("{} of {} answers sent as the server stopped said that the connection closes\n", closing,
                             rounds * calls_per_round);
    EXPECT_EQ(closing, rounds * calls_per_round);
}

// A handler that no stop reaches doesn't hold the end: its client is answered in its place once the wait is over.
TEST_F(HttpServer, AtTheEndACallThatNoStopReachesIsAnsweredAsCutOffAndLeftBehind) {
    // Far below the 20 seconds that the stuck handler may take, so the two can't be confused.
    constexpr auto wait_at_exit = 300ms;
    stuck_returned = false;
    start({.calls_at_exit = wait_at_exit});
    const RawConnection stuck(port);
    stuck.send("GET /stuck HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(waiting.try_acquire_for(20s));
    const RawConnection finishing(port);
    finishing.send("GET /wait HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(waiting.try_acquire_for(20s));

    const auto began = std::chrono::steady_clock::now();
    thread = {};
    const std::chrono::duration<double, std::milli> stopping = std::chrono::steady_clock::now() - began;
    // Taken before the release below, after which the handler may return at any time and set the
    // flag.
    const bool returned_first = stuck_returned;
    // Lets the handler that was left behind finish now and not after its full 20 seconds.
    unstuck.release();

    EXPECT_FALSE(returned_first) << "the end waited for the stuck handler";
    EXPECT_EQ(left_behind, 1);
    EXPECT_THAT(stuck.receive_all(), AllOf(StartsWith("HTTP/1.1 503"), HasSubstr("connection: close")));
    // The call that heeds the stop ends within the wait and keeps its own answer, even beside the
    // stuck one.
    EXPECT_THAT(finishing.receive_all(), AllOf(StartsWith("HTTP/1.1 200"), EndsWith("GET /wait  from 127.0.0.1")));
    std::cout << fmt::format(
        "the end took {:.0f} ms with a wait of {} ms for the calls under way; {} call left behind\n", stopping.count(),
        wait_at_exit.count(), left_behind);
}

}  // namespace
}  // namespace tavik::test
