/*
 * Collects one HTTP request per connection in a heap-allocated record whose raw pointer travels as
 * the connection extra. OnMessageBegin creates it, the line, header and body steps look it up
 * through RecordFor and fill it, and completion, parse error or close takes it back through
 * Detach. Ownership therefore passes from a unique_ptr to the server's extra slot and back, and
 * whichever callback detaches the record frees it.
 */
#include "HttpRequestCollector.h"

#include <cstring>

namespace {

// Room for the longest IPv6 text and its terminator.
constexpr int kAddressBufferSize = 64;

}  // namespace

std::string CHttpRequestCollector::PeerAddress(ITcpServer* server, CONNID id) {
    char address[kAddressBufferSize] = {0};
    int address_len = static_cast<int>(sizeof(address));
    unsigned short port = 0;
    if (server == nullptr || !server->GetRemoteAddress(id, address, address_len, port)) return {};
    // The scan is bounded by the buffer size, so it cannot run past the array whatever was written
    // there.
    return std::string(address, strnlen(address, sizeof(address))) + ":" + std::to_string(port);
}

THttpRequest* CHttpRequestCollector::Record(IHttpServer* sender, CONNID id) {
    void* extra = nullptr;
    if (!sender->GetConnectionExtra(id, &extra)) return nullptr;
    return static_cast<THttpRequest*>(extra);
}

// Clearing the extra as ownership returns keeps a later callback, such as OnClose, from finding
// the same pointer and freeing it twice.
std::unique_ptr<THttpRequest> CHttpRequestCollector::Detach(IHttpServer* sender, CONNID id) {
    std::unique_ptr<THttpRequest> record(Record(sender, id));
    if (record) sender->SetConnectionExtra(id, nullptr);
    return record;
}

THttpRequest* CHttpRequestCollector::RecordFor(IHttpServer* sender, CONNID id, EnCollectStep step) {
    THttpRequest* record = Record(sender, id);
    if (record == nullptr) OnCollectFailed(sender, id, step);
    return record;
}

int CHttpRequestCollector::OnMessageBegin(IHttpServer* sender, CONNID id) {
    // The temporary returned by Detach dies with the condition, so the old record is already freed
    // when the hook runs.
    if (Detach(sender, id)) OnRequestAbandoned(sender, id, EnAbandonReason::kNewMessage);
    auto record = std::make_unique<THttpRequest>();
    if (!sender->SetConnectionExtra(id, record.get())) {
        OnCollectFailed(sender, id, EnCollectStep::kBegin);
        return HR_ERROR;
    }
    // Ownership is given up only once the server holds the pointer; on the failure path above, the
    // unique_ptr still frees the record.
    record.release();
    return HR_OK;
}

int CHttpRequestCollector::OnRequestLine(IHttpServer* sender, CONNID id, const char* method,
                                         const char* target) {
    THttpRequest* record = RecordFor(sender, id, EnCollectStep::kRequestLine);
    if (record == nullptr) return HR_ERROR;
    record->method = method != nullptr ? method : "";
    record->target = target != nullptr ? target : "";
    return HR_OK;
}

int CHttpRequestCollector::OnHeader(IHttpServer* sender, CONNID id, const char* name,
                                    const char* value) {
    THttpRequest* record = RecordFor(sender, id, EnCollectStep::kHeader);
    if (record == nullptr) return HR_ERROR;
    record->headers.emplace_back(name != nullptr ? name : "", value != nullptr ? value : "");
    return HR_OK;
}

int CHttpRequestCollector::OnBody(IHttpServer* sender, CONNID id, const uint8_t* data, int length) {
    THttpRequest* record = RecordFor(sender, id, EnCollectStep::kBody);
    if (record == nullptr) return HR_ERROR;
    if (data != nullptr && length > 0) {
        // The bytes must be copied because the server reuses its 65536-byte chunk buffer: a
        // 150000-byte body takes at least three calls, for instance 65536, 65536 and 18928.
        record->body.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    }
    return HR_OK;
}

int CHttpRequestCollector::OnMessageComplete(IHttpServer* sender, CONNID id) {
    std::unique_ptr<THttpRequest> record = Detach(sender, id);
    if (!record) {
        OnCollectFailed(sender, id, EnCollectStep::kComplete);
        return HR_ERROR;
    }
    return OnRequest(sender, id, std::move(*record));
}

int CHttpRequestCollector::OnParseError(IHttpServer* sender, CONNID id, int error_code,
                                        const char* error_desc) {
    // Only this flag outlives the record, which is freed before OnBadRequest runs.
    const bool collecting = Detach(sender, id) != nullptr;
    return OnBadRequest(sender, id, error_code, error_desc != nullptr ? error_desc : "",
                        collecting);
}

int CHttpRequestCollector::OnClose(IHttpServer* sender, CONNID id, int /*error_code*/) {
    // The server calls OnClose before it forgets the connection, so the extra can still be looked
    // up here.
    if (Detach(sender, id)) OnRequestAbandoned(sender, id, EnAbandonReason::kConnectionClosed);
    return HR_OK;
}

int CHttpRequestCollector::OnBadRequest(IHttpServer* sender, CONNID id, int /*error_code*/,
                                        const char* /*error_desc*/, bool /*collecting*/) {
    // Queued inside the callback, the answer precedes the server's closing step, which waits for
    // pending writes.
    sender->SendResponse(id, 400, "Bad Request", nullptr, 0, nullptr, 0);
    return HR_OK;
}
