/*
 * Runs the wall's top-level window: it holds header, canvas and toolbar, applies size, skin and
 * background from the configuration, and turns button presses and HTTP requests into calls on the
 * canvas. The constructor builds the parts and binds the routes; Init must follow, since it queues
 * the first preview and opens the control port. A request passes from OnHttpReceived through the
 * route table to a handler, which checks the number of path segments, acts and fills the reply.
 * UnInit stops the server and clears the canvas pointer, which is why later calls test it.
 */
#include "lumigrid.h"

#include <QApplication>
#include <QBitmap>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QRegularExpression>
#include <QResource>
#include <QScreen>
#include <QUrl>
#include <QWindow>

#include <chrono>
#include <vector>

#include "jsontext.h"
#include "lucanvas.h"
#include "luctrl.h"
#include "luheader.h"
#include "stdafx.h"
#include "ui_lumigrid.h"

// Last: Xlib's macros would collide with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// The window switches between these three types, all frameless. Qt::Window normally gets a taskbar
// entry, Qt::Tool does not, and Qt::ToolTip bypasses the window manager and stays above the
// others.
const Qt::WindowFlags kTaskbarWindow = Qt::FramelessWindowHint | Qt::Window;
const Qt::WindowFlags kToolWindow = Qt::FramelessWindowHint | Qt::Tool;
const Qt::WindowFlags kTopmostWindow = Qt::FramelessWindowHint | Qt::ToolTip;

// How long a control port still held by the wall this one replaces is tried again.
constexpr std::chrono::milliseconds kControlPortPatience(3000);

const char kNotFoundPage[] =
    "<html><head><title>404 Not Found</title></head><body><center><h1>404 Not "
    "Found</h1></center></body></html>";

