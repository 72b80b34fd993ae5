#include "control/httpserver.h"

#include <QCoreApplication>
#include <QThread>
#include <QUrl>

#include <cerrno>
#include <chrono>
#include <memory>
#include <vector>

#include "Redact.h"
#include "app/stdafx.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace {

// Play requests carry device passwords; they must not reach the log files. Bytes that are not
// UTF-8 reach the log replaced, as they reach the handlers.
std::string Masked(const QByteArray& bytes) {
    return lu::Redact(LuStr(QString::fromUtf8(bytes)));
}

// The target as the handlers see it: percent-escapes decoded except those that would change
// its structure.
QString DecodeTarget(const char* raw_target) {
    return QUrl::fromEncoded(QByteArray(raw_target), QUrl::TolerantMode).toString();
}

// Body and URL lines are costly to build; skip them when nobody reads debug.
bool DebugOn() {
    auto lo = Logger::Lo();
    return lo && lo->should_log(spdlog::level::debug);
}

// What the handlers get of a request; a repeated header keeps its last value.
HttpRequest DecodeRequest(const THttpRequest& raw, const std::string& address) {
    HttpRequest request;
    request.address = QString::fromStdString(address);
    request.method = QString::fromUtf8(raw.method.c_str());
    request.url = DecodeTarget(raw.target.c_str());
    const int question = request.url.indexOf(QLatin1Char('?'));
    request.path = question < 0 ? request.url : request.url.left(question);
    if (question >= 0) {
        const QStringList parts =
            request.url.mid(question + 1).split(QLatin1Char('&'), Qt::KeepEmptyParts);
        for (const QString& part : parts) {
            const int equals = part.indexOf(QLatin1Char('='));
            if (equals < 0) continue;
            request.params[part.left(equals)] = part.mid(equals + 1);
        }
    }
    for (const auto& header : raw.headers) {
        request.headers[QString::fromLatin1(header.first.c_str())] =
            QString::fromUtf8(header.second.c_str());
    }
    request.body = QByteArray(raw.body.data(), static_cast<int>(raw.body.size()));
    return request;
}

// The peer of the connection this worker served last. A request's callbacks run on the worker
// that read it, one after another; connection ids are never reused while the server lives and
// its workers end with it. One entry per worker thus spares the repeated lookups of every
// request's lines.
struct LastPeer {
    const IHttpServer* server = nullptr;
    CONNID id = 0;
    std::string address;
};
thread_local LastPeer t_last_peer_;

// How often a start waiting for its port tries again.
constexpr std::chrono::milliseconds kStartRetryInterval(100);

}  // namespace

constexpr unsigned HttpServer::kWorkerThreads;

HttpServer::HttpServer(QObject* parent) : QObject(parent), server_(HP_Create_HttpServer(this)) {
    if (server_ == nullptr) LU_ERROR("http server create failed");
    if (server_ != nullptr) server_->SetWorkerThreadCount(kWorkerThreads);
    retry_timer_.setInterval(kStartRetryInterval);
    connect(&retry_timer_, &QTimer::timeout, this, &HttpServer::RetryStart);
    qRegisterMetaType<HttpRequest>("HttpRequest");
    qRegisterMetaType<HttpResponse>("HttpResponse");
    // The queued hand-over carries the pointers, which need names of their own.
    qRegisterMetaType<HttpRequest*>("HttpRequest*");
    qRegisterMetaType<HttpResponse*>("HttpResponse*");
}

HttpServer::~HttpServer() {
    if (server_ == nullptr) return;
    if (server_->HasStarted()) Stop();
    // Joins the workers; none can still wait for us once Stop has run.
    HP_Destroy_HttpServer(server_);
}

std::string HttpServer::ConnId2Address(ITcpServer* server, CONNID id) {
    std::string address = PeerAddress(server, id);
    return address.empty() ? "null" : address;
}

const std::string& HttpServer::Peer(IHttpServer* server, CONNID id) {
    LastPeer& last = t_last_peer_;
    if (last.server != server || last.id != id) {
        last.address = ConnId2Address(server, id);
        last.server = server;
        last.id = id;
    }
    return last.address;
}

