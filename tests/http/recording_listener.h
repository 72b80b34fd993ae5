// A listener that records every callback per connection, collects each request whole
// through the collector and answers it with an echo of what it received.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "HPSocket.h"
#include "HttpRequestCollector.h"

namespace httptest {

// Enter logs the event and marks the connection busy, the collector then does its work, and Leave
// clears the mark and picks the return value. The mutex is not held while the collector runs,
// because the collector calls back into OnRequest and the other hooks, which lock it themselves.
class RecordingListener : public CHttpRequestCollector {
public:
    enum class FailAt {
        kNone,
        kAccept,
        kBegin,
        kLine,
        kHeader,
        kHeadersComplete,
        kBody,
        kComplete
    };

    // Events and requests pile up over the life of the connection, whereas method, target,
    // headers, body and body_chunks describe the latest request and are cleared when the next one
    // begins.
    struct Conn {
        std::vector<std::string> events;
        // The last request handed over whole, and every one in order.
        std::string method;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::vector<THttpRequest> requests;
        int body_chunks = 0;
        bool in_callback = false;
        // Set when a callback starts before the previous one on the same connection has ended, and
        // never cleared again, so a single overlap is still visible at the end.
        bool overlapped = false;
        bool closed = false;
    };

    // Set this before the server starts: OnRequest reads it without holding the mutex.
    FailAt fail_at = FailAt::kNone;
    // Runs for each whole request instead of the echo when set.
    std::function<int(IHttpServer*, CONNID, const Conn&)> on_complete;

    int OnAccept(IHttpServer*, CONNID id) override {
        Enter(id, "accept", [this](Conn&) { ++accepts; });
        return Leave(id, FailAt::kAccept);
    }
    int OnMessageBegin(IHttpServer* sender, CONNID id) override {
        Enter(id, "begin", [](Conn& c) {
            c.method.clear();
            c.target.clear();
            c.headers.clear();
            c.body.clear();
            c.body_chunks = 0;
        });
        // The collector call is an argument, so it has finished before Leave takes the mutex. The
        // other callbacks that pass a collector result to Leave rely on the same order.
        return Leave(id, FailAt::kBegin, CHttpRequestCollector::OnMessageBegin(sender, id));
    }
    int OnRequestLine(IHttpServer* sender, CONNID id, const char* method,
                      const char* target) override {
        Enter(id, std::string("line ") + method + " " + target);
        return Leave(id, FailAt::kLine,
                     CHttpRequestCollector::OnRequestLine(sender, id, method, target));
    }
    int OnHeader(IHttpServer* sender, CONNID id, const char* name, const char* value) override {
        Enter(id, std::string("header ") + name);
        return Leave(id, FailAt::kHeader, CHttpRequestCollector::OnHeader(sender, id, name, value));
    }
    int OnHeadersComplete(IHttpServer*, CONNID id) override {
        Enter(id, "headers");
        return Leave(id, FailAt::kHeadersComplete);
    }
    int OnBody(IHttpServer* sender, CONNID id, const uint8_t* data, int length) override {
        Enter(id, "body", [&](Conn& c) { ++c.body_chunks; });
        return Leave(id, FailAt::kBody, CHttpRequestCollector::OnBody(sender, id, data, length));
    }
    int OnMessageComplete(IHttpServer* sender, CONNID id) override {
        Enter(id, "complete");
        const int rc = CHttpRequestCollector::OnMessageComplete(sender, id);
        // Leave is not used here, because the count must rise together with the cleared mark and
        // after the request handler is done. A test that waits for completes can then read what
        // on_complete wrote. The count also rises when the step failed.
        std::lock_guard<std::mutex> lock(mutex);
        conns[id].in_callback = false;
        ++completes;
        cv.notify_all();
        return rc;
    }
    int OnParseError(IHttpServer* sender, CONNID id, int code, const char* desc) override {
        Enter(id, "parse_error", [&](Conn&) {
            ++parse_errors;
            last_parse_error = std::to_string(code) + " " + desc;
        });
        return Leave(id, FailAt::kNone,
                     CHttpRequestCollector::OnParseError(sender, id, code, desc));
    }
    int OnClose(IHttpServer* sender, CONNID id, int error_code) override {
        // The extra must still be readable here.
        void* extra = nullptr;
        const bool readable = sender->GetConnectionExtra(id, &extra);
        // Runs before Enter, so events that the collector adds while cleaning up land ahead of
        // "close", which stays the last one. The extra is read once before and once after this
        // call to see whether it was removed.
        CHttpRequestCollector::OnClose(sender, id, error_code);
        void* left = nullptr;
        sender->GetConnectionExtra(id, &left);
        Enter(id, "close", [](Conn& c) { c.closed = true; });
        std::lock_guard<std::mutex> lock(mutex);
        extra_readable_in_close = readable;
        if (left != nullptr) record_left_after_close = true;
        ++closes;
        conns[id].in_callback = false;
        cv.notify_all();
        return HR_OK;
    }

