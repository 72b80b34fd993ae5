// Asks the platform's URL service which URL plays a channel.
#pragma once

#include <string>

class PreRequest {
public:
    PreRequest() {}
    ~PreRequest() {}

    // POSTs |body| to |url|; 0 with |previewurl| filled from the reply, or -1.
    int SendRequest(const std::string& url, const std::string& body, std::string& previewurl);
};