void HttpServer::SetBearerToken(const std::string& token) {
    if (server_ != nullptr && server_->HasStarted()) {
        LU_ERROR("http server bearer token not changed: the server is running");
        return;
    }
    gate_ = CHttpBearerGate(token);
}

bool HttpServer::Start(quint16 port, const QString& bind_address) {
    return StartWhenFree(port, std::chrono::milliseconds(0), bind_address);
}

bool HttpServer::StartWhenFree(quint16 port, std::chrono::milliseconds patience,
                               const QString& bind_address) {
    retry_timer_.stop();
    LU_DEBUG("http server prestart, address={}:{}", LuStr(bind_address), port);
    if (server_ == nullptr) {
        LU_ERROR("http server start failed, error= {}, port={}", "no server object", port);
        return false;
    }
    const QByteArray address = bind_address.toUtf8();
    if (Listen(port, address)) return true;
    if (server_->GetLastError() != EADDRINUSE || patience.count() <= 0) {
        LogStartFailure(port);
        return false;
    }
    LU_WARN("http server port {} in use, trying again for up to {} ms", port, patience.count());
    retry_port_ = port;
    retry_address_ = address;
    retry_deadline_ = std::chrono::steady_clock::now() + patience;
    retry_timer_.start();
    return false;
}

bool HttpServer::Listen(quint16 port, const QByteArray& address) {
    {
        std::lock_guard<std::mutex> lock(handover_mutex_);
        refusing_ = false;
    }
    if (!server_->Start(address.constData(), port)) return false;
    LU_TRACE("http server start succeed, ip= {}, port={}", address.constData(), port);
    return true;
}

void HttpServer::LogStartFailure(quint16 port) {
    LU_ERROR("http server start failed, error= {}, port={}", server_->GetLastErrorDesc(), port);
}

void HttpServer::RetryStart() {
    if (Listen(retry_port_, retry_address_)) {
        retry_timer_.stop();
        return;
    }
    if (server_->GetLastError() != EADDRINUSE ||
        std::chrono::steady_clock::now() >= retry_deadline_) {
        retry_timer_.stop();
        LogStartFailure(retry_port_);
    }
}

void HttpServer::Stop() {
    LU_DEBUG("http server stop");
    retry_timer_.stop();
    // Delivering waiting requests runs queued calls, which may ask to stop again.
    if (stop_running_) {
        LU_DEBUG("http server stop Done");
        return;
    }
    stop_running_ = true;
    if (server_ != nullptr && server_->HasStarted()) {
        {
            std::lock_guard<std::mutex> lock(handover_mutex_);
            refusing_ = true;
        }
        if (FinishHandOvers()) {
            const bool ok = server_->Stop();
            const char* desc = server_->GetLastErrorDesc();
            if (ok) {
                LU_ERROR("http server stop ok, desc: {}", desc);
            } else {
                LU_ERROR("http server stop falied, error: {}", desc);
            }
        } else {
            // Called from inside a handler: that request's worker waits for us
            // to return, so the platform cannot be stopped yet. Finish on the
            // next turn of the event loop (or in the destructor).
            LU_ERROR("http server stop deferred: a request is still in its handler");
            QMetaObject::invokeMethod(
                this, [this] { Stop(); }, Qt::QueuedConnection);
        }
    }
    stop_running_ = false;
    LU_DEBUG("http server stop Done");
}

void HttpServer::HandOverRelease(const HttpRequest* request) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<HttpRequest*>(request));
#else
    (void)request;
#endif
}

void HttpServer::HandOverAcquire(const HttpRequest* request) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<HttpRequest*>(request));
#else
    (void)request;
#endif
}

bool HttpServer::EnterHandOver() {
    std::lock_guard<std::mutex> lock(handover_mutex_);
    if (refusing_) return false;
    ++handovers_;
    return true;
}

void HttpServer::LeaveHandOver() {
    std::lock_guard<std::mutex> lock(handover_mutex_);
    --handovers_;
    handover_cv_.notify_all();
}

