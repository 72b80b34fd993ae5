// The request collector on the real server, fed by a raw loopback client: which requests come
// out whole, which are refused, which are abandoned, and that no record outlives its
// connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "HPSocket.h"
#include "HttpRequestCollector.h"
#include "LuTestNet.h"
#include "recording_listener.h"
#include "test_util.h"

using namespace httptest;
namespace net = lutest::net;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Records like RecordingListener; a request header "X-Restart" makes the collector see a new
// message begin right after it, as a server would that gave up on a message without saying so.
class RestartingListener : public RecordingListener {
public:
    // The header is recorded first, so X-Restart still belongs to the message being given up, and
    // the headers after it land in a fresh record. A result other than HR_OK is passed on without
    // a restart. The qualified call runs the collector's own OnMessageBegin directly, past virtual
    // dispatch.
    int OnHeader(IHttpServer* sender, CONNID id, const char* name, const char* value) override {
        const int rc = RecordingListener::OnHeader(sender, id, name, value);
        if (rc != HR_OK || std::string(name) != "X-Restart") return rc;
        return CHttpRequestCollector::OnMessageBegin(sender, id);
    }
};

// Compared field by field with what the listener kept. Headers are ordered pairs, so order, letter
// case and repeated names all count.
struct ExpectedRequest {
    std::string method;
    std::string target;
    Headers headers;
    std::string body;
};

struct Shape {
    const char* name;
    std::string bytes;
    // The client leaves right after sending, without reading.
    bool leave;
    // Read in this order, one response per entry; not looked at when leave is set.
    std::vector<int> statuses;
    // May be shorter than statuses: a refused request is answered but not handed over, so the
    // good-then-bad row has two statuses, 200 and 400, and one request.
    std::vector<ExpectedRequest> requests;
    int bad_requests;
    std::vector<std::string> abandoned;
};

std::vector<Shape> Shapes() {
    const std::string big_head = std::string(20 * 1024, 'h');
    // Content-Length 9437184 is 9 * 1024 * 1024 and no body byte follows, so the 400 has to come
    // from the declared length alone. In the last row the request line was seen before the
    // restart, which is why method and target are empty while X-After, Content-Length and the body
    // belong to the new record.
    return {
        {"pipelined, headers as sent",
         "GET /a?x=%41 HTTP/1.1\r\nHost: h\r\nX-Mixed-Case: 1\r\nx-mixed-case: 2\r\n\r\n"
         "POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nxyz"
         "DELETE /c HTTP/1.1\r\nHost: h\r\n\r\n",
         false,
         {200, 200, 200},
         {{"GET", "/a?x=%41", {{"Host", "h"}, {"X-Mixed-Case", "1"}, {"x-mixed-case", "2"}}, ""},
          {"POST", "/b", {{"Host", "h"}, {"Content-Length", "3"}}, "xyz"},
          {"DELETE", "/c", {{"Host", "h"}}, ""}},
         0,
         {}},
        {"chunked body",
         "POST /chunked HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
         "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n",
         false,
         {200},
         {{"POST", "/chunked", {{"Host", "h"}, {"Transfer-Encoding", "chunked"}}, "abcdefg"}},
         0,
         {}},
        {"aborted mid-body",
         "POST /half HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n0123456789",
         true,
         {},
         {},
         0,
         {"abandoned close"}},
        {"parse error after a good request",
         "GET /good HTTP/1.1\r\nHost: h\r\n\r\nGET /bad HTTP/1.1\r\nNo colon here\r\n\r\n",
         false,
         {200, 400},
         {{"GET", "/good", {{"Host", "h"}}, ""}},
         1,
         {}},
        {"head over the limit",
         "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + big_head + "\r\n\r\n",
         false,
         {400},
         {},
         1,
         {}},
        {"body over the limit",
         "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 9437184\r\n\r\n",
         false,
         {400},
         {},
         1,
         {}},
        {"new message after an aborted one",
         "POST /old HTTP/1.1\r\nHost: h\r\nX-Restart: 1\r\nX-After: 2\r\nContent-Length: 4\r\n\r\n"
         "late",
         false,
         {200},
         {{"", "", {{"X-After", "2"}, {"Content-Length", "4"}}, "late"}},
         0,
         {"abandoned new"}},
    };
}

std::vector<std::string> Abandoned(const RecordingListener::Conn& conn) {
    std::vector<std::string> out;
    for (const auto& e : conn.events) {
        // With position 0, rfind can only match at the start, which makes this a prefix test. The
        // whole text is kept, so the reason after the word is compared too.
        if (e.rfind("abandoned", 0) == 0) out.push_back(e);
    }
    return out;
}

int CountOf(const RecordingListener::Conn& conn, const std::string& event) {
    return static_cast<int>(std::count(conn.events.begin(), conn.events.end(), event));
}

}  // namespace

TEST(RequestCollector, HandsOverWholeRequestsAndFreesEveryOtherRecord) {
    RestartingListener listener;
    // Declared after the listener and so destroyed before it: the server can't call into a
    // listener that is gone.
    std::unique_ptr<IHttpServer, void (*)(IHttpServer*)> server(HP_Create_HttpServer(&listener),
                                                                HP_Destroy_HttpServer);
    ASSERT_TRUE(server->Start(net::kLoopback, net::kRequestCollector.port))
        << server->GetLastErrorDesc();
    // Runs on across the shapes because the listener's close count does too: after the third shape
    // both must be 3.
    int accepted = 0;
    for (const Shape& shape : Shapes()) {
        SCOPED_TRACE(shape.name);
        {
            // The inner scope ends the connection: the destructor closes the socket, which is the
            // whole abort for a shape with leave set.
            RawClient client;
            ASSERT_TRUE(client.Connect(net::kRequestCollector.port));
            ++accepted;
            // The server may refuse before it has read everything; its answer is what counts.
            client.Send(shape.bytes);
            if (!shape.leave) {
                for (int status : shape.statuses) {
                    RawResponse r;
                    ASSERT_TRUE(client.ReadResponse(r));
                    EXPECT_EQ(r.status, status);
                }
                // Ends the client's input while its reading side stays open, so the server's own
                // close can still be seen.
                client.ShutdownWrite();
                EXPECT_TRUE(client.WaitClosed());
            }
        }
        // The server handles the connection on its own time, so nothing is checked until this
        // close has been counted.
        ASSERT_TRUE(listener.WaitFor([&] { return listener.closes == accepted; }));
        const RecordingListener::Conn conn = listener.Get(listener.Ids().back());
        // Fatal on a mismatch, since the loop below indexes both vectors with the same i.
        ASSERT_EQ(conn.requests.size(), shape.requests.size());
        for (size_t i = 0; i < shape.requests.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(conn.requests[i].method, shape.requests[i].method);
            EXPECT_EQ(conn.requests[i].target, shape.requests[i].target);
            EXPECT_EQ(conn.requests[i].headers, shape.requests[i].headers);
            EXPECT_EQ(conn.requests[i].body, shape.requests[i].body);
        }
        EXPECT_EQ(CountOf(conn, "parse_error"), shape.bad_requests);
        EXPECT_EQ(Abandoned(conn), shape.abandoned);
        EXPECT_EQ(CountOf(conn, "collect_failed"), 0);
        EXPECT_FALSE(listener.record_left_after_close);
    }
    EXPECT_TRUE(server->Stop());
}
