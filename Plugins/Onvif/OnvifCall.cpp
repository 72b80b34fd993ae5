/*
 * Carries one SOAP request to a camera service and turns whatever happens into a result and, on
 * success, an answer element. Run makes the token, posts the envelope, parses the reply and looks
 * up the answer, stopping at the first step that fails. The answer belongs to the parsed reply
 * held in the same object, so neither is of use without the other.
 */
#include "OnvifCall.h"

#include <exception>

#include "OnvifEnvelopes.h"
#include "OnvifHttp.h"
#include "OnvifSecurity.h"

namespace lu::onvif {

SoapCall SoapCall::Run(const ServiceUrl& url, const char* ns, const char* operation,
                       const std::string& body, const Signer* signer,
                       std::chrono::steady_clock::time_point deadline) {
    SoapCall call;
    const std::string where = std::string(operation) + " at " + url.Text() + ": ";
    try {
        UsernameToken token;
        // The null test comes first because an unsigned call has no signer to read a password or
        // clock from.
        if (signer != nullptr && !MakeUsernameToken(signer->password, signer->camera_now, &token)) {
            call.result_ = LuOnvifResult::Fail(LuOnvifStatus::kNoAnswer,
                                               where + "no random bytes for the request's nonce");
            return call;
        }
        const HttpReply http = PostSoap(url,
                                        Envelope(body, signer != nullptr ? &token : nullptr,
                                                 signer != nullptr ? signer->user : std::string()),
                                        deadline);
        switch (http.outcome) {
            case HttpReply::Outcome::kAnswered:
                break;
            case HttpReply::Outcome::kNoAnswer:
                call.result_ = LuOnvifResult::Fail(LuOnvifStatus::kNoAnswer, where + http.error);
                return call;
            // Something did answer, so this is not kNoAnswer; LuOnvifClient drops its stored
            // presets on kBadReply but keeps them on kNoAnswer.
            case HttpReply::Outcome::kTooLarge:
            case HttpReply::Outcome::kMalformed:
                call.result_ = LuOnvifResult::Fail(LuOnvifStatus::kBadReply, where + http.error);
                return call;
        }
        call.reply_ = SoapReply::Parse(http.status, http.body);
        switch (call.reply_->kind()) {
            case SoapReply::Kind::kAnswer:
                break;
            // Kept apart from other faults because LuOnvifClient::Command reacts to it by reading
            // the camera's clock and trying again.
            case SoapReply::Kind::kNotAuthorized:
                call.result_ = LuOnvifResult::Fail(
                    LuOnvifStatus::kNotAuthorized,
                    where + "user '" + (signer != nullptr ? signer->user : std::string()) +
                        "' refused, " + call.reply_->problem() +
                        "; check the camera's ONVIF user and password");
                return call;
            case SoapReply::Kind::kFault:
            case SoapReply::Kind::kBadReply:
                call.result_ =
                    LuOnvifResult::Fail(LuOnvifStatus::kBadReply, where + call.reply_->problem());
                return call;
        }
        // For the operation "GetPresets" the element looked for is "GetPresetsResponse"; a valid
        // reply to some other operation fails here.
        const std::string response = std::string(operation) + "Response";
        call.answer_ = call.reply_->Answer(ns, response);
        if (call.answer_ == nullptr) {
            call.result_ = LuOnvifResult::Fail(LuOnvifStatus::kBadReply,
                                               where + "the answer holds no " + response);
        }
    } catch (const std::exception& e) {
        // Keeps the rule that a failed call has no answer.
        call.answer_ = nullptr;
        call.result_ = LuOnvifResult::Fail(LuOnvifStatus::kBadReply, where + "failed: " + e.what());
    }
    return call;
}

}  // namespace lu::onvif
