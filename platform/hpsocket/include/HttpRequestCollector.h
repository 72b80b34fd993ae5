// A server listener that assembles each request from the server's step-by-step callbacks and
// hands it over whole, so that programs answer requests instead of tracking parser steps.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "HPSocket.h"

// One request as it arrived on a connection.
struct THttpRequest {
    std::string method;
    std::string target;  // as sent: still percent-encoded, query included
    // In arrival order with names as sent; a repeated name appears once per line.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // a chunked body arrives here joined
};

// Steps of a request at which the collector can fail; see OnCollectFailed.
enum class EnCollectStep { kBegin, kRequestLine, kHeader, kBody, kComplete };

// Why a request that began was never handed over; see OnRequestAbandoned.
enum class EnAbandonReason {
    kConnectionClosed,  // the peer vanished mid-request, or a callback refused it
    kNewMessage,        // the server began another message on the connection
};

// Callback order and thread contract, on top of CHttpServerListener's:
// - OnMessageBegin attaches a fresh record of the request as the connection extra. A record
//   still attached (a message that began and never completed) is freed first and reported
//   through OnRequestAbandoned(kNewMessage).
// - OnRequestLine, OnHeader and OnBody add to the record.
// - OnMessageComplete detaches the record and calls OnRequest with it; the record is freed
//   when OnRequest returns.
// - OnParseError detaches and frees the record, then calls OnBadRequest.
// - OnClose frees a record still attached and reports it through
//   OnRequestAbandoned(kConnectionClosed).
// - A step that cannot attach its record (kBegin) or finds none (every later step: the
//   server lost the extra, or the steps came out of order) calls OnCollectFailed and returns
//   HR_ERROR, which drops the connection.
// Every callback of a connection, the collector's own and the virtuals it calls, runs on a
// worker of the server, one at a time per connection, so a record is only ever touched by
// the callback in progress and needs no lock; the collector keeps no state besides the
// records, and different connections are collected concurrently. The connection extra is
// the collector's: a subclass does not set it. A subclass that overrides a raw callback to
// watch the steps calls the collector's own and returns its HR_ERROR.
//
// A record grows only to what the server admits, the head limit plus the body limit of
// IHttpServer, so the collector needs no limit of its own.
class HP_API CHttpRequestCollector : public CHttpServerListener {
public:
    int OnMessageBegin(IHttpServer* sender, CONNID id) override;
    int OnRequestLine(IHttpServer* sender, CONNID id, const char* method,
                      const char* target) override;
    int OnHeader(IHttpServer* sender, CONNID id, const char* name, const char* value) override;
    int OnBody(IHttpServer* sender, CONNID id, const uint8_t* data, int length) override;
    int OnMessageComplete(IHttpServer* sender, CONNID id) override;
    int OnParseError(IHttpServer* sender, CONNID id, int error_code,
                     const char* error_desc) override;
    int OnClose(IHttpServer* sender, CONNID id, int error_code) override;

    // "ip:port" of a connection's peer, empty when the server cannot tell.
    static std::string PeerAddress(ITcpServer* server, CONNID id);

protected:
    // One whole request; answer it through sender->SendResponse(id, ...) here, which keeps
    // pipelined answers in request order. HR_ERROR drops the connection.
    virtual int OnRequest(IHttpServer* sender, CONNID id, THttpRequest&& request) = 0;
    // The request was malformed or over a limit (the server's |error_code| and
    // |error_desc|); |collecting| tells whether a record of it existed. The connection
    // closes once the answers queued so far are written. The default answers 400.
    virtual int OnBadRequest(IHttpServer* sender, CONNID id, int error_code, const char* error_desc,
                             bool collecting);
    // A request that began was freed without being handed over.
    virtual void OnRequestAbandoned(IHttpServer* /*sender*/, CONNID /*id*/,
                                    EnAbandonReason /*reason*/) {}
    // |step| could not attach its record (kBegin) or found none; the connection is dropped.
    virtual void OnCollectFailed(IHttpServer* /*sender*/, CONNID /*id*/, EnCollectStep /*step*/) {}

private:
    // The record attached to |id|, or nullptr (also when the server cannot tell).
    static THttpRequest* Record(IHttpServer* sender, CONNID id);
    // Takes the record off |id|; nullptr when none was attached.
    static std::unique_ptr<THttpRequest> Detach(IHttpServer* sender, CONNID id);
    THttpRequest* RecordFor(IHttpServer* sender, CONNID id, EnCollectStep step);
};