// Empty parts are skipped, so the leading slash does not count: "/api/v1/play" gives three
// segments, and the first argument of a route such as "/api/v1/title/1" sits at index 3.
QStringList Segments(const HttpRequest* req) {
    return req->url.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// What a peer (a control request or the launch description) may ask of the window. X11
// positions and sizes are 16-bit. The area bound keeps the window's backing store (4 bytes a
// pixel) under 256 MiB, well above a wall of monitors (five 4K screens in a row are 41 M
// pixels); without it one request could make the wall allocate gigabytes and die.
constexpr int kMaxWindowCoord = 32767;
constexpr qint64 kMaxWindowArea = qint64(1) << 26;
// Margins around the canvas grow the window's minimum size by their sum.
constexpr int kMaxMarginPx = 1024;

// Each value is first brought into its own range, with negative sizes becoming 0, and then the
// area is checked. The width is kept and the height gives way, so the caller gets a usable
// rectangle instead of a refusal.
QRect BoundedWindowRect(int x, int y, int width, int height) {
    const int bx = qBound(-kMaxWindowCoord, x, kMaxWindowCoord);
    const int by = qBound(-kMaxWindowCoord, y, kMaxWindowCoord);
    const int bw = qBound(0, width, kMaxWindowCoord);
    int bh = qBound(0, height, kMaxWindowCoord);
    if (static_cast<qint64>(bw) * bh > kMaxWindowArea) {
        // The division cannot meet a zero width, because the area exceeds the bound here. A
        // request for 32767 by 32767 comes out as 32767 by 2048, as 67108864 / 32767 rounds down
        // to 2048.
        bh = static_cast<int>(kMaxWindowArea / bw);
    }
    // Logged when something was changed, so a window that ends up smaller than requested can be
    // explained from the log.
    if (bx != x || by != y || bw != width || bh != height) {
        LU_WARN("window rectangle {},{} {}x{} bounded to {},{} {}x{}", x, y, width, height, bx, by,
                bw, bh);
    }
    return QRect(bx, by, bw, bh);
}

// Negative margins are let through down to the same limit: 2000 becomes 1024 and -2000 becomes
// -1024.
int BoundedMargin(int margin) {
    const int bounded = qBound(-kMaxMarginPx, margin, kMaxMarginPx);
    if (bounded != margin) {
        LU_WARN("window margin {} bounded to {}", margin, bounded);
    }
    return bounded;
}

int MarginPart(const QString& part) {
    // toInt() gives 0 for text that is not a number, so such a segment means no margin on that
    // side.
    return BoundedMargin(part.toInt());
}

// Handlers use this as well as the dispatcher: a path can match its route pattern and still have
// the wrong number of segments.
void AnswerNotFound(HttpResponse* rep) {
    rep->code = 404;
    rep->status = QStringLiteral("404");
    rep->body = QByteArray(kNotFoundPage);
}

// Success only when "result" is 1; anything else is a failure with status 400.
void AnswerStatus(HttpResponse* rep, const QJsonObject& reply) {
    // A missing or non-numeric "result" reads as 0 and so counts as a failure. On success code and
    // status are left as the response came in.
    if (reply.value("result").toInt() != 1) {
        rep->code = 400;
        rep->status = QStringLiteral("400");
    }
    rep->body = QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

// Control requests may carry credentials in their query; they stay out of the log.
std::string MaskedUrl(const QString& url) {
    // Group 1 keeps the key and its separator, and the value up to the next "&" or "#" is
    // replaced: "?user=a&pwd=b&x=1" is logged as "?user=a&pwd=***&x=1". Being static, the
    // expression is compiled once.
    static const QRegularExpression secret(
        QStringLiteral("((?:^|[?&])(?:pwd|passwd|password|pass|secret|token)=)[^&#]*"),
        QRegularExpression::CaseInsensitiveOption);
    QString text = url;
    text.replace(secret, QStringLiteral("\\1***"));
    return LuStr(text);
}

// An image URL may name a user and password.
std::string MaskedImageUrl(const QString& url) {
    return LuStr(QUrl(url).toString(QUrl::RemovePassword));
}

// Gives the existing, unmapped X window the type of |flags|, the way Qt types a new one:
// override-redirect and above the others for the topmost set, a utility or a normal window
// otherwise.
bool RetypeX11Window(unsigned long id, Qt::WindowFlags flags) {
    // A connection of its own, closed again below. Without one the caller learns it from the false
    // and falls back to Qt's own way of changing flags.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    // The type is compared as a whole, not bit by bit, because Qt's window types share bits:
    // Qt::Tool is 0x0b and Qt::ToolTip is 0x0d, and both contain the bits of Qt::Popup.
    const Qt::WindowFlags type = flags & Qt::WindowType_Mask;
    const bool topmost = type == Qt::ToolTip;

    XSetWindowAttributes attributes{};
    attributes.override_redirect = topmost ? True : False;
    // The server looks at override-redirect when a window is mapped, so the change has no effect
    // on a window that is already showing. The mask limits the call to this one attribute.
    XChangeWindowAttributes(display, id, CWOverrideRedirect, &attributes);

    // The list is in order of preference: a window manager takes the first type it knows, so the
    // specific type goes first and the normal type closes the list as the fallback.
    std::vector<Atom> types;
    if (topmost) {
        types.push_back(XInternAtom(display, "_NET_WM_WINDOW_TYPE_TOOLTIP", False));
    } else if (type == Qt::Tool) {
        types.push_back(XInternAtom(display, "_NET_WM_WINDOW_TYPE_UTILITY", False));
    }
    // Frameless, as all our sets are.
    types.push_back(XInternAtom(display, "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", False));
    types.push_back(XInternAtom(display, "_NET_WM_WINDOW_TYPE_NORMAL", False));
    // Xlib expects format 32 data as an array of longs, which is what Atom is, so the vector can
    // be passed as it stands. PropModeReplace drops the type list from before.
    XChangeProperty(display, id, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(types.data()),
                    static_cast<int>(types.size()));

    // Writing this property directly is the way for an unmapped window; once it is mapped, the
    // state has to be requested from the window manager by a client message.
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    if (topmost) {
        Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
        XChangeProperty(display, id, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&above), 1);
    } else {
        // Removes the "above" left by an earlier topmost period, which would otherwise still hold
        // when the window is mapped again.
        XDeleteProperty(display, id, state);
    }
    // Requests on two X connections have no order between them. Waiting here makes sure the server
    // has applied the changes before the caller maps the window over Qt's connection.
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

QString Now() {
    return QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss:zzz");
}

}  // namespace

Lumigrid::Lumigrid(QWidget* parent) : QMainWindow(parent), ui(new Ui::LumigridClass) {
    ui->setupUi(this);
    setWindowFlags(kToolWindow);
    setContextMenuPolicy(Qt::NoContextMenu);

    // main() must have set the "config" property before the window is built. Without it the object
    // is empty, and the values below read as false and 0: no dragging, no header, no toolbar.
    const QJsonObject config = qApp->property("config").toJsonObject();
    move_ = config.value("move").toBool();
    const int header = config.value("header").toInt();
    const int tool = config.value("tool").toInt();
    const int topmost = config.value("topmost").toInt();
    const int taskbar = config.value("taskbar").toInt();

    if (taskbar != 0) {
        setWindowFlags(kTaskbarWindow);
        LU_TRACE("有任务栏启动");
    } else {
        // taskbar_ remembers which type OnSetHwndTop goes back to when topmost is switched off.
        taskbar_ = 0;
        setWindowFlags(kToolWindow);
        LU_TRACE("无任务栏启动");
    }
    if (topmost != 0) {
        // Leaving the topmost mode later returns to a window with a taskbar entry, so that
        // is the type the native window is created with; the topmost type goes on top.
        taskbar_ = 1;
        setWindowFlags(kTaskbarWindow);
        // Comes after setWindowFlags because the native window is created inside this call with
        // the flags the widget has at that moment; it is not shown yet, as retyping requires.
        ApplyWindowFlags(kTopmostWindow);
        LU_TRACE("启动置顶+无任务栏");
    }

    LU_TRACE("标题栏是否可视： {}", header);
    LU_TRACE("工具栏是否可视： {}", tool);
    header_show_ = header;
    tool_show_ = tool;
    // The size from the form is the first "normal" size, which stands unless Init finds a
    // rectangle in the configuration.
    normal_width_ = width();
    normal_height_ = height();

    lu_canvas_ = new LuCanvas(this);
    ui->vl_canvas->addWidget(lu_canvas_);
    lu_header_ = new LuHeader(this);
    ui->vl_header->addWidget(lu_header_);
    lu_header_->UpdateShow(QJsonObject{{"name", config.value("name").toString()}});
    connect(lu_header_, &LuHeader::HeaderReqSignal, this, &Lumigrid::OnBtnReqAction);
    ui->f_header->setVisible(header_show_ != 0);

    lu_ctrl_ = new LuCtrl(this);
    ui->vl_ctrl->addWidget(lu_ctrl_);
    lu_ctrl_->Init();
    connect(lu_ctrl_, &LuCtrl::LuCtrlReqSignal, this, &Lumigrid::OnBtnReqAction);
    ui->f_ctrl->setVisible(tool_show_ != 0);

    // The route table is filled before Init opens the port, so the first request already finds its
    // handler.
    BindHttpMessageHandle();

    http_server_.Serve(this,
                       [this](HttpRequest* req, HttpResponse* rep) { OnHttpReceived(req, rep); });
    // Queued so that the close request's own reply is written before the server stops.
    connect(this, &Lumigrid::StopHttpServerAndQuitSignal, this, &Lumigrid::BtnQuitAction,
            Qt::QueuedConnection);
    // Queued, so that playing starts from the event loop and not inside Init, which emits the
    // signal before it has opened the control port.
    connect(this, &Lumigrid::InitPreViewSignal, this, &Lumigrid::OnInitPreView,
            Qt::QueuedConnection);
}

Lumigrid::~Lumigrid() {
    // Closed some other way than our quit path (the window manager, the end of the event
    // loop): requests must not reach a half-destroyed window, and the plug-ins must stop
    // drawing before the video windows go away.
    UnInit();
    // A non-empty name means SetSkinStyle has run and filled app_dir_ and app_name_ as well, so
    // this is the same path it registered.
    if (!skin_name_.isEmpty()) {
        QResource::unregisterResource(
            QStringLiteral("%1/resources/skins/%2/%3.rcc").arg(app_dir_, app_name_, skin_name_));
    }
}

// |config| goes both ways: an empty object is filled from the application's property, and the
// caller sees the result. The return value tells about the control port alone; a skin or picture
// that fails to load does not make Init fail.
bool Lumigrid::Init(QJsonObject& config) {
    const QJsonArray layouts = qApp->property("layout").toJsonArray();
    if (lu_canvas_ != nullptr) {
        // The third layout shapes the first grid. With fewer than three the canvas gets an empty
        // object.
        QJsonObject entry = layouts.size() > 2 ? layouts.at(2).toObject() : QJsonObject();
        lu_canvas_->InitCanvas(entry);
    }

    if (config.isEmpty()) {
        config = qApp->property("config").toJsonObject();
    }

    const QJsonObject pos = config.value("pos").toObject();
    const QJsonValue rect_value = pos.value("rect");
    // The rectangle counts if "enable" is a JSON true and there are exactly four values; otherwise
    // the window keeps its geometry.
    if (pos.contains("enable") && pos.value("enable").toBool() && rect_value.isArray() &&
        rect_value.toArray().size() == 4) {
        const QJsonArray rect = rect_value.toArray();
        normal_rect_ = BoundedWindowRect(rect.at(0).toInt(), rect.at(1).toInt(), rect.at(2).toInt(),
                                         rect.at(3).toInt());
        // BtnMaxAction and dragging restore the window to this size, so it follows the configured
        // rectangle.
        normal_width_ = normal_rect_.width();
        normal_height_ = normal_rect_.height();
        setGeometry(normal_rect_);
    }

    const QJsonObject style = config.value("style").toObject();
    QString skin = QStringLiteral("default_skin");
    if (style.contains("skin")) {
        skin = style.value("skin").toString();
    }
    if (style.contains("resources")) {
        is_local_resources = style.value("local_res").toBool();
    }
    if (style.contains("image")) {
        const QString url = style.value("image").toString();
        LU_DEBUG("get img： {}", MaskedImageUrl(url));
        // The request is synchronous: Init continues once it has succeeded or failed.
        GetPic(url);
    } else {
        LU_DEBUG("No image url ");
    }
    const QJsonValue border = style.value("border");
    if (border.isArray()) {
        const QJsonArray b = border.toArray();
        // Four values are left, top, right and bottom, and a single one serves every side. Other
        // lengths leave the margins as they are.
        if (b.size() == 4) {
            ui->vl_lu_container->setContentsMargins(
                BoundedMargin(b.at(0).toInt()), BoundedMargin(b.at(1).toInt()),
                BoundedMargin(b.at(2).toInt()), BoundedMargin(b.at(3).toInt()));
        } else if (b.size() == 1) {
            const int m = BoundedMargin(b.at(0).toInt());
            ui->vl_lu_container->setContentsMargins(m, m, m, m);
        }
    }
    LU_TRACE("Lumigrid::Init: {}", LuStr(skin));
    if (is_local_resources) {
        SetSkinStyle(skin);
    } else {
        SetSkinStyleEx(skin);
    }

    const QJsonObject param = config.value("param").toObject();
    LU_DEBUG("Lumigrid::Init emit InitPreViewSignal begin: ： {}", LuStr(Now()));
    // Through the queued connection this returns at once, and OnInitPreView gets a copy of |param|
    // later.
    emit InitPreViewSignal(param);
    LU_DEBUG("Lumigrid::Init emit InitPreViewSignal end: ： {}", LuStr(Now()));

    // LuLauncher starts a new wall on this port as soon as the old one has answered its
    // close request; the old one closes its listener only when its event loop comes round.
    return http_server_.StartWhenFree(static_cast<quint16>(config.value("port").toInt()),
                                      kControlPortPatience);
}

void Lumigrid::OnInitPreView(QJsonObject param) {
    // Six keys together make the device form. It is tested first, so a parameter object that also
    // has "plateform" is still treated as a device form and does not start playing.
    const bool device_form = param.contains("dev_type") && param.contains("ip") &&
                             param.contains("port") && param.contains("user") &&
                             param.contains("pwd") && param.contains("channels");
    if (device_form) {
        // The device form only shapes the grid; playing waits for /api/v1/play.
        if (lu_canvas_ != nullptr) {
            lu_canvas_->UpdateItemShow(param);
        }
    } else if (param.contains("plateform")) {
        if (lu_canvas_ != nullptr) {
            // The grid is set up before playing starts, so that StartPlay finds its windows. The
            // true lets it adapt the number of windows; requests over the control API pass false.
            lu_canvas_->UpdateItemShow(param);
            LU_DEBUG("lu_canvas_->StartPlay...");
            lu_canvas_->StartPlay(param, true);
        }
    } else {
        LU_WARN("Lumigrid::OnInitPreView: not match param...");
    }
}

bool Lumigrid::SetSkinStyle(const QString& skin) {
    if (app_dir_.isEmpty()) {
        app_dir_ = QCoreApplication::applicationDirPath();
    }
    if (app_name_.isEmpty()) {
        app_name_ = QCoreApplication::applicationName();
    }
    LU_DEBUG("Lumigrid::SetSkinStyle: {}", LuStr(app_name_));

    // All four places are filled by one arg() call. Chained calls would scan the text already
    // inserted, and a "%1" inside a directory name would then be replaced too.
    const QString pattern = QStringLiteral("%1/resources/skins/%2/%3.%4");
    if (!skin_name_.isEmpty()) {
        // A registered resource file stays mounted until it is unregistered, so the old skin is
        // released before the new one is added.
        QResource::unregisterResource(pattern.arg(app_dir_, app_name_, skin_name_, "rcc"));
    }
    // Stored before loading, so after a failure below the name is already the new one. The palette
    // and style sheet of the previous skin remain applied in that case.
    skin_name_ = skin;

    const QString rcc_path = pattern.arg(app_dir_, app_name_, skin, "rcc");
    if (!QResource::registerResource(rcc_path)) {
        LU_WARN("Lumigrid::SetSkinStyle registerResource false: {}", LuStr(rcc_path));
        return false;
    }
    const QString qss_path = pattern.arg(app_dir_, app_name_, skin, "qss");
    QFile qss_file(qss_path);
    if (!qss_file.open(QIODevice::ReadOnly)) {
        LU_WARN("Lumigrid::SetSkinStyle qss_file.open false: {}", LuStr(qss_path));
        return false;
    }
    const QByteArray data = qss_file.readAll();
    qss_file.close();

    // The skin names its palette colour at a fixed place in its first comment.
    QByteArray colour_name = data.mid(20, 7);
    const int colour_end = colour_name.indexOf('\0');
    // A shorter name may end in a NUL: "red" followed by a NUL and other bytes is cut to "red",
    // which QColor knows.
    if (colour_end >= 0) {
        colour_name.truncate(colour_end);
    }
    const QColor colour(QString::fromLatin1(colour_name));
    if (colour.isValid()) {
        QApplication::setPalette(QPalette(colour));
    } else {
        LU_WARN("Lumigrid::SetSkinStyle no palette colour at offset 20: {}", LuStr(qss_path));
    }

    const int text_end = data.indexOf('\0');
    // The style sheet ends at the first NUL, so what follows it never reaches Qt's parser; without
    // one the whole file is used.
    qApp->setStyleSheet(QString::fromUtf8(text_end >= 0 ? data.left(text_end) : data));

    if (lu_ctrl_ != nullptr) {
        // Done last, so the toolbar hears of a skin once its resources and style sheet are in
        // place.
        lu_ctrl_->UpdateSkinName(skin);
    }
    return true;
}

bool Lumigrid::SetSkinStyleEx(const QString& skin) {
    Q_UNUSED(skin);
    return true;
}

void Lumigrid::GetPic(QString url) {
    if (url.isEmpty()) {
        LU_DEBUG("Get image url is empty");
        return;
    }
    // Sends a plain blocking GET with no listener. From here each path leads to the destroy call
    // at the end, so a new early return would have to release the client itself.
    IHttpSyncClient* client = HP_Create_HttpSyncClient(nullptr);
    if (client == nullptr) {
        LU_ERROR("Get image: no http client, url= {}", MaskedImageUrl(url));
        return;
    }
    const QByteArray target = url.toUtf8();
    if (!client->OpenUrl("GET", target.constData(), nullptr, 0, nullptr, 0, false)) {
        LU_DEBUG("Get image req false ");
    } else {
        const uint8_t* body = nullptr;
        int length = 0;
        if (!client->GetResponseBody(&body, &length)) {
            LU_DEBUG("Get image req GetResponseBody false  ");
        } else {
            QPixmap image;
            // Decoded while the client still exists, because the body arrives as a pointer and not
            // as a copy. If decoding fails, the background from before is kept.
            if (body != nullptr && length > 0 && image.loadFromData(body, length)) {
                background_ = image;
            }
            update();
        }
    }
    HP_Destroy_HttpSyncClient(client);
}

// Runs twice on the normal way out, from BtnQuitAction and again from the destructor; the cleared
// pointer keeps the second run away from the canvas. The widget itself is a child of the window
// and is deleted by Qt.
void Lumigrid::UnInit() {
    http_server_.Stop();
    if (lu_canvas_ != nullptr) {
        lu_canvas_->UnInit();
        lu_canvas_ = nullptr;
    }
}

// Shared by header and toolbar, whose signals both end here. |req| matters for a layout change
// alone, and unknown types are ignored.
void Lumigrid::OnBtnReqAction(int req_type, QVariant req) {
    LU_DEBUG("On Lumigrid::ReqAction req Action : {}", req_type);
    switch (req_type) {
        case BTN_MIN:
            BtnMinAction();
            break;
        case BTN_MAX:
            BtnMaxAction();
            break;
        case BTN_QUIT:
            BtnQuitAction();
            break;
        case BTN_LEFT:
            LU_DEBUG("Lumigrid::OnBtnReqAction BTN_LEFT");
            break;
        case BTN_CAP:
            BtnItemCapAction();
            break;
        case BTN_LAYOUT: {
            // The layout may arrive as a JSON object or as a variant map. Either way it is copied
            // into a local object, since SwitchLayout takes a reference it may change.
            QJsonObject entry = req.userType() == QMetaType::QJsonObject
                                    ? req.toJsonObject()
                                    : QJsonObject::fromVariantMap(req.toMap());
            LayoutChangeAction(entry);
            break;
        }
        case BTN_CLOSE_ALL:
            if (lu_canvas_ != nullptr) {
                const bool stopped = lu_canvas_->MonitorStopPreView(-1);
                LU_DEBUG("Lumigrid::OnBtnReqAction BTN_CLOSE_ALL: {}", stopped);
            }
            break;
        case BTN_FULL:
            BtnFullAction();
            break;
        case BTN_TOOL_ITEM_CLOSE:
            BtnItemCloseAction();
            break;
        case BTN_TOOL_ITEM_FULL:
            BtnItemMaxAction();
            break;
        default:
            break;
    }
}

// Reached straight from a button, or queued after a close request. close() alone might not end the
// program: Qt does not count tool and tooltip windows when it quits on the last closed window, so
// quit() is called as well.
void Lumigrid::BtnQuitAction() {
    UnInit();
    close();
    QCoreApplication::quit();
    LU_DEBUG("Quit Lumigrid!");
}

void Lumigrid::BtnMinAction() {
    if (isMinimized()) {
        showNormal();
    } else {
        showMinimized();
    }
}

void Lumigrid::BtnMaxAction() {
    // Refused in full screen, because the size of the screen would otherwise be recorded as the
    // normal size below.
    if (full_screen_) {
        LU_DEBUG("now is full screen ...");
        return;
    }
    // Maximising is done by geometry, not by Qt's window state, so normal_ is the record of which
    // of the two sizes is in use.
    if (normal_) {
        normal_rect_ = QRect(mapToGlobal(QPoint(0, 0)), size());
        normal_width_ = width();
        normal_height_ = height();
        QScreen* screen = QGuiApplication::primaryScreen();
        if (screen != nullptr) {
            // The available area leaves out panels and docks, unlike full screen.
            setGeometry(screen->availableGeometry());
        }
        normal_ = false;
    } else {
        // The window comes back centred in its present extent and not where it was before: from
        // 1920x1040 to a normal size of 800x600, x is 960 - 400 = 560 and y is 520 - 300 = 220.
        const int x = width() / 2 - normal_width_ / 2;
        const int y = height() / 2 - normal_height_ / 2;
        normal_rect_ = QRect(x, y, normal_width_, normal_height_);
        setGeometry(normal_rect_);
        normal_ = true;
    }
    if (lu_canvas_ != nullptr) {
        lu_canvas_->SelectedItemResizeShow(true);
    }
}

void Lumigrid::BtnFullAction() {
    // normal_ is not touched in either direction, so leaving full screen returns to the maximised
    // or the normal size, whichever was in use.
    if (full_screen_) {
        showNormal();
        if (header_show_ != 0) {
            ui->f_header->show();
        }
        full_screen_ = false;
    } else {
        if (header_show_ != 0) {
            // Hides the widget but leaves header_show_ alone, as that value decides whether the
            // header comes back afterwards.
            ui->f_header->hide();
        }
        showFullScreen();
        full_screen_ = true;
    }
    if (lu_canvas_ != nullptr) {
        lu_canvas_->SelectedItemResizeShow(true);
    }
}

void Lumigrid::BtnItemCapAction() {
    if (lu_canvas_ != nullptr) {
        lu_canvas_->CaptureForBase64(-1);
    }
}

void Lumigrid::BtnItemCloseAction() {
    if (lu_canvas_ != nullptr) {
        lu_canvas_->StopPlay(nullptr);
    }
}

void Lumigrid::BtnItemMaxAction() {
    if (lu_canvas_ != nullptr) {
        lu_canvas_->SelectedItemResizeShow(true);
    }
}

void Lumigrid::LayoutChangeAction(QJsonObject& entry) {
    if (lu_canvas_ != nullptr) {
        lu_canvas_->SwitchLayout(entry);
    }
}

// The window must be unmapped when this is called: OnSetHwndTop hides it first, and the
// constructor calls it before the first show.
void Lumigrid::ApplyWindowFlags(Qt::WindowFlags flags) {
    // Qt re-creates the X window whenever the stays-on-top state of its type changes (the
    // topmost set has it), and the video windows the plug-ins draw into die with it. So on
    // X11 the native window keeps the type it was created with and is retyped in place,
    // while unmapped; the widget carries the new flags for Qt's own bookkeeping.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (!testAttribute(Qt::WA_WState_Created)) {
            // Retyping needs a window id, so the native window is created now, with the flags the
            // widget already has.
            create();
        }
        QWindow* window = windowHandle();
        if (window != nullptr && RetypeX11Window(window->winId(), flags)) {
            // Stores the flags without touching the native window; setWindowFlags could re-create
            // it here.
            overrideWindowFlags(flags);
            return;
        }
    }
    // For other platforms, and for X11 when no second connection could be opened. This also hides
    // the widget, so the caller has to show it again.
    setWindowFlags(flags);
}

