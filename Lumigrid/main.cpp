#include <QApplication>
#include <QFile>
#include <QFont>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextCodec>
#include <QTranslator>

#include <malloc.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/launchparam.h"
#include "app/lucommandline.h"
#include "app/luplatform.h"
#include "app/lutokens.h"
#include "capture/lucapturestore.h"
#include "app/luconfig.h"
#include "app/luconfigcheck.h"
#include "health/luguiheartbeat.h"
#include "window/lumigrid.h"
#include "app/stdafx.h"
#include "preview/videomanager.h"

namespace {

const char* const kLogPath = "/var/log/Lumigrid/Lumigrid.log";
constexpr int kLogFileSize = 33554432;
constexpr int kLogFiles = 256;
constexpr int kLargeBlock = 128 * 1024;

}  // namespace

// Needs the application object, because applicationDirPath is resolved through it; main builds its
// resource paths from path_process afterwards.
bool SetupEnvironment() {
    path_process = QCoreApplication::applicationDirPath();
    Logger::Init(kLogPath, spdlog::level::trace, spdlog::level::trace, kLogFileSize, kLogFiles);
    LU_TRACE("WorkPath :{}", LuStr(path_process));
    LU_TRACE("logPath :{}", kLogPath);
    return true;
}

void ClearEnvironment() {
    Logger::Shutdown();
}

int main(int argc, char* argv[]) {
    // Pictures are large blocks freed by many decoder threads. Left to itself glibc raises its
    // mmap threshold after the first such block is freed; from then on pictures land in
    // per-thread arenas whose freed space is kept, and a wall that starts and stops previews
    // for weeks grows by tens of MiB. Fixed thresholds keep large blocks mapped on their own
    // and return freed arena tops to the system.
    mallopt(M_MMAP_THRESHOLD, kLargeBlock);
    mallopt(M_TRIM_THRESHOLD, kLargeBlock);
    if (const std::optional<int> status = LuInfoOption(argc, argv)) return *status;
    // Qt keeps argv and may reorder it; the strings themselves stay where they are.
    const std::vector<char*> own_arguments(argv, argv + argc);
    std::string no_display;
    if (!LuUseX11Platform(&no_display)) {
        std::fprintf(stderr, "%s\n", no_display.c_str());
        return 1;
    }
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    // The launch parameter may carry camera passwords, which every local user could read in
    // the process list; the copy taken here is the only one parsed.
    const QStringList args = QCoreApplication::arguments();
    LuHideArgumentSecrets(static_cast<int>(own_arguments.size()), own_arguments.data());

    QFont font("MicroSoft Yahei");
    font.setPixelSize(12);
    QApplication::setFont(font);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("utf-8"));
    QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath() + "/plugins/");

    SetupEnvironment();

    QTranslator translator;
    if (translator.load(path_process + "/resources/lumigrid_zh.qm")) {
        QApplication::installTranslator(&translator);
        LU_DEBUG("Load ./resources/lumigrid_zh.qm Ok !");
    } else {
        LU_WARN("Load ./resources/lumigrid_zh.qm Failed !");
    }

    QJsonObject config;
    const QString config_path = path_process + "/resources/Lumigrid.json";
    QFile config_file(config_path);
    if (config_file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        config = ParseConfigText(config_file.readAll());
        config_file.close();
        if (config.isEmpty()) {
            LU_DEBUG("参数配置读取为空:{}", LuStr(config_path));
            return -1;
        }
        LU_DEBUG("参数配置路径:{}", LuStr(config_path));
    } else {
        config = BuiltInConfig();
    }
    const QString local_problem = LuConfig::LocalKeysProblem(config);
    if (!local_problem.isEmpty()) {
        LU_ERROR("{} unusable: {}", LuStr(config_path), LuStr(local_problem));
        return -1;
    }
    QString token_problem;
    if (!LuResolveControlToken(&config, config_path, &token_problem)) {
        LU_ERROR("{} unusable: {}", LuStr(config_path), LuStr(token_problem));
        return -1;
    }
    // After the access keys' own check: a token of the wrong shape stops the wall.
    if (config_file.exists()) config = LuCheckedConfig(config, path_process + "/resources");

    if (args.size() > 1) {
        LaunchDecision d = ProcessLaunchParameter(config, argc, args.last());
        if (!d.proceed) return d.exit_code;
        config = d.config;
    } else {
        LU_WARN("启动无参数 使用默认参数 :");
    }

    QJsonArray layouts;
    const QString layout_path = path_process + "/resources/layout.json";
    QFile layout_file(layout_path);
    if (layout_file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        layouts = ParseLayoutText(layout_file.readAll());
        layout_file.close();
        if (layouts.isEmpty()) {
            LU_DEBUG("参数配置读取为空:{}", LuStr(layout_path));
            return -1;
        }
        layouts = LuCheckedLayouts(layouts, path_process + "/resources");
        LU_DEBUG("参数配置路径:{}", LuStr(layout_path));
    } else {
        layouts = BuiltInLayouts();
    }

    LuConfig wall_config = LuConfig::From(config, layouts);
    LuCaptureStore::Shared().SetCapBytes(wall_config.capture_cache_bytes);
    VideoManager::Instance()->SetStartPacing(
        wall_config.max_parallel_starts, std::chrono::milliseconds(wall_config.start_interval_ms));
    auto window = std::make_unique<Lumigrid>(std::move(wall_config));
    window->show();
    window->Init();
    LuGuiHeartbeat heartbeat;
    heartbeat.Start();
    window->ControlApi().SetGuiLatenessSource([&heartbeat] { return heartbeat.WorstLatenessMs(); });
    const int result = QApplication::exec();
    window.reset();
    ClearEnvironment();
    return result;
}
