// The platform HTTP server against real clients on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "HPSocket.h"
#include "LuTestNet.h"
#include "recording_listener.h"
#include "test_util.h"

using namespace httptest;
using namespace std::chrono_literals;
namespace net = lutest::net;

namespace {

// Lets unique_ptr hand the server back through the library's own destroy function, so a test that
// returns early on a failed ASSERT still releases it.
struct ServerDeleter {
    void operator()(IHttpServer* s) const { HP_Destroy_HttpServer(s); }
};
using ServerPtr = std::unique_ptr<IHttpServer, ServerDeleter>;

// Creates the server, applies the settings, then starts it, so limits and time-outs are in place
// before the first connection. A failed start is reported with EXPECT because ASSERT needs a void
// function; the server is returned either way. The listener must outlive the server, so tests
// declare it first: locals are destroyed in reverse order.
ServerPtr StartServer(CHttpServerListener* listener, unsigned short port,
                      const std::function<void(IHttpServer*)>& configure = {}) {
    ServerPtr server(HP_Create_HttpServer(listener));
    // The default argument is an empty std::function, which tests false here; calling it would
    // throw.
    if (configure) configure(server.get());
    EXPECT_TRUE(server->Start(net::kLoopback, port)) << server->GetLastErrorDesc();
    return server;
}

std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

}  // namespace

// Follows one POST from accept to close. The echoed answer proves that the target arrives
// undecoded (%41 is not turned into A) and that the seven bytes of {"a":1} were collected.
TEST(PlatformServer, CallbacksOfAPostArriveInOrderAndTheResponseIsWritten) {
    RecordingListener listener;
    auto server = StartServer(&listener, net::kPlatformPost.port);
    int code = 0;
    const std::string body = Curl({"-X", "POST", "-H", "Content-Type: application/json", "-H",
                                   "X-Mixed-Case: v1", "--data-binary", "{\"a\":1}"},
                                  net::HttpUrl(net::kPlatformPost, "/api/v1/play?x=%41"), &code);
    EXPECT_EQ(code, 200);
    EXPECT_EQ(body, "POST /api/v1/play?x=%41 7");
    // Curl can return before the server has run OnClose. Without this wait the event list might
    // still lack its last entry.
    ASSERT_TRUE(listener.WaitFor([&] { return listener.closes == 1; }));

    const auto conn = listener.Get(listener.Ids().at(0));
    // Seven events are fixed: accept, begin, line, headers, body, complete and close. The eighth
    // allows for at least one header event in between.
    ASSERT_GE(conn.events.size(), 8u);
    EXPECT_EQ(conn.events[0], "accept");
    EXPECT_EQ(conn.events[1], "begin");
    EXPECT_EQ(conn.events[2], "line POST /api/v1/play?x=%41");
    // The number of header events depends on what curl adds by itself, so the end of the list is
    // checked by counting back from the last event.
    const std::vector<std::string> tail(conn.events.end() - 4, conn.events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"headers", "body", "complete", "close"}));
    bool saw_mixed_case = false;
    for (const auto& h : conn.headers)
        saw_mixed_case |= h.first == "X-Mixed-Case" && h.second == "v1";
    EXPECT_TRUE(saw_mixed_case) << "header names reach the listener as sent";
    EXPECT_EQ(conn.body, "{\"a\":1}");
    EXPECT_FALSE(conn.overlapped);
    EXPECT_TRUE(listener.extra_readable_in_close);
}

// Covers the refusals of Start and Stop: a port already taken, a Stop without a successful Start,
// a second Start and an address that cannot be parsed. The error code is read straight after the
// call it belongs to.
TEST(PlatformServer, StartOnAPortInUseFailsCleanly) {
    RecordingListener first_listener;
    auto first = StartServer(&first_listener, net::kPlatformInUse.port);
    RecordingListener second_listener;
    ServerPtr second(HP_Create_HttpServer(&second_listener));
    EXPECT_FALSE(second->Start(net::kLoopback, net::kPlatformInUse.port));
    EXPECT_EQ(second->GetLastError(), EADDRINUSE);
    // The error text has to name the port, so that a log line alone tells which one was taken.
    EXPECT_NE(
        std::string(second->GetLastErrorDesc()).find(std::to_string(net::kPlatformInUse.port)),
        std::string::npos);
    EXPECT_FALSE(second->HasStarted());
    EXPECT_FALSE(second->Stop());

    // A different port is used here, so the refusal comes from the server already running and not
    // from the address being in use.
    EXPECT_FALSE(first->Start(net::kLoopback, net::kPlatformSecondStart.port))
        << "a started server refuses a second Start";
    EXPECT_FALSE(second->Start("not-an-address", net::kPlatformBadAddress.port));
    EXPECT_EQ(second->GetLastError(), EINVAL);

    // The first server is unharmed.
    int code = 0;
    Curl({}, net::HttpUrl(net::kPlatformInUse, "/still"), &code);
    EXPECT_EQ(code, 200);
}

