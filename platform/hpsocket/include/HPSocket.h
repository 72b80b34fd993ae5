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
//
// Per connection: OnAccept, then for every request OnMessageBegin (first byte
// of the request), OnRequestLine, OnHeader (each header in arrival order, names
// as sent), OnHeadersComplete, OnBody (zero or more chunks), OnMessageComplete;
// or OnParseError when the request is malformed or over a limit, after which the
// connection is closed once the responses queued so far are written. OnClose
// comes exactly once for every accepted connection, also when the peer vanished
// in the middle of a request; the connection extra is still readable there.
// HR_ERROR from any callback but OnClose closes the connection, again after the
// responses already queued are written.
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

// The connection-level part of a server: listening, per-connection data, errors.
// Error codes are errno values (EINVAL bad argument, ENOTCONN unknown
// connection, EALREADY already started or stopped, EDEADLK Stop from a
// callback, or the socket error).
class HP_API ITcpServer {
public:
    virtual ~ITcpServer() = default;

    // Creates the worker threads and listens on exactly |bind_address| (IPv4 or
    // IPv6 text). Fails when the address cannot be bound (the port is in use, the
    // address is not on the machine or is no address); no other address is tried.
    virtual bool Start(const char* bind_address, unsigned short port) = 0;
    // Closes the listener and every connection (responses already queued get a
    // short grace to be written); waits for callbacks in progress. Must not be
    // called from a callback of this server.
    virtual bool Stop() = 0;
    virtual bool HasStarted() = 0;

    virtual bool SetConnectionExtra(CONNID id, void* extra) = 0;
    virtual bool GetConnectionExtra(CONNID id, void** extra) = 0;
    // |address| receives the peer's IPv4 or IPv6 text; |address_len| is its size in,
    // length out.
    virtual bool GetRemoteAddress(CONNID id, char* address, int& address_len,
                                  unsigned short& port) = 0;

    // Of the last failed call on this object; the text stays valid on the calling
    // thread until its next GetLastErrorDesc.
    virtual int GetLastError() = 0;
    virtual const char* GetLastErrorDesc() = 0;

    // Connections currently open.
    virtual unsigned GetConnectionCount() = 0;
    // Settings take effect at the next Start. Defaults: 4 workers, idle
    // connections (and peers that stall a read or write) closed after 60 s.
    virtual void SetWorkerThreadCount(unsigned count) = 0;
    virtual void SetIdleTimeout(unsigned milliseconds) = 0;
};

class HP_API IHttpServer : public ITcpServer {
public:
    // Writes one complete HTTP/1.1 response on the connection. Content-Length is
    // always the real body length (a caller's value is corrected, Transfer-Encoding
    // dropped); headers are written in the order given. "Connection: close" closes
    // the connection after the response. Responses of a connection are written in
    // the order of the calls; call it from the request's callbacks to keep
    // pipelined answers in request order. Fails on an unknown connection or on
    // CR/LF in the reason or a header.
    virtual bool SendResponse(CONNID id, unsigned short status, const char* reason,
                              const THeader* headers, int header_count, const uint8_t* body,
                              int body_length) = 0;

    // Request limits, taking effect at the next Start. Defaults: head (request
    // line and headers) 16 KiB, body 8 MiB. A request over a limit reaches
    // OnParseError.
    virtual void SetMaxHeaderSize(uint32_t bytes) = 0;
    virtual void SetMaxBodySize(uint64_t bytes) = 0;
};

// A blocking client for one exchange at a time.
class HP_API IHttpSyncClient {
public:
    virtual ~IHttpSyncClient() = default;

    // Returns true once a response arrived, whatever its status. Fails after the
    // connect time-out or the whole-exchange time-out. Only "http://" URLs.
    virtual bool OpenUrl(const char* method, const char* url, const THeader* headers = nullptr,
                         int header_count = 0, const uint8_t* body = nullptr, int body_length = 0,
                         bool force_reconnect = false) = 0;
    // Body of the last response; valid until the next exchange or destruction.
    virtual bool GetResponseBody(const uint8_t** body, int* length) = 0;
    virtual unsigned short GetStatusCode() = 0;

    virtual int GetLastError() = 0;
    virtual const char* GetLastErrorDesc() = 0;

    // Defaults: 3 s to resolve and connect, 10 s for the whole exchange.
    virtual void SetConnectTimeout(unsigned milliseconds) = 0;
    virtual void SetRequestTimeout(unsigned milliseconds) = 0;
};

extern "C" {
HP_API IHttpServer* HP_Create_HttpServer(CHttpServerListener* listener);
HP_API void HP_Destroy_HttpServer(IHttpServer* server);
HP_API IHttpSyncClient* HP_Create_HttpSyncClient(void* listener = nullptr);
HP_API void HP_Destroy_HttpSyncClient(IHttpSyncClient* client);
}
