#include "MntHttpCls.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "LauncherRoutes.h"
#include "Logger.h"
#include "OpenExe.h"
#include "Redact.h"

using nlohmann::json;

namespace {

const char kReplyBody[] = "{\"result\":0}";
const int kReplyLength = sizeof(kReplyBody) - 1;

const char kLumigridProgram[] = "./Lumigrid";
const char kLaunchPrefix[] = "monitor://";

// Bodies come from anyone who can reach the port; copying, masking and dumping a
// parsed value recurse once per level, so deeper texts are refused unparsed.
const int kMaxJsonDepth = 64;

// Counts open brackets in one pass without recursion, so the check itself cannot exhaust the
// stack. Brackets inside strings do not count: {"a":["[["]} gives 2. Whether brackets match is
// left to the parser.
int NestingDepth(const std::string& text) {
    int depth = 0;
    int max_depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) max_depth = depth;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return max_depth;
}

// Never throws: a text that is not JSON, or too deeply nested, gives a value
// marked as discarded.
json ParseJson(const std::string& text) {
    // 64 levels are still parsed, 65 are refused here.
    if (NestingDepth(text) > kMaxJsonDepth) return json(json::value_t::discarded);
    return json::parse(text, nullptr, false);
}

// Compact output; the replace handler substitutes invalid UTF-8, where the default handler would
// throw.
std::string DumpJson(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string NotJsonNote(const std::string& text) {
    return "<" + std::to_string(text.size()) + " bytes, not JSON>";
}

// Launch descriptions carry device passwords; the log gets the body compactly with every
// secret masked, those inside the JSON of the "preview" text included.
std::string BodyForLog(const json& parsed, const std::string& raw) {
    if (parsed.is_discarded()) return NotJsonNote(raw);
    json copy = parsed;
    if (copy.is_object()) {
        auto preview = copy.find("preview");
        if (preview != copy.end() && preview->is_string()) {
            // JSON held in the string is redacted with the rest; anything else is not logged.
            const std::string text = preview->get<std::string>();
            if (ParseJson(text).is_discarded()) *preview = NotJsonNote(text);
        }
    }
    return lu::Redact(DumpJson(copy));
}

// Where the walls listen, as a URL host: a wall listening on every interface is reached on
// the loopback of the same family.
std::string WallHost(const std::string& wall_bind) {
    if (wall_bind.empty() || wall_bind == "0.0.0.0") return "127.0.0.1";
    if (wall_bind == "::") return "[::1]";
    // An IPv6 address needs brackets, or its colons would run into the one before the port.
    if (wall_bind.find(':') != std::string::npos) return "[" + wall_bind + "]";
    return wall_bind;
}

std::string CloseUrl(const std::string& wall_bind, int port) {
    return "http://" + WallHost(wall_bind) + ":" + std::to_string(port) + "/api/v1/closeexe";
}

// True once the instance answered, whatever it answered.
bool SendCloseRequest(const std::string& url, const std::string& token) {
    IHttpSyncClient* client = HP_Create_HttpSyncClient(nullptr);
    if (client == nullptr) {
        LU_ERROR("Close request {} not sent: no HTTP client", url);
        return false;
    }
    // Must outlive the OpenUrl call, because the header only points into this string.
    const std::string credentials = "Bearer " + token;
    const THeader authorization{"Authorization", credentials.c_str()};
    bool answered = client->OpenUrl("POST", url.c_str(), token.empty() ? nullptr : &authorization,
                                    token.empty() ? 0 : 1, nullptr, 0, false);
    if (!answered) {
        const char* desc = client->GetLastErrorDesc();
        LU_ERROR("Close request {} got no response, error = {} {}", url, client->GetLastError(),
                 desc != nullptr ? desc : "");
    } else if (client->GetStatusCode() == 401) {
        LU_ERROR("Close request {} refused by the instance: its control_api token is not ours",
                 url);
    }
    HP_Destroy_HttpSyncClient(client);
    // Even a 401 returns true, so ClosePro does not wait for a wall that answered with a refusal.
    return answered;
}

}  // namespace

// Members are initialised in declaration order: access_ takes over the settings first, and gate_
// then reads the token from it, since the parameter has been moved from.
MntHttpCls::MntHttpCls(LuLauncherAccess access)
    : access_(std::move(access)), gate_(access_.token), server_(HP_Create_HttpServer(this)) {}

MntHttpCls::~MntHttpCls() {
    if (server_ != nullptr) {
        Stop();
        HP_Destroy_HttpServer(server_);
    }
}