// Sends eight requests over a single connection: two in turn, five in one write, then a HEAD and
// GET pair. Each echo holds method, target and body length, so a swapped or misframed answer shows
// up as a wrong string.
TEST(PlatformServer, KeepAliveAndPipelinedRequestsAreAnsweredInOrder) {
    RecordingListener listener;
    auto server = StartServer(&listener, net::kPlatformKeepAlive.port);
    RawClient client;
    ASSERT_TRUE(client.Connect(net::kPlatformKeepAlive.port));

    // Two requests one after the other on one connection.
    RawResponse r;
    ASSERT_TRUE(client.Send(Request("GET", "/one")));
    ASSERT_TRUE(client.ReadResponse(r));
    EXPECT_EQ(r.body, "GET /one 0");
    ASSERT_TRUE(client.Send(Request("POST", "/two", "abc")));
    ASSERT_TRUE(client.ReadResponse(r));
    EXPECT_EQ(r.body, "POST /two 3");

    // Five in one write, one of them chunked.
    std::string burst;
    // Request i carries i bytes, from the empty body of /p0 to three bytes for /p3, so each
    // expected answer differs in both target and length.
    for (int i = 0; i < 4; ++i) burst += Request("POST", "/p" + std::to_string(i), Repeat('x', i));
    // The two chunks hold 3 and 2 bytes, so the collected body is "abcde" and the echo reports 5.
    // Chunk sizes and line ends must not be counted.
    burst +=
        "POST /chunked HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
        "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
    ASSERT_TRUE(client.Send(burst));
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(client.ReadResponse(r));
        EXPECT_EQ(r.body, "POST /p" + std::to_string(i) + " " + std::to_string(i));
    }
    ASSERT_TRUE(client.ReadResponse(r));
    EXPECT_EQ(r.body, "POST /chunked 5");
    // The listener stores a request before answering it, so once the answer has been read the body
    // is there. It stays until the next request begins.
    EXPECT_EQ(listener.Get(listener.Ids().at(0)).body, "abcde");

    // A HEAD answer keeps its length but not its body, or the next one breaks.
    ASSERT_TRUE(client.Send(Request("HEAD", "/h") + Request("GET", "/g")));
    // The flag tells the reader not to wait for the nine bytes that Content-Length announces.
    ASSERT_TRUE(client.ReadResponse(r, /*head_request=*/true));
    EXPECT_EQ(r.Header("Content-Length"), "9");  // "HEAD /h 0"
    ASSERT_TRUE(client.ReadResponse(r));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "GET /g 0");
    EXPECT_EQ(listener.accepts, 1);
}

