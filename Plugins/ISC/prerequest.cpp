/*
 * Posts one JSON request and takes the text member "previewurl" out of the JSON reply. SendRequest
 * checks the client, the exchange, the body and the reply's shape in turn. A failed check logs and
 * returns -1 before previewurl is written, so the caller's string changes only on success.
 */
#include "prerequest.h"

#include <nlohmann/json.hpp>

#include "HPSocket.h"
#include "Logger.h"

namespace {

// Owns one client for one exchange, so every path destroys it.
struct SyncClient {
    IHttpSyncClient* client = HP_Create_HttpSyncClient(nullptr);
    ~SyncClient() {
        if (client) HP_Destroy_HttpSyncClient(client);
    }
};

}  // namespace

int PreRequest::SendRequest(const std::string& url, const std::string& body,
                            std::string& previewurl) {
    SyncClient sync;
    if (!sync.client) {
        LU_ERROR("ISC request: no HTTP client for {}", url);
        return -1;
    }
    const THeader headers[] = {{"Content-Type", "application/json"}};
    if (!sync.client->OpenUrl("POST", url.c_str(), headers, 1,
                              reinterpret_cast<const uint8_t*>(body.data()),
                              static_cast<int>(body.size()), false)) {
        LU_ERROR("ISC request to {} failed: {} ({})", url, sync.client->GetLastErrorDesc(),
                 sync.client->GetLastError());
        return -1;
    }
    const uint8_t* data = nullptr;
    int length = 512;
    if (!sync.client->GetResponseBody(&data, &length)) {
        LU_ERROR("ISC request to {}: reply body unavailable", url);
        return -1;
    }
    // A null or empty body becomes an empty string, which does not parse and is reported below as
    // 0 bytes.
    const std::string text = (data && length > 0) ? std::string(reinterpret_cast<const char*>(data),
                                                                static_cast<size_t>(length))
                                                  : std::string();
    // Only an object with a text "previewurl" is a usable answer.
    const nlohmann::json reply = nlohmann::json::parse(text, nullptr, false);
    // With exceptions off, broken JSON parses to a discarded value, so this one test refuses it
    // along with arrays and bare numbers.
    if (!reply.is_object()) {
        LU_ERROR("ISC reply from {} is not a JSON object ({} bytes)", url, text.size());
        return -1;
    }
    const auto it = reply.find("previewurl");
    // The end test must come first, as end() cannot be dereferenced; {"previewurl": null} fails
    // the second test, where get would throw.
    if (it == reply.end() || !it->is_string()) {
        LU_ERROR("ISC reply from {} has no text \"previewurl\"", url);
        return -1;
    }
    previewurl = it->get<std::string>();
    return 0;
}
