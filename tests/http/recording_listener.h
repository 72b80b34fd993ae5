// A listener that records every callback per connection and answers each
// complete request with an echo of what it received.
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

namespace httptest {

class RecordingListener : public CHttpServerListener {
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

    struct Conn {
        std::vector<std::string> events;
        std::string method;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        int body_chunks = 0;
        bool in_callback = false;
        bool overlapped = false;
        bool closed = false;
    };

    FailAt fail_at = FailAt::kNone;
    // Runs in OnMessageComplete instead of the echo when set.
    std::function<int(IHttpServer*, CONNID, const Conn&)> on_complete;

    int OnAccept(IHttpServer*, CONNID id) override {
        Enter(id, "accept", [this](Conn&) { ++accepts; });
        return Leave(id, FailAt::kAccept);
    }
    int OnMessageBegin(IHttpServer*, CONNID id) override {
        Enter(id, "begin", [](Conn& c) {
            c.method.clear();
            c.target.clear();
            c.headers.clear();
            c.body.clear();
            c.body_chunks = 0;
        });
        return Leave(id, FailAt::kBegin);
    }
    int OnRequestLine(IHttpServer*, CONNID id, const char* method, const char* target) override {
        Enter(id, std::string("line ") + method + " " + target, [&](Conn& c) {
            c.method = method;
            c.target = target;
        });
        return Leave(id, FailAt::kLine);
    }
    int OnHeader(IHttpServer*, CONNID id, const char* name, const char* value) override {
        Enter(id, std::string("header ") + name,
              [&](Conn& c) { c.headers.emplace_back(name, value); });
        return Leave(id, FailAt::kHeader);
    }
    int OnHeadersComplete(IHttpServer*, CONNID id) override {
        Enter(id, "headers");
        return Leave(id, FailAt::kHeadersComplete);
    }
    int OnBody(IHttpServer*, CONNID id, const uint8_t* data, int length) override {
        Enter(id, "body", [&](Conn& c) {
            c.body.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
            ++c.body_chunks;
        });
        return Leave(id, FailAt::kBody);
    }
    int OnMessageComplete(IHttpServer* sender, CONNID id) override {
        Conn snapshot;
        {
            std::lock_guard<std::mutex> lock(mutex);
            Conn& c = conns[id];
            if (c.in_callback) c.overlapped = true;
            c.in_callback = true;
            c.events.push_back("complete");
            snapshot = c;
        }
        int rc = HR_OK;
        if (fail_at == FailAt::kComplete) {
            rc = HR_ERROR;
        } else if (on_complete) {
            rc = on_complete(sender, id, snapshot);
        } else {
            const std::string body = snapshot.method + " " + snapshot.target + " " +
                                     std::to_string(snapshot.body.size());
            const THeader headers[] = {{"Content-Type", "text/plain"}};
            EXPECT_TRUE(sender->SendResponse(id, 200, "OK", headers, 1,
                                             reinterpret_cast<const uint8_t*>(body.data()),
                                             static_cast<int>(body.size())));
        }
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
        sender->SendResponse(id, 400, "Bad Request", nullptr, 0, nullptr, 0);
        return Leave(id, FailAt::kNone);
    }
    int OnClose(IHttpServer* sender, CONNID id, int) override {
        // The extra must still be readable here.
        void* extra = nullptr;
        const bool readable = sender->GetConnectionExtra(id, &extra);
        Enter(id, "close", [](Conn& c) { c.closed = true; });
        std::lock_guard<std::mutex> lock(mutex);
        extra_readable_in_close = readable;
        ++closes;
        conns[id].in_callback = false;
        cv.notify_all();
        return HR_OK;
    }

    bool WaitFor(const std::function<bool()>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, timeout, pred);
    }

    Conn Get(CONNID id) {
        std::lock_guard<std::mutex> lock(mutex);
        return conns[id];
    }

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

private:
    void Enter(CONNID id, const std::string& event, const std::function<void(Conn&)>& change = {}) {
        std::lock_guard<std::mutex> lock(mutex);
        Conn& c = conns[id];
        if (c.in_callback) c.overlapped = true;
        c.in_callback = true;
        c.events.push_back(event);
        if (change) change(c);
    }
    int Leave(CONNID id, FailAt here) {
        std::lock_guard<std::mutex> lock(mutex);
        conns[id].in_callback = false;
        cv.notify_all();
        return fail_at == here && here != FailAt::kNone ? HR_ERROR : HR_OK;
    }
};

}  // namespace httptest