bool HttpServer::FinishHandOvers() {
    QCoreApplication* app = QCoreApplication::instance();
    const bool on_gui_thread = app != nullptr && QThread::currentThread() == app->thread();
    std::unique_lock<std::mutex> lock(handover_mutex_);
    if (!on_gui_thread) {
        // The GUI thread's event loop delivers them.
        handover_cv_.wait(lock, [this] { return handovers_ == 0; });
        return true;
    }
    using Clock = std::chrono::steady_clock;
    int last_count = handovers_;
    auto last_progress = Clock::now();
    while (handovers_ > 0) {
        lock.unlock();
        // Workers block until their queued call has run on this thread; run the
        // calls now. Other queued calls of this thread run with them, as they
        // would have on the next turn of the loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        lock.lock();
        if (handovers_ == 0) break;
        // A worker may have counted itself but not posted its call yet; its post
        // comes within moments. A count that stays put means the caller is itself
        // inside a handler whose worker cannot finish before we return.
        handover_cv_.wait_for(lock, std::chrono::milliseconds(5));
        if (handovers_ < last_count) {
            last_count = handovers_;
            last_progress = Clock::now();
        } else if (Clock::now() - last_progress > std::chrono::seconds(1)) {
            return false;
        }
    }
    return true;
}

int HttpServer::OnMessageBegin(IHttpServer* sender, CONNID id) {
    if (DebugOn()) LU_DEBUG("http server on message begin, address= {}", Peer(sender, id));
    return CHttpRequestCollector::OnMessageBegin(sender, id);
}

int HttpServer::OnRequestLine(IHttpServer* sender, CONNID id, const char* method,
                              const char* raw_url) {
    if (DebugOn()) {
        LU_DEBUG("http server on request line, address= {} , method= {}, url={}, decode={}",
                 Peer(sender, id), method, Masked(QByteArray(raw_url)),
                 lu::RedactUrl(LuStr(DecodeTarget(raw_url))));
    }
    return CHttpRequestCollector::OnRequestLine(sender, id, method, raw_url);
}

int HttpServer::OnBody(IHttpServer* sender, CONNID id, const uint8_t* data, int length) {
    if (DebugOn()) {
        LU_DEBUG("http server on body, address= {} , length= {} , body= {}", Peer(sender, id),
                 length,
                 Masked(QByteArray::fromRawData(reinterpret_cast<const char*>(data), length)));
    }
    return CHttpRequestCollector::OnBody(sender, id, data, length);
}

int HttpServer::OnMessageComplete(IHttpServer* sender, CONNID id) {
    if (DebugOn()) LU_DEBUG("http server on message complete, address= {}", Peer(sender, id));
    return CHttpRequestCollector::OnMessageComplete(sender, id);
}

void HttpServer::OnCollectFailed(IHttpServer* sender, CONNID id, EnCollectStep step) {
    const std::string address = ConnId2Address(sender, id);
    switch (step) {
        case EnCollectStep::kBegin:
            LU_ERROR("http server on message begin failed, set connection extra error, address= {}",
                     address);
            break;
        case EnCollectStep::kRequestLine:
            LU_ERROR("http server on request line failed, get connection extra error, address= {}",
                     address);
            break;
        case EnCollectStep::kHeader:
            LU_ERROR("http server on header failed, get connection extra error, address= {}",
                     address);
            break;
        case EnCollectStep::kBody:
            LU_ERROR("http server on body failed: get connection extra error, address= {}",
                     address);
            break;
        case EnCollectStep::kComplete:
            LU_ERROR("http server on message complete, get connection extra error, address= {}",
                     address);
            break;
    }
}

