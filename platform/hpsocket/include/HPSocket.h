// Our HTTP transport: an asynchronous HTTP/1.1 server with listener callbacks
// and a blocking one-shot client, with the calling conventions our programs use.
#pragma once

#include <cstddef>
#include <cstdint>

#define HP_API __attribute__((visibility("default")))

using CONNID = uint64_t;

// Results of listener callbacks.
enum EnHandleResult {
    HR_OK = 0,      // go on
    HR_ERROR = -1,  // drop the connection
};

// One response header (or request header for the client).
struct THeader {
    const char* name;
    const char* value;
};

class IHttpServer;

// Callbacks of a server. Those of one connection arrive in order on one worker
// thread at a time; different connections are served concurrently. The defaults
// accept everything and do nothing.
class HP_API CHttpServerListener {
public:
    virtual ~CHttpServerListener() = default;

    virtual int OnAccept(IHttpServer* /*sender*/, CONNID /*id*/) { return HR_OK; }
    virtual int OnClose(IHttpServer* /*sender*/, CONNID /*id*/, int /*error_code*/) {
        return HR_OK;
    }
    virtual int OnMessageBegin(IHttpServer* /*sender*/, CONNID /*id*/) { return HR_OK; }
    virtual int OnRequestLine(IHttpServer* /*sender*/, CONNID /*id*/, const char* /*method*/,
                              const char* /*target*/) {
        return HR_OK;
    }
    virtual int OnHeader(IHttpServer* /*sender*/, CONNID /*id*/, const char* /*name*/,
                         const char* /*value*/) {
        return HR_OK;
    }
    virtual int OnHeadersComplete(IHttpServer* /*sender*/, CONNID /*id*/) { return HR_OK; }
    virtual int OnBody(IHttpServer* /*sender*/, CONNID /*id*/, const uint8_t* /*data*/,
                       int /*length*/) {
        return HR_OK;
    }
    virtual int OnMessageComplete(IHttpServer* /*sender*/, CONNID /*id*/) { return HR_OK; }
    virtual int OnParseError(IHttpServer* /*sender*/, CONNID /*id*/, int /*error_code*/,
                             const char* /*error_desc*/) {
        return HR_OK;
    }
};

class HP_API IHttpServer {
public:
    virtual ~IHttpServer() = default;

    virtual bool Start(const char* bind_address, unsigned short port) = 0;
    // Closes the listener and every connection; waits for callbacks in progress.
    virtual bool Stop() = 0;
    virtual bool HasStarted() = 0;

    virtual bool SetConnectionExtra(CONNID id, void* extra) = 0;
    virtual bool GetConnectionExtra(CONNID id, void** extra) = 0;
    // |address| receives the peer's IPv4 text; |address_len| is its size in, length out.
    virtual bool GetRemoteAddress(CONNID id, char* address, int& address_len,
                                  unsigned short& port) = 0;

    virtual int GetLastError() = 0;
    virtual const char* GetLastErrorDesc() = 0;

    // Writes one complete HTTP/1.1 response on the connection.
    virtual bool SendResponse(CONNID id, unsigned short status, const char* reason,
                              const THeader* headers, int header_count, const uint8_t* body,
                              int body_length) = 0;
};

// A blocking client for one exchange at a time.
class HP_API IHttpSyncClient {
public:
    virtual ~IHttpSyncClient() = default;

    // Returns true once a response arrived, whatever its status. Fails after the
    // connect time-out or the whole-exchange time-out.
    virtual bool OpenUrl(const char* method, const char* url, const THeader* headers = nullptr,
                         int header_count = 0, const uint8_t* body = nullptr, int body_length = 0,
                         bool force_reconnect = false) = 0;
    // Body of the last response; valid until the next exchange or destruction.
    virtual bool GetResponseBody(const uint8_t** body, int* length) = 0;
    virtual unsigned short GetStatusCode() = 0;

    virtual int GetLastError() = 0;
    virtual const char* GetLastErrorDesc() = 0;
};

extern "C" {
HP_API IHttpServer* HP_Create_HttpServer(CHttpServerListener* listener);
HP_API void HP_Destroy_HttpServer(IHttpServer* server);
HP_API IHttpSyncClient* HP_Create_HttpSyncClient(void* listener = nullptr);
HP_API void HP_Destroy_HttpSyncClient(IHttpSyncClient* client);
}
