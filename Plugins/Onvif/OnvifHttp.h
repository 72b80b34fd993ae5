// One SOAP POST over HTTP/1.1 that ends by a deadline and reads a bounded reply.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "OnvifUrl.h"

namespace lu::onvif {

// Larger replies are refused unread: no answer of the few calls made comes near it.
inline constexpr std::size_t kMaxReplyBytes = 256 * 1024;

struct HttpReply {
    enum class Outcome {
        kAnswered,   // |status| and |body| hold the reply
        kNoAnswer,   // no connection, a broken one, or the deadline passed
        kTooLarge,   // the reply's head or body was over the bound
        kMalformed,  // not HTTP
    };
    Outcome outcome = Outcome::kNoAnswer;
    int status = 0;
    std::string body;
    std::string error;  // what went wrong, for a reason text; empty when answered
};

// POSTs |envelope| to |url| as application/soap+xml and reads the reply; every step (name
// lookup aside, which the system resolver bounds) ends by |deadline|. Blocks the calling
// thread; uses no thread or state beyond the call. Never throws.
HttpReply PostSoap(const ServiceUrl& url, const std::string& envelope,
                   std::chrono::steady_clock::time_point deadline);

}  // namespace lu::onvif