bool Lumigrid::InHeaderBand(const QPoint& p) const {
    // |p| is relative to the window's top left corner. Height alone decides: a header 40 pixels
    // high covers y up to 39 across the whole width, and a hidden header still counts, so callers
    // test visibility themselves.
    return p.y() <= ui->f_header->height() - 1;
}

bool Lumigrid::InCtrlFrame(const QPoint& p) const {
    // The frame may be nested in other widgets, so its corner is mapped to window coordinates
    // before the comparison.
    const QRect frame(ui->f_ctrl->mapTo(this, QPoint(0, 0)), ui->f_ctrl->size());
    return frame.contains(p);
}

bool Lumigrid::eventFilter(QObject* watched, QEvent* event) {
    return QMainWindow::eventFilter(watched, event);
}

void Lumigrid::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && move_) {
        const QPoint p = event->globalPos() - pos();
        // Inside the header band the header alone decides: if it is hidden, no drag starts there,
        // even where the toolbar lies under the pointer.
        const bool start = InHeaderBand(p) ? ui->f_header->isVisible() : InCtrlFrame(p);
        if (start) {
            left_pressed_ = true;
            // The grab point inside the window, which mouseMoveEvent subtracts from the pointer: a
            // window at 100,100 grabbed at 130,110 stores 30,10, and a pointer at 230,160 then
            // puts it at 200,150.
            drag_offset_ = p;
        }
    }
    event->ignore();
}