// Runs each bad input on a fresh connection to one shared server, and expects a 400 with an empty
// body, a closed connection and one more parse error. At the end the same server must still take
// requests that stay within the limits.
TEST(PlatformServer, RequestsOverALimitOrMalformedReachOnParseErrorAndCloseTheConnection) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // 17 * 1024 is 17408 bytes in one header value, past the 16384 allowed for the whole head.
    const std::string big_head =
        "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + Repeat('h', 17 * 1024) + "\r\n\r\n";
    // Body over 8 MiB, announced or streamed in chunks.
    const std::string announced = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 8388609\r\n\r\n";
    std::string chunked = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Chunk sizes are hexadecimal: 10000 is 65536 bytes. 9 * 16 = 144 such chunks make 9 MiB, and
    // as no total is announced the server has to add up the sizes as they arrive.
    for (int i = 0; i < 9 * 16; ++i) chunked += "10000\r\n" + Repeat('c', 0x10000) + "\r\n";
    chunked += "0\r\n\r\n";
    // The last entry never ends its request line, so the size limit has to stop it; a server
    // waiting for the line end would leave the client without an answer.
    const std::vector<Case> cases = {
        {"head over 16 KiB", big_head},
        {"body announced over 8 MiB", announced},
        {"chunked body over 8 MiB", chunked},
        {"garbage", std::string("\x01\x02\x03 not http at all\r\n\r\n")},
        {"bad header line", "GET / HTTP/1.1\r\nNo colon here\r\n\r\n"},
        {"bad content length", "POST / HTTP/1.1\r\nContent-Length: 12x\r\n\r\n"},
        {"endless request line", "GET /" + Repeat('a', 64 * 1024)},
    };
    RecordingListener listener;
    auto server = StartServer(&listener, net::kPlatformOverLimit.port);
    int expected_errors = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client;
        ASSERT_TRUE(client.Connect(net::kPlatformOverLimit.port));
        // The peer may refuse before we finish writing; what matters is the answer.
        client.Send(c.bytes);
        RawResponse r;
        ASSERT_TRUE(client.ReadResponse(r));
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.Header("Content-Length"), "0");
        EXPECT_TRUE(client.WaitClosed());
        ++expected_errors;
        // The count has to match the number of cases run so far, for example 3 after the third. An
        // extra report from one connection would make a later case overshoot.
        EXPECT_TRUE(listener.WaitFor([&] { return listener.parse_errors == expected_errors; }));
    }
    EXPECT_EQ(listener.completes, 0);
    // The client can see its socket close before OnClose has run on the server side, so the
    // connection count is checked after the callbacks have caught up.
    EXPECT_TRUE(listener.WaitFor([&] { return listener.closes == listener.accepts; }));
    EXPECT_EQ(server->GetConnectionCount(), 0u);

    // Just under the limits is fine, and the server still serves.
    RawClient client;
    ASSERT_TRUE(client.Connect(net::kPlatformOverLimit.port));
    // 15 * 1024 is 15360 bytes, which leaves about a kilobyte below the 16384 limit for the
    // request line and the other header.
    ASSERT_TRUE(client.Send("GET /ok HTTP/1.1\r\nHost: x\r\nX-Big: " + Repeat('h', 15 * 1024) +
                            "\r\n\r\n"));
    RawResponse r;
    ASSERT_TRUE(client.ReadResponse(r));
    EXPECT_EQ(r.body, "GET /ok 0");
    // 8 * 1024 * 1024 is exactly the body limit, so the limit itself is still accepted. The
    // request also reuses the connection of the previous one.
    ASSERT_TRUE(client.Send(Request("POST", "/max", Repeat('b', 8 * 1024 * 1024))));
    ASSERT_TRUE(client.ReadResponse(r));
    EXPECT_EQ(r.body, "POST /max 8388608");
}

// Sets small limits before the start and tests both sides of them: 11 body bytes are refused and
// 10 are accepted, and a target of 1101 characters breaks the 1024-byte head limit. A refusal
// closes the connection, hence the new Connect before each further request.
TEST(PlatformServer, LimitsAreSettable) {
    RecordingListener listener;
    auto server = StartServer(&listener, net::kPlatformLimits.port, [](IHttpServer* s) {
        s->SetMaxHeaderSize(1024);
        s->SetMaxBodySize(10);
    });
    RawClient client;
    RawResponse r;
    ASSERT_TRUE(client.Connect(net::kPlatformLimits.port));
    ASSERT_TRUE(client.Send(Request("POST", "/", Repeat('b', 11))));
    ASSERT_TRUE(client.ReadResponse(r));
    EXPECT_EQ(r.status, 400);
    ASSERT_TRUE(client.Connect(net::kPlatformLimits.port));
    ASSERT_TRUE(client.Send(Request("GET", "/" + Repeat('p', 1100))));
    ASSERT_TRUE(client.ReadResponse(r));
    EXPECT_EQ(r.status, 400);
    ASSERT_TRUE(client.Connect(net::kPlatformLimits.port));
    ASSERT_TRUE(client.Send(Request("POST", "/", Repeat('b', 10))));
    ASSERT_TRUE(client.ReadResponse(r));
    EXPECT_EQ(r.body, "POST / 10");
}

