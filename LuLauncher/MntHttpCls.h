// The launcher's HTTP service: opens display instances on request and closes
// the ones it started through their own control API.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <mutex>
#include <string>

#include "HPSocket.h"
#include "HttpBearerGate.h"
#include "HttpRequestCollector.h"
#include "LauncherAccess.h"
#include "InstanceTable.h"

class MntHttpCls : public CHttpRequestCollector {
public:
    explicit MntHttpCls(LuLauncherAccess access = LuLauncherAccess());
    ~MntHttpCls() override;

    MntHttpCls(const MntHttpCls&) = delete;
    MntHttpCls& operator=(const MntHttpCls&) = delete;

    // Listens on the access settings' address and |port|; an address that cannot be bound
    // fails as a port in use does.
    // 0 when listening, -1 when not.
    int Start(unsigned short port);
    void Stop();

    // Asks the recorded instance on |port| to close, or every recorded one when
    // |all| is non-zero (and then forgets them all). Caller holds port_mutex_.
    void ClosePro(int port, int all);

    int OnAccept(IHttpServer* sender, CONNID id) override;
    int OnClose(IHttpServer* sender, CONNID id, int error_code) override;

protected:
    // Opens or closes instances as the route asks and answers {"result":0} whatever it was;
    // GET /api/v1/instances is answered with the instances started.
    int OnRequest(IHttpServer* sender, CONNID id, THttpRequest&& request) override;
    // 500 with the parser's text as the body.
    int OnBadRequest(IHttpServer* sender, CONNID id, int error_code, const char* error_desc,
                     bool collecting) override;
    void OnCollectFailed(IHttpServer* sender, CONNID id, EnCollectStep step) override;

private:
    void OpenInstance(const nlohmann::json& body);
    void CloseAll();
    std::string InstancesJson();

    // Set by the constructor and only read afterwards, by every thread.
    const LuLauncherAccess access_;
    const CHttpBearerGate gate_;
    // Set by the constructor, destroyed by the destructor; used by every thread in between.
    IHttpServer* server_ = nullptr;
    // Held for a whole open or close-all, so that concurrent requests see and
    // change the record of instances one action at a time; the workers read and
    // write port_map_ only under it.
    std::mutex port_mutex_;
    std::map<int, int> port_map_;
    // The processes behind port_map_, for the instances route; under port_mutex_ too.
    LuInstanceTable instances_;
};
