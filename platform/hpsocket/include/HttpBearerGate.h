// Opt-in Bearer-token access control of a server: whether a whole request may be served,
// and the refusal sent when it may not.
#pragma once

#include <string>

#include "HPSocket.h"
#include "HttpRequestCollector.h"

// Immutable after construction, so the workers of a server may share one without a lock.
class HP_API CHttpBearerGate {
public:
    // An empty |token| admits every request.
    explicit CHttpBearerGate(std::string token = std::string());

    bool Enabled() const { return !token_.empty(); }
    // True when no token is set, or when the request carries exactly one Authorization
    // header holding the scheme "Bearer" (any case), spaces and then exactly the token.
    bool Admits(const THttpRequest& request) const;

    // 401 with "WWW-Authenticate: Bearer" and {"msg":"unauthorized","result":0}; the
    // connection stays open. False when the server would not queue it.
    static bool SendRefusal(IHttpServer* sender, CONNID id);

private:
    std::string token_;
};

// Equality of a presented secret and the configured one whose running time depends on the
// lengths alone, never on where the bytes differ.
HP_API bool HpSecretEquals(const std::string& presented, const std::string& expected);
