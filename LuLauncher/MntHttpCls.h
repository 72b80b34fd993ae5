// The launcher's HTTP service: opens display instances on request and closes
// the ones it started through their own control API.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "HPSocket.h"

struct HttpHeader {
    std::string name;
    std::string value;
};

// What one connection has received of its current request.
struct HttpConnExtra {
    std::string method;
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;
};

class MntHttpCls : public CHttpServerListener {
public:
    MntHttpCls();
    ~MntHttpCls() override;

    MntHttpCls(const MntHttpCls&) = delete;
    MntHttpCls& operator=(const MntHttpCls&) = delete;

    // Listens on 0.0.0.0 and the decimal port in |port| (taken modulo 65536).
    // 0 when listening, -1 when not.
    int Start(const std::string& port);
    void Stop();

    // Asks the recorded instance on |port| to close, or every recorded one when
    // |all| is non-zero (and then forgets them all). Caller holds port_mutex_.
    void ClosePro(int port, int all);

    int OnAccept(IHttpServer* sender, CONNID id) override;
    int OnClose(IHttpServer* sender, CONNID id, int error_code) override;
    int OnMessageBegin(IHttpServer* sender, CONNID id) override;
    int OnRequestLine(IHttpServer* sender, CONNID id, const char* method,
                      const char* target) override;
    int OnHeader(IHttpServer* sender, CONNID id, const char* name, const char* value) override;
    int OnBody(IHttpServer* sender, CONNID id, const uint8_t* data, int length) override;
    int OnMessageComplete(IHttpServer* sender, CONNID id) override;
    int OnParseError(IHttpServer* sender, CONNID id, int error_code,
                     const char* error_desc) override;

private:
    HttpConnExtra* Extra(IHttpServer* sender, CONNID id);
    void OpenInstance(const nlohmann::json& body);
    void CloseAll();

    IHttpServer* server_ = nullptr;
    // Held for a whole open or close-all, so that concurrent requests see and
    // change the record of instances one action at a time.
    std::mutex port_mutex_;
    std::map<int, int> port_map_;
};