int MntHttpCls::Start(unsigned short port) {
    const std::string& bind = access_.bind;
    if (server_ == nullptr) {
        LU_ERROR("Http Server Start failed, = {}:{}: no server object", bind, port);
        return -1;
    }
    if (!server_->Start(bind.c_str(), port)) {
        const char* desc = server_->GetLastErrorDesc();
        LU_ERROR("Http Server Start failed, = {}:{}, error = {} {}", bind, port,
                 server_->GetLastError(), desc != nullptr ? desc : "");
        return -1;
    }
    LU_TRACE("Http Server Start,= {}:{}", bind, port);
    return 0;
}

void MntHttpCls::Stop() {
    // The HasStarted test lets Stop be called by the owner and again by the destructor.
    if (server_ != nullptr && server_->HasStarted()) server_->Stop();
}

// A port without an entry gets no request, so an instance the launcher has not recorded is left
// alone. Closing a single port keeps its entry in port_map_; OpenInstance writes it again
// afterwards.
void MntHttpCls::ClosePro(int port, int all) {
    // "查询端口"
    LU_TRACE("\xb2\xe9\xd1\xaf\xb6\xcb\xbf\xda port = {},vec_port_size = {}", port,
             port_map_.size());
    if (port_map_.empty()) return;

    if (all != 0) {
        // "关闭全部进程信息"
        LU_TRACE("\xb9\xd8\xb1\xd5\xc8\xab\xb2\xbf\xbd\xf8\xb3\xcc\xd0\xc5\xcf\xa2");
        // The requests go out one after another with no pause between them, and the record is
        // cleared even for instances that did not answer.
        for (const auto& entry : port_map_) {
            const std::string url = CloseUrl(access_.wall_bind, entry.first);
            // "关闭进程请求地址"
            LU_TRACE("\xb9\xd8\xb1\xd5\xbd\xf8\xb3\xcc\xc7\xeb\xc7\xf3\xb5\xd8\xd6\xb7 = {}", url);
            SendCloseRequest(url, access_.wall_token);
        }
        port_map_.clear();
        return;
    }

    for (const auto& entry : port_map_) {
        const int cur_port = entry.first;
        LU_TRACE("3 port = {}, cur_port = {}", port, cur_port);
        if (port != cur_port) continue;
        const std::string url = CloseUrl(access_.wall_bind, cur_port);
        // "关闭进程请求地址"
        LU_TRACE("\xb9\xd8\xb1\xd5\xbd\xf8\xb3\xcc\xc7\xeb\xc7\xf3\xb5\xd8\xd6\xb7 = {}", url);
        // An answer ends the search without a delay. Otherwise the pause runs with port_mutex_
        // held, so other opens, close-alls and listings wait for it too.
        if (SendCloseRequest(url, access_.wall_token)) break;
        // An instance that cannot answer may still be letting go of its port.
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
}

// Works from the outside in: object, text "preview", JSON inside that text, integer "hp_port".
// Each failed check logs and returns before the lock is taken, so a malformed request neither
// closes a running instance nor changes a table.
void MntHttpCls::OpenInstance(const json& body) {
    if (!body.is_object()) {
        LU_ERROR("openexe ignored: the body is not a JSON object");
        return;
    }
    auto preview_it = body.find("preview");
    if (preview_it == body.end() || !preview_it->is_string()) {
        LU_ERROR("openexe ignored: the body has no string \"preview\"");
        return;
    }
    const std::string& preview = preview_it->get_ref<const std::string&>();
    json launch = ParseJson(preview);
    if (launch.is_discarded()) {
        LU_ERROR("openexe ignored: \"preview\" is not JSON ({} bytes)", preview.size());
        return;
    }
    const json* hp_port = nullptr;
    if (launch.is_object()) {
        auto it = launch.find("hp_port");
        if (it != launch.end()) hp_port = &*it;
    }
    // Only JSON integers pass: a port written as the text "8080" or as 8080.0 is refused.
    if (hp_port == nullptr || !hp_port->is_number_integer()) {
        LU_ERROR("openexe ignored: \"preview\" has no integer \"hp_port\"");
        return;
    }
    // Huge numbers must be refused, not truncated into some valid port.
    std::int64_t value = 0;
    // The parser stores non-negative integers as unsigned, so the other branch is for negative
    // ones. Anything above 65535, such as 70000, becomes 65536 and fails the range check below.
    if (hp_port->is_number_unsigned()) {
        const std::uint64_t unsigned_value = hp_port->get<std::uint64_t>();
        value = unsigned_value > 65535 ? 65536 : static_cast<std::int64_t>(unsigned_value);
    } else {
        value = hp_port->get<std::int64_t>();
    }
    if (value < 1 || value > 65535) {
        LU_ERROR("openexe ignored: \"hp_port\" {} is not a TCP port", DumpJson(*hp_port));
        return;
    }
    const int port = static_cast<int>(value);

    // One lock spans closing, starting and recording, so two requests for the same port run one
    // after the other and the second asks the first one's instance to close. The close must
    // precede the start, because both instances use the same port.
    std::lock_guard<std::mutex> lock(port_mutex_);
    ClosePro(port, 0);
    LuInstanceTable::Instance instance;
    instance.started = std::chrono::system_clock::now();
    if (OpenExe().Start(kLumigridProgram, kLaunchPrefix + preview, &instance.pid,
                        &instance.running) == 0) {
        instances_.Record(port, std::move(instance));
    } else {
        instances_.Forget(port);
    }
    // Set even when the start failed, so later opens and close-alls still send this port a close
    // request, although the instance list no longer shows it.
    port_map_[port] = port;
}

void MntHttpCls::CloseAll() {
    std::lock_guard<std::mutex> lock(port_mutex_);
    ClosePro(0, 1);
    instances_.Clear();
}

// Waits for an open in progress, so the list never shows a port halfway through its replacement.
std::string MntHttpCls::InstancesJson() {
    std::lock_guard<std::mutex> lock(port_mutex_);
    return instances_.Json();
}

int MntHttpCls::OnAccept(IHttpServer* sender, CONNID id) {
    LU_TRACE("New HTTP Accept, Host: {}", PeerAddress(sender, id));
    return HR_OK;
}

int MntHttpCls::OnClose(IHttpServer* sender, CONNID id, int error_code) {
    LU_TRACE("HTTP Close, ConnId: {}, error_code = {}", id, error_code);
    return CHttpRequestCollector::OnClose(sender, id, error_code);
}

void MntHttpCls::OnCollectFailed(IHttpServer* sender, CONNID id, EnCollectStep step) {
    if (step == EnCollectStep::kBegin) {
        LU_ERROR("Cannot attach the request record to connection {} ({})", id,
                 PeerAddress(sender, id));
    } else {
        LU_ERROR("No request record for connection {}", id);
    }
}

int MntHttpCls::OnRequest(IHttpServer* sender, CONNID id, THttpRequest&& request) {
    // Before the body is even parsed: a peer without the token gets nothing done.
    if (!gate_.Admits(request)) {
        LU_WARN("Request refused: no valid bearer token, Host: {}", PeerAddress(sender, id));
        if (!CHttpBearerGate::SendRefusal(sender, id)) {
            const char* desc = sender->GetLastErrorDesc();
            LU_ERROR("Refusal not sent, error = {} {}", sender->GetLastError(),
                     desc != nullptr ? desc : "");
            return HR_ERROR;
        }
        return HR_OK;
    }
    json body = ParseJson(request.body);
    LU_TRACE("body_str = {}", BodyForLog(body, request.body));
    std::string reply(kReplyBody, kReplyLength);
    switch (LuLauncherActionOf(request.method, request.target)) {
        case LuLauncherAction::kOpen:
            OpenInstance(body);
            break;
        case LuLauncherAction::kCloseAll:
            CloseAll();
            break;
        case LuLauncherAction::kInstances:
            reply = InstancesJson();
            break;
        case LuLauncherAction::kNone:
            break;
    }

    if (!sender->SendResponse(id, 200, "OK", nullptr, 0,
                              reinterpret_cast<const uint8_t*>(reply.data()),
                              static_cast<int>(reply.size()))) {
        const char* desc = sender->GetLastErrorDesc();
        LU_ERROR("Reply to {} {} not sent, error = {} {}", request.method,
                 lu::RedactUrl(request.target), sender->GetLastError(),
                 desc != nullptr ? desc : "");
        return HR_ERROR;
    }
    return HR_OK;
}

// The return value speaks of the 500 reply, not of the request: HR_OK once it was sent, HR_ERROR
// when sending failed.
int MntHttpCls::OnBadRequest(IHttpServer* sender, CONNID id, int error_code, const char* error_desc,
                             bool /*collecting*/) {
    const std::string text = error_desc;
    LU_ERROR("Http parse error, code = {}, desc = {}", error_code, text);
    if (!sender->SendResponse(id, 500, "Internal Server Error", nullptr, 0,
                              reinterpret_cast<const uint8_t*>(text.data()),
                              static_cast<int>(text.size()))) {
        const char* desc = sender->GetLastErrorDesc();
        LU_ERROR("Parse error reply not sent, error = {} {}", sender->GetLastError(),
                 desc != nullptr ? desc : "");
        return HR_ERROR;
    }
    return HR_OK;
}