// Checks that connections end with exactly one close each, whether the peer leaves or just goes
// quiet. Two peers leave and three stall, so the close count goes to 2 and then to 5.
TEST(PlatformServer, SilentVanishingAndStallingPeersAreClosedWithoutLeaks) {
    RecordingListener listener;
    auto server = StartServer(&listener, net::kPlatformStalled.port,
                              [](IHttpServer* s) { s->SetIdleTimeout(300); });
    {
        RawClient silent;  // connects, sends nothing, leaves
        ASSERT_TRUE(silent.Connect(net::kPlatformStalled.port));
        RawClient half;  // half a request, then gone
        ASSERT_TRUE(half.Connect(net::kPlatformStalled.port));
        ASSERT_TRUE(half.Send("POST /x HTTP/1.1\r\nContent-Length: 100\r\n\r\n0123456789"));
        // Both connections must have been accepted before the block ends and destroys the clients;
        // otherwise the server might not have seen them yet when they vanish.
        ASSERT_TRUE(listener.WaitFor([&] { return listener.accepts == 2; }));
    }
    ASSERT_TRUE(listener.WaitFor([&] { return listener.closes == 2; }));

    // Stalling peers: idle after a response, and stuck in the middle of a head
    // or a body. The idle time-out ends all three.
    RawClient idle, stuck_head, stuck_body;
    ASSERT_TRUE(idle.Connect(net::kPlatformStalled.port));
    ASSERT_TRUE(idle.Send(Request("GET", "/")));
    RawResponse r;
    // Reading the answer first puts this connection in the state between two requests, unlike the
    // two below that stop inside one.
    ASSERT_TRUE(idle.ReadResponse(r));
    ASSERT_TRUE(stuck_head.Connect(net::kPlatformStalled.port));
    ASSERT_TRUE(stuck_head.Send("GET / HTTP/1.1\r\nHost:"));
    ASSERT_TRUE(stuck_body.Connect(net::kPlatformStalled.port));
    // Five of the ten announced bytes are sent, so the server keeps waiting for the rest until the
    // time-out.
    ASSERT_TRUE(stuck_body.Send("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345"));
    EXPECT_TRUE(idle.WaitClosed());
    EXPECT_TRUE(stuck_head.WaitClosed());
    EXPECT_TRUE(stuck_body.WaitClosed());
    ASSERT_TRUE(listener.WaitFor([&] { return listener.closes == 5; }));
    EXPECT_EQ(listener.parse_errors, 0) << "a peer going quiet is not a parse error";
    EXPECT_EQ(server->GetConnectionCount(), 0u);
}

// Each request asks for a 65536-byte answer and the client reads none of them, so the socket
// buffers fill up and sending stalls. The server then has to stop taking requests and close the
// connection once the idle time-out expires.
TEST(PlatformServer, APeerThatNeverReadsIsCutOffWithoutGrowingMemory) {
    RecordingListener listener;
    const std::string big(64 * 1024, 'r');
    listener.on_complete = [&](IHttpServer* s, CONNID id, const RecordingListener::Conn&) {
        s->SendResponse(id, 200, "OK", nullptr, 0, reinterpret_cast<const uint8_t*>(big.data()),
                        static_cast<int>(big.size()));
        return HR_OK;
    };
    auto server = StartServer(&listener, net::kPlatformNeverReads.port,
                              [](IHttpServer* s) { s->SetIdleTimeout(500); });
    RawClient client;
    ASSERT_TRUE(client.Connect(net::kPlatformNeverReads.port));
    // 2,000 requests asking for 128 MiB of answers, none of which is read.
    std::string burst;
    for (int i = 0; i < 2000; ++i) burst += Request("GET", "/" + std::to_string(i));
    // The result is ignored because the server may stop reading or close before the whole burst
    // has been written.
    client.Send(burst);
    ASSERT_TRUE(listener.WaitFor([&] { return listener.closes == 1; }, 20s));
    // Every request handed over raises this count, whether or not its answer could be sent, so a
    // count below 2000 shows that part of the burst was never processed.
    EXPECT_LT(listener.completes, 2000) << "reading stops while answers pile up";
    EXPECT_EQ(server->GetConnectionCount(), 0u);
}

