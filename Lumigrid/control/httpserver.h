// Control API transport: decodes the requests the platform server's workers collect and
// hands each one to the GUI thread through Received.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "HPSocket.h"
#include "HttpBearerGate.h"
#include "HttpRequestCollector.h"

// One request as it arrived; deleted as soon as the Received handler returns.
struct HttpRequest {
    QString address;  // "ip:port" of the peer, "null" when unknown
    QString method;
    QString url;   // decoded target, query included
    QString path;  // url up to the first "?"
    QMap<QString, QString> params;
    QMap<QString, QString> headers;  // names as sent; a repeated name keeps its last value
    QByteArray body;
};

// What the handler answers; Content-Length is set from body after the handler.
struct HttpResponse {
    int code = 200;
    QString status = QStringLiteral("OK");
    QMap<QString, QString> headers{{QStringLiteral("Connection"), QStringLiteral("keep-alive")}};
    QByteArray body;
    // Completes the answer on the server's worker once the handler returned: for work the
    // GUI thread must not wait for (a capture's encoding). Empty for most routes.
    std::function<void(HttpResponse*)> finish;
};

Q_DECLARE_METATYPE(HttpRequest)
Q_DECLARE_METATYPE(HttpResponse)
Q_DECLARE_METATYPE(HttpRequest*)
Q_DECLARE_METATYPE(HttpResponse*)

class HttpServer : public QObject, public CHttpRequestCollector {
    Q_OBJECT

public:
    // Every worker waits while the GUI thread handles its request, so the workers bound how many
    // requests the GUI thread finds queued at each wake-up; with the platform's 4, a wall under
    // many clients woke once for every few requests. A waiting worker costs a stack, nothing more.
    static constexpr unsigned kWorkerThreads = 16;

    explicit HttpServer(QObject* parent = nullptr);
    ~HttpServer() override;

    // From the next Start on, requests without "Authorization: Bearer <token>" are answered
    // 401 before they reach Received; an empty token admits everyone. Call while stopped.
    void SetBearerToken(const std::string& token);
    // Listens on |bind_address| (all interfaces unless told otherwise) and |port|.
    bool Start(quint16 port, const QString& bind_address = QStringLiteral("0.0.0.0"));
    // Start, except that a port in use is tried again from the event loop until |patience|
    // has passed: a wall replaced on the same port lets go of it only when its own event
    // loop comes round. True when listening at once; a later success or the final failure
    // is logged. Another Start or a Stop ends the retries.
    bool StartWhenFree(quint16 port, std::chrono::milliseconds patience,
                       const QString& bind_address = QStringLiteral("0.0.0.0"));
    // Call on the GUI thread, not from inside a Received handler (queue it, as
    // the quit path does). Requests already handed over are handled here before
    // the server stops; requests completing later are answered 503.
    void Stop();

    // "ip:port" of a connection's peer, or "null" when the platform cannot tell.
    static std::string ConnId2Address(ITcpServer* server, CONNID id);
    // Serves Received with |handler|(HttpRequest*, HttpResponse*) on |context|'s thread while
    // the worker waits. Connect handlers this way: Qt carries the request there and back
    // through its queue and semaphore, which ThreadSanitizer cannot see, and in TSan builds
    // this tells it the order Qt guarantees.
    template <typename Handler>
    QMetaObject::Connection Serve(QObject* context, Handler handler) {
        return connect(
            this, &HttpServer::Received, context,
            [handler](HttpRequest* request, HttpResponse* response) {
                HandOverAcquire(request);
                handler(request, response);
                HandOverRelease(request);
            },
            Qt::BlockingQueuedConnection);
    }

    // Each traces its step in the debug log before collecting it.
    int OnMessageBegin(IHttpServer* sender, CONNID id) override;
    int OnRequestLine(IHttpServer* sender, CONNID id, const char* method,
                      const char* raw_url) override;
    int OnBody(IHttpServer* sender, CONNID id, const uint8_t* data, int length) override;
    int OnMessageComplete(IHttpServer* sender, CONNID id) override;

signals:
    void Received(HttpRequest* request, HttpResponse* response);

protected:
    // Decodes the request and hands it to the GUI thread through Received, then answers it.
    int OnRequest(IHttpServer* sender, CONNID id, THttpRequest&& raw) override;
    // 400 while a request was being collected, otherwise 500 and the connection dropped.
    int OnBadRequest(IHttpServer* sender, CONNID id, int error_code, const char* error_desc,
                     bool collecting) override;
    void OnRequestAbandoned(IHttpServer* sender, CONNID id, EnAbandonReason reason) override;
    void OnCollectFailed(IHttpServer* sender, CONNID id, EnCollectStep step) override;

private:
    // ConnId2Address, looked up once per connection and worker.
    static const std::string& Peer(IHttpServer* server, CONNID id);
    bool Listen(quint16 port, const QByteArray& address);
    void LogStartFailure(quint16 port);
    void RetryStart();

    static void HandOverRelease(const HttpRequest* request);
    static void HandOverAcquire(const HttpRequest* request);
    bool EnterHandOver();
    void LeaveHandOver();
    bool FinishHandOvers();

    // Set by the constructor, destroyed by the destructor; used by every thread in between.
    IHttpServer* server_;
    // Replaced by the GUI thread only while no worker runs (before Start, after Stop); the
    // workers read it without a lock, the thread creation in Start ordering the two.
    CHttpBearerGate gate_;

    // Workers waiting in Received. Stop runs on the GUI thread, the very thread
    // they wait for, so it must see and deliver them before the platform joins
    // its workers. Under handover_mutex_: workers count themselves in and out of
    // handovers_, the GUI thread sets refusing_.
    std::mutex handover_mutex_;
    std::condition_variable handover_cv_;
    int handovers_ = 0;
    bool refusing_ = false;
    // GUI thread only.
    bool stop_running_ = false;

    // A start waiting for its port (GUI thread only).
    QTimer retry_timer_;
    quint16 retry_port_ = 0;
    QByteArray retry_address_;
    std::chrono::steady_clock::time_point retry_deadline_;
};