    // The predicate runs with the mutex held, so it can read the counters directly but must not
    // call Get or Ids, which would deadlock. On a time-out the result is the predicate's last
    // value.
    bool WaitFor(const std::function<bool()>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, timeout, pred);
    }

    // Returns a copy that later callbacks cannot change. An unknown id adds an empty entry, which
    // Ids would then list.
    Conn Get(CONNID id) {
        std::lock_guard<std::mutex> lock(mutex);
        return conns[id];
    }

    // The map is sorted, so the ids come in ascending order and at(0) is the lowest one.
    std::vector<CONNID> Ids() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<CONNID> ids;
        for (auto& c : conns) ids.push_back(c.first);
        return ids;
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::map<CONNID, Conn> conns;
    int accepts = 0;
    int completes = 0;
    int closes = 0;
    int parse_errors = 0;
    std::string last_parse_error;
    bool extra_readable_in_close = false;
    bool record_left_after_close = false;

protected:
    int OnRequest(IHttpServer* sender, CONNID id, THttpRequest&& request) override {
        Conn snapshot;
        {
            std::lock_guard<std::mutex> lock(mutex);
            Conn& c = conns[id];
            c.method = request.method;
            c.target = request.target;
            c.headers = request.headers;
            c.body = request.body;
            // The move comes last because the copies above still need the request's contents.
            c.requests.push_back(std::move(request));
            // Work goes on with a copy, so on_complete and SendResponse run without the mutex; a
            // handler that blocks does not hold up other connections or waiting tests.
            snapshot = c;
        }
        // Comes before both ways of answering, so a failure at this stage leaves the client
        // without a response.
        if (fail_at == FailAt::kComplete) return HR_ERROR;
        if (on_complete) return on_complete(sender, id, snapshot);
        const std::string body =
            snapshot.method + " " + snapshot.target + " " + std::to_string(snapshot.body.size());
        const THeader headers[] = {{"Content-Type", "text/plain"}};
        EXPECT_TRUE(sender->SendResponse(id, 200, "OK", headers, 1,
                                         reinterpret_cast<const uint8_t*>(body.data()),
                                         static_cast<int>(body.size())));
        return HR_OK;
    }
    // Adds its event directly instead of through Enter, which would report an overlap if the
    // collector calls this in the middle of a callback.
    void OnRequestAbandoned(IHttpServer*, CONNID id, EnAbandonReason reason) override {
        std::lock_guard<std::mutex> lock(mutex);
        conns[id].events.push_back(reason == EnAbandonReason::kNewMessage ? "abandoned new"
                                                                          : "abandoned close");
    }
    void OnCollectFailed(IHttpServer*, CONNID id, EnCollectStep) override {
        std::lock_guard<std::mutex> lock(mutex);
        conns[id].events.push_back("collect_failed");
    }

private:
    void Enter(CONNID id, const std::string& event, const std::function<void(Conn&)>& change = {}) {
        std::lock_guard<std::mutex> lock(mutex);
        Conn& c = conns[id];
        if (c.in_callback) c.overlapped = true;
        c.in_callback = true;
        c.events.push_back(event);
        // Runs under the mutex, so counters changed here are consistent for WaitFor, and the
        // function passed in must not lock again.
        if (change) change(c);
    }
    // |collected| is what the collector returned for this step.
    int Leave(CONNID id, FailAt here, int collected = HR_OK) {
        std::lock_guard<std::mutex> lock(mutex);
        conns[id].in_callback = false;
        cv.notify_all();
        // A collector error wins over the injected one, so real failures are not hidden.
        if (collected != HR_OK) return collected;
        // The second test matters for OnParseError, which passes kNone: with fail_at at its
        // default the two would be equal and the call would wrongly return HR_ERROR.
        return fail_at == here && here != FailAt::kNone ? HR_ERROR : HR_OK;
    }
};

}  // namespace httptest