int HttpServer::OnRequest(IHttpServer* sender, CONNID id, THttpRequest&& raw) {
    const std::string address = Peer(sender, id);
    // Before anything looks at the target, so that a peer without the token learns nothing
    // about the routes.
    if (!gate_.Admits(raw)) {
        LU_WARN("http server request refused: no valid bearer token, address= {}", address);
        if (!CHttpBearerGate::SendRefusal(sender, id)) {
            LU_ERROR("http server send response failed: address= {}, error= {}", address,
                     sender->GetLastErrorDesc());
            return HR_ERROR;
        }
        return HR_OK;
    }
    auto request = std::make_unique<HttpRequest>(DecodeRequest(raw, address));
    // Only the decoded copy is needed while the request waits for the GUI thread.
    raw = THttpRequest();
    auto response = std::make_unique<HttpResponse>();

    if (!EnterHandOver()) {
        LU_DEBUG("http server stopping, request refused, address= {}", address);
        const THeader close_header{"Connection", "close"};
        if (!sender->SendResponse(id, 503, "Service Unavailable", &close_header, 1, nullptr, 0)) {
            LU_ERROR("http server send response failed: address= {}, error= {}", address,
                     sender->GetLastErrorDesc());
            return HR_ERROR;
        }
        return HR_OK;
    }
    HandOverRelease(request.get());
    emit Received(request.get(), response.get());
    HandOverAcquire(request.get());
    LeaveHandOver();
    request.reset();
    if (response->finish) {
        response->finish(response.get());
    }

    response->headers[QStringLiteral("Content-Length")] = QString::number(response->body.size());
    std::vector<QByteArray> texts;
    texts.reserve(static_cast<size_t>(response->headers.size()) * 2);
    for (auto it = response->headers.cbegin(); it != response->headers.cend(); ++it) {
        texts.push_back(it.key().toUtf8());
        texts.push_back(it.value().toUtf8());
    }
    std::vector<THeader> headers;
    headers.reserve(texts.size() / 2);
    for (size_t i = 0; i < texts.size(); i += 2) {
        headers.push_back(THeader{texts[i].constData(), texts[i + 1].constData()});
    }
    const QByteArray status = response->status.toUtf8();
    if (DebugOn()) {
        LU_DEBUG(
            "http server send response: address= {} , code= {} , status= {} , length= {} , "
            "body= {}",
            address, response->code, status.constData(), response->body.size(),
            Masked(response->body));
    }
    // Out-of-range codes are refused by the platform and logged below.
    const unsigned short code = response->code >= 100 && response->code <= 999
                                    ? static_cast<unsigned short>(response->code)
                                    : 0;
    if (!sender->SendResponse(
            id, code, status.constData(), headers.data(), static_cast<int>(headers.size()),
            reinterpret_cast<const uint8_t*>(response->body.constData()), response->body.size())) {
        LU_ERROR("http server send response failed: address= {}, error= {}", address,
                 sender->GetLastErrorDesc());
        return HR_ERROR;
    }
    return HR_OK;
}

int HttpServer::OnBadRequest(IHttpServer* sender, CONNID id, int error_code, const char* error_desc,
                             bool collecting) {
    const std::string address = ConnId2Address(sender, id);
    LU_DEBUG("http server on parse error: address= {} , error= {} , desc= {}", address, error_code,
             error_desc);
    if (collecting) {
        LU_DEBUG("http server send response, address= {}, code=400, status=Bad Request", address);
        if (!sender->SendResponse(id, 400, "Bad Request", nullptr, 0, nullptr, 0)) {
            LU_ERROR("http server send response failed: address= {}, error= {}", address,
                     sender->GetLastErrorDesc());
        }
        return HR_OK;
    }
    LU_ERROR("http server on parse error, get connection extra error, address= {}", address);
    LU_DEBUG("http server send response, address= {}, code=500, status=Internal Server Error",
             address);
    if (!sender->SendResponse(id, 500, "Internal Server Error", nullptr, 0, nullptr, 0)) {
        LU_ERROR("http server send response failed: address= {}, error= {}", address,
                 sender->GetLastErrorDesc());
    }
    return HR_ERROR;
}

void HttpServer::OnRequestAbandoned(IHttpServer* sender, CONNID id, EnAbandonReason reason) {
    // A request left over from an aborted message is dropped silently, as it always was.
    if (reason != EnAbandonReason::kConnectionClosed) return;
    LU_DEBUG("http server on close, unfinished request dropped, address= {}",
             ConnId2Address(sender, id));
}