// Makes the listener return an error at one stage per case and expects the same outcome each time:
// a closed connection, no response and one OnClose, even when OnAccept itself failed. A separate
// listener, server and port per case keep the counts apart.
TEST(PlatformServer, AListenerErrorDropsTheConnectionWithoutAnswer) {
    using F = RecordingListener::FailAt;
    const std::vector<std::pair<const char*, F>> cases = {
        {"accept", F::kAccept},
        {"begin", F::kBegin},
        {"line", F::kLine},
        {"header", F::kHeader},
        {"headers", F::kHeadersComplete},
        {"body", F::kBody},
        {"complete", F::kComplete},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        RecordingListener listener;
        // Set before the server starts, so that the very first callback already sees it.
        listener.fail_at = c.second;
        const unsigned short port = net::kPlatformListenerErrors.At(index++);
        auto server = StartServer(&listener, port);
        RawClient client;
        ASSERT_TRUE(client.Connect(port));
        // The request has a body so that the body stage is reached too. The result is ignored
        // because a refusal at accept may close the socket before the write.
        client.Send(Request("POST", "/x", "body"));
        EXPECT_TRUE(client.WaitClosed());
        RawResponse r;
        EXPECT_FALSE(client.ReadResponse(r));
        EXPECT_TRUE(listener.WaitFor([&] { return listener.closes == 1; }));
    }
}

// Holds one request open by returning from the callback without an answer, then tries several bad
// responses on it from the test thread. None of the refused calls may use up the pending request,
// since the valid response near the end has to succeed on the same id.
TEST(PlatformServer, SendResponseChecksItsInputAndFixesTheFraming) {
    RecordingListener listener;
    std::atomic<CONNID> last_id{0};
    listener.on_complete = [&](IHttpServer*, CONNID id, const RecordingListener::Conn&) {
        last_id = id;  // answered from the test thread below
        return HR_OK;
    };
    auto server = StartServer(&listener, net::kPlatformSendResponse.port);
    RawClient client;
    ASSERT_TRUE(client.Connect(net::kPlatformSendResponse.port));
    ASSERT_TRUE(client.Send(Request("GET", "/")));
    // The count rises after the callback has returned, so last_id is set once this wait succeeds.
    ASSERT_TRUE(listener.WaitFor([&] { return listener.completes == 1; }));
    const CONNID id = last_id;

    const uint8_t body[] = {'a', 'b', 'c'};
    // A line break inside a value would let the caller start a new header line, so the whole
    // response is refused. The same holds for the reason phrase below.
    const THeader injected[] = {{"X-Evil", "a\r\nSet-Cookie: x"}};
    EXPECT_FALSE(server->SendResponse(id, 200, "OK", injected, 1, body, 3));
    EXPECT_EQ(server->GetLastError(), EINVAL);
    const THeader bad_name[] = {{"Bad Name", "v"}};
    EXPECT_FALSE(server->SendResponse(id, 200, "OK", bad_name, 1, body, 3));
    EXPECT_FALSE(server->SendResponse(id, 200, "OK\r\nX: y", nullptr, 0, body, 3));
    // A 204 response has no body by definition, so passing one is an error; the status 42 below is
    // not a three-digit code.
    EXPECT_FALSE(server->SendResponse(id, 204, "No Content", nullptr, 0, body, 3));
    EXPECT_FALSE(server->SendResponse(id, 42, "Odd", nullptr, 0, body, 3));
    // Only one connection was made, so id + 1000 belongs to none. SendResponse and both extra
    // accessors have to refuse it.
    EXPECT_FALSE(server->SendResponse(id + 1000, 200, "OK", nullptr, 0, body, 3));
    EXPECT_EQ(server->GetLastError(), ENOTCONN);
    EXPECT_FALSE(server->SetConnectionExtra(id + 1000, nullptr));
    void* extra = nullptr;
    EXPECT_FALSE(server->GetConnectionExtra(id + 1000, &extra));

    // A wrong Content-Length and a Transfer-Encoding from the caller cannot
    // desynchronise the client; "Connection: close" ends the connection.
    const THeader headers[] = {{"Content-Type", "text/plain"},
                               {"Content-Length", "999"},
                               {"Transfer-Encoding", "chunked"},
                               {"Connection", "close"}};
    ASSERT_TRUE(server->SendResponse(id, 200, "Fine", headers, 4, body, 3));
    RawResponse r;
    ASSERT_TRUE(client.ReadResponse(r));
    // The whole head is compared: the length becomes the real 3 instead of 999, Transfer-Encoding
    // is gone, and the other two headers are kept.
    EXPECT_EQ(r.head,
              "HTTP/1.1 200 Fine\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n"
              "Connection: close\r\n");
    EXPECT_EQ(r.body, "abc");
    EXPECT_TRUE(client.WaitClosed());
}

