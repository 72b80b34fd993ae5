/*
 * Performs one blocking HTTP GET and decodes the body into an image. Failures before a body is
 * obtained return the default result, with answered false and a null image.
 */
#include "window/lubackgroundfetch.h"

#include <QByteArray>

#include <utility>

#include "HPSocket.h"
#include "Redact.h"
#include "app/stdafx.h"

LuBackgroundFetch::LuBackgroundFetch(QString url) : url_(std::move(url)) {}

LuFetchedPicture LuBackgroundFetch::Run() const {
    LuFetchedPicture result;
    if (url_.isEmpty()) {
        LU_DEBUG("Get image url is empty");
        return result;
    }
    IHttpSyncClient* client = HP_Create_HttpSyncClient(nullptr);
    if (client == nullptr) {
        LU_ERROR("Get image: no http client, url= {}", lu::RedactUrl(LuStr(url_)));
        return result;
    }
    const QByteArray target = url_.toUtf8();
    if (!client->OpenUrl("GET", target.constData(), nullptr, 0, nullptr, 0, false)) {
        LU_DEBUG("Get image req false ");
    } else {
        const uint8_t* body = nullptr;
        int length = 0;
        if (!client->GetResponseBody(&body, &length)) {
            LU_DEBUG("Get image req GetResponseBody false  ");
        } else {
            // Set before the length check, so an empty body also counts as answered, with a null
            // image.
            result.answered = true;
            if (body != nullptr && length > 0) {
                // Decoding fills memory owned by the image, so the result outlives the client
                // destroyed below.
                result.image.loadFromData(body, length);
            }
        }
    }
    HP_Destroy_HttpSyncClient(client);
    return result;
}