void Lumigrid::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && move_) {
        const QPoint p = event->globalPos() - pos();
        if (InHeaderBand(p) || InCtrlFrame(p)) {
            left_pressed_ = false;
        }
    }
    event->ignore();
}

void Lumigrid::mouseDoubleClickEvent(QMouseEvent* event) {
    // Depends on the header being enabled and not on move_, so a window that may not be dragged
    // can still be maximised this way.
    if (event->button() == Qt::LeftButton && header_show_ != 0) {
        const QPoint p = event->globalPos() - pos();
        if (InHeaderBand(p)) {
            BtnMaxAction();
        }
    }
    event->ignore();
}

void Lumigrid::mouseMoveEvent(QMouseEvent* event) {
    if ((event->buttons() & Qt::LeftButton) && move_ && left_pressed_) {
        const QPoint global = event->globalPos();
        if (normal_) {
            move(global - drag_offset_);
        } else {
            // Restore while dragging, keeping the pointer at the same relative place.
            const float gx = static_cast<float>(global.x());
            // With the pointer at 960, a normal width of 800 and a present width of 1920, the
            // share is 960 * 800 / 1920 = 400, so x becomes 560 and the pointer stays at the
            // middle of the smaller window.
            const int x = global.x() - static_cast<int>(gx * static_cast<float>(normal_width_) /
                                                        static_cast<float>(width()));
            normal_rect_ = QRect(x, 0, normal_width_, normal_height_);
            setGeometry(normal_rect_);
            normal_ = true;
            // The old offset belonged to the large window. Taken anew from the restored corner, it
            // lets the next move event go on as an ordinary drag without a jump.
            drag_offset_ = global - normal_rect_.topLeft();
        }
    }
    event->ignore();
}

