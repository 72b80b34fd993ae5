// The platform's blocking HTTP client against a real local server and against
// peers that refuse, never accept, or never answer.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "HPSocket.h"
#include "LuTestNet.h"
#include "recording_listener.h"
#include "test_util.h"

using namespace httptest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace net = lutest::net;

namespace {

// Hands the object back through the library's own destroy function, as it came from the matching
// create function and not from a plain new.
struct ClientDeleter {
    void operator()(IHttpSyncClient* c) const { HP_Destroy_HttpSyncClient(c); }
};
using ClientPtr = std::unique_ptr<IHttpSyncClient, ClientDeleter>;

struct ServerDeleter {
    void operator()(IHttpServer* s) const { HP_Destroy_HttpServer(s); }
};
using ServerPtr = std::unique_ptr<IHttpServer, ServerDeleter>;

std::string BodyOf(IHttpSyncClient* client) {
    const uint8_t* body = nullptr;
    int length = 512;
    if (!client->GetResponseBody(&body, &length)) return "<none>";
    return std::string(reinterpret_cast<const char*>(body), static_cast<size_t>(length));
}

// A listening socket that accepts connections but never reads or answers.
class SilentServer {
public:
    // Never calls accept itself: the kernel completes handshakes for a listening socket and queues
    // them up to the backlog, so a peer sees a connection that works but stays silent. The
    // constructor doesn't throw; tests check ok() first.
    explicit SilentServer(unsigned short port, int backlog = 16) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        // Lets bind succeed while connections of an earlier run on this port are still in
        // TIME_WAIT.
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
              ::listen(fd_, backlog) == 0;
    }
    ~SilentServer() { ::close(fd_); }
    bool ok() const { return ok_; }
    // Lent to ScriptedServer for its accept call; this object still owns and closes it.
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    bool ok_ = false;
};

// Serves exactly the bytes given to one connection, then closes it.
class ScriptedServer {
public:
    // The socket is already listening when the thread starts, so a client may connect as soon as
    // the constructor returns, even if accept4 hasn't been reached yet.
    ScriptedServer(unsigned short port, std::string reply)
        : server_(port), reply_(std::move(reply)) {
        thread_ = std::thread([this] {
            // Blocks until a peer connects. As the destructor joins this thread, a test has to
            // make one connection for the object to go away.
            const int conn = ::accept4(server_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) return;
            // Bounds each wait for request bytes to 10 s, so a client that stops halfway can't
            // hold up the join for good.
            timeval tv{10, 0};
            setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
            // Read the request head before answering.
            std::string got;
            char buf[4096];
            // The search covers all the bytes so far, so a blank line split over two reads is
            // still found. End of input or a time-out also leaves the loop, and the reply is sent
            // all the same.
            while (got.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(conn, buf, sizeof(buf), 0);
                if (n <= 0) break;
                got.append(buf, static_cast<size_t>(n));
            }
            ::send(conn, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            ::close(conn);
        });
    }
    // The join runs before the members are destroyed, so the thread never uses a closed socket or
    // a freed reply.
    ~ScriptedServer() { thread_.join(); }
    bool ok() const { return server_.ok(); }

private:
    SilentServer server_;
    std::string reply_;
    std::thread thread_;
};

}  // namespace