TEST(PlatformServer, RemoteAddressIsThePeers) {
    RecordingListener listener;
    std::string address;
    unsigned short port = 0;
    bool small_buffer_refused = false;
    int needed = 0;
    listener.on_complete = [&](IHttpServer* s, CONNID id, const RecordingListener::Conn&) {
        char tiny[4];
        // The length goes in as the buffer size and comes back changed. After the refusal it holds
        // the size needed, 10; after a success it is the length of the text, which assign uses
        // below.
        needed = sizeof(tiny);
        // The call that should fail gets its own port variable, so the checked port can come only
        // from the second call.
        unsigned short p = 0;
        small_buffer_refused = !s->GetRemoteAddress(id, tiny, needed, p);
        char buf[64];
        int len = sizeof(buf);
        if (s->GetRemoteAddress(id, buf, len, port)) address.assign(buf, static_cast<size_t>(len));
        s->SendResponse(id, 200, "OK", nullptr, 0, nullptr, 0);
        return HR_OK;
    };
    auto server = StartServer(&listener, net::kPlatformRemoteAddress.port);
    RawClient client;
    ASSERT_TRUE(client.Connect(net::kPlatformRemoteAddress.port));
    ASSERT_TRUE(client.Send(Request("GET", "/")));
    RawResponse r;
    ASSERT_TRUE(client.ReadResponse(r));
    // Orders the callback's writes before our reads.
    ASSERT_TRUE(listener.WaitFor([&] { return listener.completes == 1; }));
    EXPECT_EQ(address, net::kLoopback);
    EXPECT_EQ(port, client.LocalPort());
    EXPECT_TRUE(small_buffer_refused);
    EXPECT_EQ(needed, 10);
}

// Uploads 300 * 1024 = 307200 bytes with a request that waits for permission to send its body. The
// elapsed time tells the outcomes apart: under 10 s means the interim answer came, while curl's
// own fallback would take 15 s.
TEST(PlatformServer, ExpectContinueGetsAnInterimAnswer) {
    RecordingListener listener;
    auto server = StartServer(&listener, net::kPlatformExpectContinue.port);
    const std::string payload(300 * 1024, 'p');
    // mkstemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/lu_http_bodyXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, payload.data(), payload.size()), static_cast<ssize_t>(payload.size()));
    close(fd);
    const auto start = std::chrono::steady_clock::now();
    int code = 0;
    // Without the interim answer curl would wait out its 15 s expect time-out.
    const std::string body = Curl({"-H", "Expect: 100-continue", "--expect100-timeout", "15",
                                   "--data-binary", std::string("@") + path},
                                  net::HttpUrl(net::kPlatformExpectContinue, "/upload"), &code);
    unlink(path);
    EXPECT_EQ(code, 200);
    EXPECT_EQ(body, "POST /upload 307200");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    const auto conn = listener.Get(listener.Ids().at(0));
    EXPECT_GE(conn.body_chunks, 1);
}