void Lumigrid::keyPressEvent(QKeyEvent* event) {
    // Escape is taken in full screen alone; otherwise it goes on to Qt like other keys.
    if (event->key() == Qt::Key_Escape && full_screen_) {
        BtnFullAction();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void Lumigrid::paintEvent(QPaintEvent* event) {
    if (!background_.isNull()) {
        // Smooth scaling is costly, so the scaled picture and its mask are kept and made again
        // when the window size differs from the one they were made for.
        if (scaled_for_ != size() || scaled_background_.isNull()) {
            scaled_background_ =
                background_.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            scaled_mask_ = scaled_background_.mask();
            scaled_for_ = size();
        }
        QPainter painter(this);
        painter.drawPixmap(0, 0, scaled_background_);
        painter.end();
        // Transparent parts of the picture cut the window's shape.
        setMask(scaled_mask_);
    }
    QMainWindow::paintEvent(event);
}

void Lumigrid::resizeEvent(QResizeEvent* event) {
    // Nothing to do for the background: paintEvent notices a new size by itself.
    Q_UNUSED(event);
}

void Lumigrid::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
}

void Lumigrid::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Control API

void Lumigrid::BindHttpMessageHandle() {
    using Handler = void (Lumigrid::*)(const HttpRequest*, HttpResponse*);
    // A pattern must match the complete path, so "/api/v1/capture" does not take
    // "/api/v1/capture/3". No two patterns match the same path, and their order does not matter.
    // "{0,2}" also admits an empty last part, as in "/api/v1/winnum/"; the handler then counts
    // three segments and answers 404.
    const std::pair<const char*, Handler> routes[] = {
        {"/api/v1/play", &Lumigrid::OnStartPreview},
        {"/api/v1/replace", &Lumigrid::OnReplacePreview},
        {"/api/v1/close", &Lumigrid::OnStopPreview},
        {"/api/v1/csize/\\S*", &Lumigrid::OnCSize},
        {"/api/v1/title/[0-1]", &Lumigrid::OnSetTitle},
        {"/api/v1/toolbar/[0-1]", &Lumigrid::OnSetToolBar},
        {"/api/v1/show/[0-2]", &Lumigrid::OnSetShowDlg},
        {"/api/v1/winnum/[1-9]{0,2}", &Lumigrid::OnSetWinNum},
        {"/api/v1/closeexe", &Lumigrid::OnCloseProcess},
        {"/api/v1/topmost/[0-1]", &Lumigrid::OnSetHwndTop},
        {"/api/v1/capture/[0-9]{0,2}", &Lumigrid::OnCaptureForBase64},
        {"/api/v1/capture", &Lumigrid::OnCaptureForBase64T},
        {"/api/v1/start/ptzcontrol/up/[1-9]{0,2}", &Lumigrid::OnPtzControl},
        {"/api/v1/start/ptzcontrol/down/[1-9]{0,2}", &Lumigrid::OnPtzControl},
        {"/api/v1/start/ptzcontrol/left/[1-9]{0,2}", &Lumigrid::OnPtzControl},
        {"/api/v1/start/ptzcontrol/right/[1-9]{0,2}", &Lumigrid::OnPtzControl},
        {"/api/v1/start/ptzcontrol/zoonin/[1-9]{0,2}", &Lumigrid::OnPtzControl},
        {"/api/v1/start/ptzcontrol/zoonout/[1-9]{0,2}", &Lumigrid::OnPtzControl},
        {"/api/v1/start/ptzcontrol/up", &Lumigrid::OnPtzControl},
        {"/api/v1/start/ptzcontrol/down", &Lumigrid::OnPtzControl},
        {"/api/v1/start/ptzcontrol/left", &Lumigrid::OnPtzControl},
        {"/api/v1/start/ptzcontrol/right", &Lumigrid::OnPtzControl},
        {"/api/v1/start/ptzcontrol/zoonin", &Lumigrid::OnPtzControl},
        {"/api/v1/start/ptzcontrol/zoonout", &Lumigrid::OnPtzControl},
        {"/api/v1/stop/ptzcontrol", &Lumigrid::OnPtzControl},
        {"/api/v1/login/status", &Lumigrid::OnGetStatus},
        {"/api/v1/margins/\\S*", &Lumigrid::OnMargins},
        {"/api/v1/test", &Lumigrid::OnHttpTest},
    };
    for (const auto& route : routes) {
        // Copied by value into the lambda, since the table is local and gone when this method
        // returns.
        const Handler handler = route.second;
        http_handles_.insert(
            QRegExp(QString::fromLatin1(route.first), Qt::CaseSensitive, QRegExp::RegExp),
            [this, handler](const HttpRequest* req, HttpResponse* rep) {
                (this->*handler)(req, rep);
            });
    }
}

void Lumigrid::OnHttpReceived(HttpRequest* req, HttpResponse* rep) {
    // These masked copies are for the log; matching and the handlers use the original request.
    const std::string url = MaskedUrl(req->url);
    const std::string path = MaskedUrl(req->path);
    for (auto it = http_handles_.cbegin(); it != http_handles_.cend(); ++it) {
        LU_DEBUG("http server OnHttpReceived: url= {}, path= {}", url, path);
        if (it.key().exactMatch(req->path)) {
            it.value()(req, rep);
            return;
        }
    }
    LU_WARN("scene show on http received, not found handle function, url= {}", url);
    AnswerNotFound(rep);
}

// Common part of play and replace, which differ in the canvas method they call. The request is
// handled completely here, so the reply already tells whether the canvas accepted it.
void Lumigrid::StartPlayFromBody(const HttpRequest* req, HttpResponse* rep, bool replace) {
    if (Segments(req).size() != 3) {
        AnswerNotFound(rep);
        return;
    }
    QJsonObject reply{{"result", 0}};
    QJsonObject request = LuJsonFromPeer(req->body).object();
    // An empty object "{}" is answered the same way as an absent body.
    if (request.isEmpty()) {
        reply["msg"] = QStringLiteral("请求body为空");
    } else {
        // The false keeps StartPlay from adapting the number of windows, unlike at start-up.
        const bool ok = lu_canvas_ != nullptr && (replace ? lu_canvas_->ReplaceEx(request)
                                                          : lu_canvas_->StartPlay(request, false));
        if (ok) {
            reply["result"] = 1;
        } else {
            reply["msg"] = QStringLiteral("参数不合法");
        }
    }
    AnswerStatus(rep, reply);
}

void Lumigrid::OnStartPreview(const HttpRequest* req, HttpResponse* rep) {
    StartPlayFromBody(req, rep, false);
}

void Lumigrid::OnReplacePreview(const HttpRequest* req, HttpResponse* rep) {
    StartPlayFromBody(req, rep, true);
}

void Lumigrid::OnStopPreview(const HttpRequest* req, HttpResponse* rep) {
    if (Segments(req).size() != 3) {
        AnswerNotFound(rep);
        return;
    }
    QJsonObject reply{{"result", 0}};
    if (lu_canvas_ != nullptr) {
        if (lu_canvas_->MonitorStopPreView(-1)) {
            reply["result"] = 1;
        } else {
            reply["msg"] = QStringLiteral("StopPreview failed ...");
        }
    } else {
        reply["msg"] = QStringLiteral("lu_canvas_ is nullptr ...");
    }
    AnswerStatus(rep, reply);
}

void Lumigrid::OnCSize(const HttpRequest* req, HttpResponse* rep) {
    const QStringList parts = Segments(req);
    // Three fixed segments and four numbers, as in "/api/v1/csize/10/20/800/600". The route
    // pattern accepts other counts, so they are turned away here.
    if (parts.size() != 7) {
        AnswerNotFound(rep);
        return;
    }
    QJsonObject reply{{"result", 0}};
    // The same setting that allows dragging also governs moving by request; without it the reply
    // is a 400 with a message.
    if (move_) {
        normal_rect_ = BoundedWindowRect(parts.at(3).toInt(), parts.at(4).toInt(),
                                         parts.at(5).toInt(), parts.at(6).toInt());
        setGeometry(normal_rect_);
        reply["result"] = 1;
    } else {
        reply["msg"] = QStringLiteral("嵌入式监控插件不允许独自移动，move = false,请检查配置文件");
    }
    AnswerStatus(rep, reply);
}

void Lumigrid::OnSetTitle(const HttpRequest* req, HttpResponse* rep) {
    const QStringList parts = Segments(req);
    if (parts.size() != 4) {
        AnswerNotFound(rep);
        return;
    }
    // The value is stored and not just applied, because BtnFullAction and the double click on the
    // header go by it later.
    header_show_ = parts.at(3).toInt();
    ui->f_header->setVisible(header_show_ != 0);
    AnswerStatus(rep, QJsonObject{{"result", 1}});
}

void Lumigrid::OnSetToolBar(const HttpRequest* req, HttpResponse* rep) {
    const QStringList parts = Segments(req);
    if (parts.size() != 4) {
        AnswerNotFound(rep);
        return;
    }
    tool_show_ = parts.at(3).toInt();
    ui->f_ctrl->setVisible(tool_show_ != 0);
    AnswerStatus(rep, QJsonObject{{"result", 1}});
}

void Lumigrid::OnSetShowDlg(const HttpRequest* req, HttpResponse* rep) {
    const QStringList parts = Segments(req);
    if (parts.size() != 4) {
        AnswerNotFound(rep);
        return;
    }
    QJsonObject reply{{"result", 0}};
    // 1 shows the window and 2 hides it while the previews go on. 0 stops the previews as well.
    switch (parts.at(3).toInt()) {
        case 1:
            show();
            reply["result"] = 1;
            break;
        case 2:
            hide();
            reply["result"] = 1;
            break;
        default: {
            const bool stopped = lu_canvas_ != nullptr && lu_canvas_->MonitorStopPreView(-1);
            // The window is hidden even when stopping failed; the reply then still reports the
            // failure.
            hide();
            if (stopped) {
                reply["result"] = 1;
            } else {
                reply["msg"] = QStringLiteral("隐藏失败停止预览失败");
            }
            break;
        }
    }
    AnswerStatus(rep, reply);
}

void Lumigrid::OnSetWinNum(const HttpRequest* req, HttpResponse* rep) {
    const QStringList parts = Segments(req);
    if (parts.size() != 4) {
        AnswerNotFound(rep);
        return;
    }
    QJsonObject reply{{"result", 0}};
    // SetWinNum returns 0 when it refuses the number.
    if (lu_canvas_ != nullptr && lu_canvas_->SetWinNum(parts.at(3).toInt()) != 0) {
        reply["result"] = 1;
    } else {
        reply["msg"] = QStringLiteral("设置监控画面数失败");
    }
    AnswerStatus(rep, reply);
}

void Lumigrid::OnCloseProcess(const HttpRequest* req, HttpResponse* rep) {
    if (Segments(req).size() != 3) {
        AnswerNotFound(rep);
        return;
    }
    const QJsonObject reply{{"result", 0}};
    if (lu_canvas_ != nullptr) {
        // The pointer is kept here, and the queued quit calls the canvas's UnInit again through
        // our own, so that method has to bear a second call.
        lu_canvas_->UnInit();
    }
    // Written without AnswerStatus, which would turn this "result" of 0 into a 400.
    rep->body = QJsonDocument(reply).toJson(QJsonDocument::Compact);
    emit StopHttpServerAndQuitSignal();
}

void Lumigrid::OnSetHwndTop(const HttpRequest* req, HttpResponse* rep) {
    const QStringList parts = Segments(req);
    if (parts.size() != 4) {
        AnswerNotFound(rep);
        return;
    }
    const int top = parts.at(3).toInt();
    // A repeated request changes nothing, which spares the window the flicker of being hidden and
    // shown.
    if (top != topmost_) {
        // Hidden first because the window's type is evaluated when it is mapped; the show() below
        // makes the new type take effect.
        hide();
        if (top == 1) {
            ApplyWindowFlags(kTopmostWindow);
        } else if (taskbar_ != 0) {
            ApplyWindowFlags(kTaskbarWindow);
        } else {
            ApplyWindowFlags(kToolWindow);
        }
        show();
        topmost_ = top;
    }
    AnswerStatus(rep, QJsonObject{{"result", 1}});
}

void Lumigrid::OnCaptureForBase64(const HttpRequest* req, HttpResponse* rep) {
    const QStringList parts = Segments(req);
    if (parts.size() != 4) {
        AnswerNotFound(rep);
        return;
    }
    const QJsonObject reply =
        lu_canvas_ != nullptr ? lu_canvas_->CaptureForBase64(parts.at(3).toInt()) : QJsonObject();
    // The canvas's own object is the reply, or "{}" without a canvas, and the status code is not
    // set here.
    rep->body = QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

void Lumigrid::OnCaptureForBase64T(const HttpRequest* req, HttpResponse* rep) {
    if (Segments(req).size() != 3) {
        AnswerNotFound(rep);
        return;
    }
    const QJsonObject reply =
        lu_canvas_ != nullptr ? lu_canvas_->CaptureForBase64(-1) : QJsonObject();
    rep->body = QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

void Lumigrid::OnPtzControl(const HttpRequest* req, HttpResponse* rep) {
    Q_UNUSED(req);
    AnswerNotFound(rep);
}

void Lumigrid::OnGetStatus(const HttpRequest* req, HttpResponse* rep) {
    // Four segments although there is no argument, because the route itself has two words:
    // "login/status".
    if (Segments(req).size() != 4) {
        AnswerNotFound(rep);
        return;
    }
    QJsonObject reply{{"result", 0}};
    if (lu_canvas_ != nullptr && lu_canvas_->GetStatus(1) != 0) {
        reply["result"] = 1;
    } else {
        reply["msg"] = QStringLiteral("获取监控状态失败");
    }
    AnswerStatus(rep, reply);
}

void Lumigrid::OnMargins(const HttpRequest* req, HttpResponse* rep) {
    const QStringList parts = Segments(req);
    // One number serves every side, and four are left, top, right and bottom. The pattern lets
    // other counts through, and they end in the 404 below.
    if (parts.size() == 4) {
        const int m = MarginPart(parts.at(3));
        ui->vl_lu_container->setContentsMargins(m, m, m, m);
    } else if (parts.size() == 7) {
        ui->vl_lu_container->setContentsMargins(MarginPart(parts.at(3)), MarginPart(parts.at(4)),
                                                MarginPart(parts.at(5)), MarginPart(parts.at(6)));
    } else {
        AnswerNotFound(rep);
        return;
    }
    AnswerStatus(rep, QJsonObject{{"result", 1}});
}

void Lumigrid::OnHttpTest(const HttpRequest* req, HttpResponse* rep) {
    Q_UNUSED(req);
    AnswerNotFound(rep);
}