TEST(SyncClient, GetAndPostAgainstALocalServer) {
    RecordingListener listener;
    // Echoes method, target, content type and body back as the response body, so one string
    // comparison in the client shows both what the server received and what came back.
    listener.on_complete = [](IHttpServer* s, CONNID id, const RecordingListener::Conn& c) {
        std::string content_type;
        for (const auto& h : c.headers) {
            if (h.first == "Content-Type") content_type = h.second;
        }
        const std::string body = c.method + " " + c.target + " [" + content_type + "] " + c.body;
        const unsigned short status = c.target == "/missing" ? 404 : 200;
        return s->SendResponse(id, status, status == 404 ? "Not Found" : "OK", nullptr, 0,
                               reinterpret_cast<const uint8_t*>(body.data()),
                               static_cast<int>(body.size()))
                   ? HR_OK
                   : HR_ERROR;
    };
    ServerPtr server(HP_Create_HttpServer(&listener));
    ASSERT_TRUE(server->Start(net::kLoopback, net::kSyncClientServer.port));

    const auto url = [](const char* target) {
        return net::HttpUrl(net::kSyncClientServer, target);
    };
    {
        ClientPtr client(HP_Create_HttpSyncClient(nullptr));
        ASSERT_TRUE(client->OpenUrl("GET", url("/api/v1/status?x=1").c_str()))
            << client->GetLastErrorDesc();
        EXPECT_EQ(client->GetStatusCode(), 200);
        // With no Content-Type sent the brackets stay empty, and the empty body leaves the space
        // at the end.
        EXPECT_EQ(BodyOf(client.get()), "GET /api/v1/status?x=1 [] ");
    }
    {
        ClientPtr client(HP_Create_HttpSyncClient(nullptr));
        const THeader headers[] = {{"Content-Type", "application/json"}};
        const std::string json = "{\"channel\":\"42\"}";
        ASSERT_TRUE(client->OpenUrl("POST", url("/api/v1/isc").c_str(), headers, 1,
                                    reinterpret_cast<const uint8_t*>(json.data()),
                                    static_cast<int>(json.size())));
        EXPECT_EQ(BodyOf(client.get()), "POST /api/v1/isc [application/json] " + json);
        // Any status counts as an answer.
        ASSERT_TRUE(client->OpenUrl("GET", url("/missing").c_str()));
        EXPECT_EQ(client->GetStatusCode(), 404);
        // One client, one connection, while the server keeps it alive.
        EXPECT_TRUE(client->OpenUrl("GET", url("/again").c_str()));
        // The last argument asks for a new connection in place of the kept one; it accounts for
        // the third accept below.
        EXPECT_TRUE(client->OpenUrl("GET", url("/fresh").c_str(), nullptr, 0, nullptr, 0, true));
    }
    // Both clients are gone by now, but the server learns of it later, hence the wait. One
    // connection came from the first client and two from the second: 1 + 2 = 3.
    ASSERT_TRUE(listener.WaitFor([&] { return listener.closes == 3; }));
    EXPECT_EQ(listener.accepts, 3) << "GET client, POST client, forced reconnect";
}

TEST(SyncClient, RefusedConnectionFailsAtOnce) {
    ClientPtr client(HP_Create_HttpSyncClient(nullptr));
    const auto start = Clock::now();
    EXPECT_FALSE(client->OpenUrl("GET", net::HttpUrl(net::kSyncClientRefused, "/").c_str()));
    EXPECT_EQ(client->GetLastError(), ECONNREFUSED);
    // The default connect time-out is 3 s too, so staying under it shows that the refusal itself
    // ended the call and not the timer.
    EXPECT_LT(Clock::now() - start, 3s);
    const uint8_t* body = nullptr;
    int length = 0;
    EXPECT_FALSE(client->GetResponseBody(&body, &length));
}

TEST(SyncClient, ServerThatNeverAcceptsFailsAfterTheConnectTimeout) {
    // A backlog of 0 holds one pending connection; the next one is never set up.
    SilentServer server(net::kSyncClientNoAccept.port, 0);
    ASSERT_TRUE(server.ok());
    RawClient filler;
    // Takes the one place in the queue and must stay open to the end of the test; otherwise the
    // client below could get connected.
    ASSERT_TRUE(filler.Connect(net::kSyncClientNoAccept.port));

    const std::string url = net::HttpUrl(net::kSyncClientNoAccept, "/");
    ClientPtr client(HP_Create_HttpSyncClient(nullptr));
    auto start = Clock::now();
    EXPECT_FALSE(client->OpenUrl("GET", url.c_str()));
    auto elapsed = Clock::now() - start;
    EXPECT_EQ(client->GetLastError(), ETIMEDOUT);
    // The lower bound tells a real time-out from an early failure, with half a second of slack;
    // the upper one is loose to allow for a busy machine.
    EXPECT_GE(elapsed, 2500ms) << "default connect time-out is 3 s";
    EXPECT_LT(elapsed, 8s);

    client->SetConnectTimeout(200);
    start = Clock::now();
    EXPECT_FALSE(client->OpenUrl("GET", url.c_str()));
    EXPECT_EQ(client->GetLastError(), ETIMEDOUT);
    // Below the 3 s default, so the 200 ms setting must have taken effect, on a client that has
    // already failed once.
    EXPECT_LT(Clock::now() - start, 2s);
}