// Parks one connection inside a callback and leaves another idle, then calls Stop from a second
// thread, because Stop blocks until the callback returns. The two latches fix the order, so the
// checks do not depend on timing.
TEST(PlatformServer, StopClosesConnectionsAndWaitsForCallbacksInProgress) {
    RecordingListener listener;
    Latch in_callback, release;
    std::atomic<bool> callback_done{false};
    listener.on_complete = [&](IHttpServer* s, CONNID id, const RecordingListener::Conn& c) {
        // Only this target blocks, so the request sent after the restart is answered straight
        // away.
        if (c.target == "/block") {
            in_callback.Open();
            release.Wait();
            callback_done = true;
        }
        s->SendResponse(id, 200, "OK", nullptr, 0, nullptr, 0);
        return HR_OK;
    };
    auto server = StartServer(&listener, net::kPlatformStop.port);
    RawClient idle, blocked;
    ASSERT_TRUE(idle.Connect(net::kPlatformStop.port));
    ASSERT_TRUE(blocked.Connect(net::kPlatformStop.port));
    ASSERT_TRUE(blocked.Send(Request("GET", "/block")));
    // Stop must begin while the callback is running; without this wait it could come before the
    // request had been handled at all.
    ASSERT_TRUE(in_callback.Wait());

    std::atomic<bool> stop_returned{false};
    bool callback_done_before_stop_returned = false;
    std::thread stopper([&] {
        EXPECT_TRUE(server->Stop());
        // A plain bool is enough here, since it is read after join, which orders the two threads.
        callback_done_before_stop_returned = callback_done;
        stop_returned = true;
    });
    EXPECT_TRUE(idle.WaitClosed()) << "idle connections are closed at once";
    // The idle connection's end shows that Stop is under way, and the release latch is still shut,
    // so Stop cannot have returned yet.
    EXPECT_FALSE(stop_returned);
    release.Open();
    stopper.join();
    EXPECT_TRUE(callback_done_before_stop_returned);
    RawResponse r;
    EXPECT_TRUE(blocked.ReadResponse(r)) << "the answer queued by the callback is still written";
    EXPECT_TRUE(blocked.WaitClosed());
    EXPECT_FALSE(server->HasStarted());
    EXPECT_EQ(server->GetConnectionCount(), 0u);
    EXPECT_EQ(listener.closes, listener.accepts);
    EXPECT_FALSE(CanConnect(net::kPlatformStop.port));

    // A stopped server starts again.
    ASSERT_TRUE(server->Start(net::kLoopback, net::kPlatformStop.port))
        << server->GetLastErrorDesc();
    int code = 0;
    Curl({}, net::HttpUrl(net::kPlatformStop, "/again"), &code);
    EXPECT_EQ(code, 200);
}

// Stop waits for running callbacks, so a call from inside one would wait for itself. It has to
// fail with EDEADLK and leave the server running, with the current request still answered.
TEST(PlatformServer, StopFromACallbackIsRefused) {
    RecordingListener listener;
    // Starts as true, the opposite of the expected result, so the test also fails if the callback
    // never runs.
    bool stop_result = true;
    int error = 0;
    listener.on_complete = [&](IHttpServer* s, CONNID id, const RecordingListener::Conn&) {
        stop_result = s->Stop();
        error = s->GetLastError();
        s->SendResponse(id, 200, "OK", nullptr, 0, nullptr, 0);
        return HR_OK;
    };
    auto server = StartServer(&listener, net::kPlatformStopInCallback.port);
    int code = 0;
    Curl({}, net::HttpUrl(net::kPlatformStopInCallback, "/"), &code);
    EXPECT_EQ(code, 200);
    // Curl's return does not order memory between threads. Waiting under the listener's mutex
    // makes the two plain variables written by the callback visible here.
    ASSERT_TRUE(listener.WaitFor([&] { return listener.completes == 1; }));
    EXPECT_FALSE(stop_result);
    EXPECT_EQ(error, EDEADLK);
    EXPECT_TRUE(server->HasStarted());
}

// Sixteen clients send 25 requests each at the same time, 400 in total. The echo has to match the
// sender's own target and length, so an answer delivered to the wrong connection is not counted as
// good.
TEST(PlatformServer, ConnectionsRunConcurrentlyWithTheirCallbacksInOrder) {
    RecordingListener listener;
    auto server = StartServer(&listener, net::kPlatformConcurrent.port);
    constexpr int kClients = 16;
    constexpr int kRequests = 25;
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        // The client number is copied, because the loop variable changes while the threads run;
        // the rest is captured by reference and outlives them thanks to the joins.
        clients.emplace_back([&, c] {
            RawClient client;
            if (!client.Connect(net::kPlatformConcurrent.port)) return;
            for (int i = 0; i < kRequests; ++i) {
                const std::string target = "/c" + std::to_string(c) + "/r" + std::to_string(i);
                RawResponse r;
                if (client.Send(
                        Request("POST", target, std::string(static_cast<size_t>(i), 'z'))) &&
                    client.ReadResponse(r) &&
                    r.body == "POST " + target + " " + std::to_string(i)) {
                    ++good;
                }
            }
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(good, kClients * kRequests);
    ASSERT_TRUE(listener.WaitFor([&] { return listener.closes == kClients; }));
    // Callbacks of different connections may overlap, so the check is made per connection: none of
    // its own callbacks ran at the same time, and accept and close frame its events.
    for (CONNID id : listener.Ids()) {
        const auto conn = listener.Get(id);
        EXPECT_FALSE(conn.overlapped) << "connection " << id;
        EXPECT_EQ(conn.events.front(), "accept");
        EXPECT_EQ(conn.events.back(), "close");
    }
}