TEST(SyncClient, ServerThatNeverAnswersFailsAfterTheExchangeTimeout) {
    SilentServer server(net::kSyncClientNoAnswer.port);
    ASSERT_TRUE(server.ok());
    ClientPtr client(HP_Create_HttpSyncClient(nullptr));
    // The kernel sets the connection up from the backlog, so connecting succeeds and this limit,
    // not the connect time-out, has to end the call.
    client->SetRequestTimeout(500);
    const auto start = Clock::now();
    EXPECT_FALSE(
        client->OpenUrl("POST", net::HttpUrl(net::kSyncClientNoAnswer, "/api/v1/isc").c_str()));
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(client->GetLastError(), ETIMEDOUT);
    EXPECT_GE(elapsed, 400ms);
    EXPECT_LT(elapsed, 5s);
}

TEST(SyncClient, PeersThatCloseOrAnswerWithoutLength) {
    {
        ScriptedServer server(net::kSyncClientScripted.At(0),
                              "");  // reads the request, closes without a word
        ASSERT_TRUE(server.ok());
        ClientPtr client(HP_Create_HttpSyncClient(nullptr));
        EXPECT_FALSE(client->OpenUrl(
            "GET", net::HttpUrl(net::kLoopback, net::kSyncClientScripted.At(0), "/").c_str()));
        // Asks only for some error code, without fixing which one a wordless close gives.
        EXPECT_NE(client->GetLastError(), 0);
    }
    {
        // Neither a Content-Length nor chunking is given, so the body runs to the close of the
        // connection: the 7 bytes of PNGDATA.
        ScriptedServer server(net::kSyncClientScripted.At(1),
                              "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\nPNGDATA");
        ASSERT_TRUE(server.ok());
        ClientPtr client(HP_Create_HttpSyncClient(nullptr));
        ASSERT_TRUE(client->OpenUrl(
            "GET",
            net::HttpUrl(net::kLoopback, net::kSyncClientScripted.At(1), "/bg.png").c_str()));
        EXPECT_EQ(BodyOf(client.get()), "PNGDATA");
    }
    {
        // The interim 100 has to be skipped: status and body must come from the 201 that follows
        // in the same bytes.
        ScriptedServer server(net::kSyncClientScripted.At(2),
                              "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\n"
                              "Content-Length: 2\r\n\r\nok");
        ASSERT_TRUE(server.ok());
        ClientPtr client(HP_Create_HttpSyncClient(nullptr));
        ASSERT_TRUE(client->OpenUrl(
            "GET", net::HttpUrl(net::kLoopback, net::kSyncClientScripted.At(2), "/").c_str()));
        EXPECT_EQ(client->GetStatusCode(), 201);
        EXPECT_EQ(BodyOf(client.get()), "ok");
    }
}

TEST(SyncClient, BadArgumentsAreRefused) {
    ClientPtr client(HP_Create_HttpSyncClient(nullptr));
    // Well formed, so where it is used below only the method or the header can be the reason for a
    // failure.
    const std::string good = net::HttpUrl(net::kSyncClientBadArguments, "/");
    // Each entry breaks one rule: foreign scheme, no host, port above 65535, port 0, user info, a
    // space in the path, and no scheme. The last is the good URL cut after its "//", leaving host,
    // port and path.
    const std::string urls[] = {"ftp://127.0.0.1/",
                                "http://",
                                "http://127.0.0.1:99999/",
                                "http://127.0.0.1:0/",
                                "http://user:pw@127.0.0.1/",
                                "http://127.0.0.1/a b",
                                good.substr(good.find("//") + 2)};
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(client->OpenUrl("GET", url.c_str()));
        // EINVAL shows that the argument check refused the URL; a network attempt would have
        // failed with another code.
        EXPECT_EQ(client->GetLastError(), EINVAL);
    }
    // A space inside the method would split the request line in the wrong place.
    EXPECT_FALSE(client->OpenUrl("GE T", good.c_str()));
    // The CR LF inside the value would put a second header, X-B, on the wire if it were let
    // through.
    const THeader injected[] = {{"X-A", "1\r\nX-B: 2"}};
    EXPECT_FALSE(client->OpenUrl("GET", good.c_str(), injected, 1));
    EXPECT_EQ(client->GetLastError(), EINVAL);
}
