// Runs the real Lumigrid binary from a private copy of its directory, so each
// case can give it its own resources/.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class LumigridDir {
public:
    LumigridDir() {
        char tmpl[] = "/tmp/lu_startup_XXXXXX";
        dir_ = mkdtemp(tmpl);
        const fs::path bin(LU_BIN_DIR);
        fs::copy_file(bin / "Lumigrid", dir_ / "Lumigrid");
        for (const auto& entry : fs::directory_iterator(bin)) {
            if (entry.path().extension() == ".so") {
                fs::create_symlink(entry.path(), dir_ / entry.path().filename());
            }
        }
        fs::create_directory(dir_ / "resources");
        // The schemas belong to the program's directory, whatever configuration a case writes.
        for (const char* schema : {"Lumigrid.schema.json", "layout.schema.json"}) {
            fs::create_symlink(bin / "resources" / schema, dir_ / "resources" / schema);
        }
    }
    ~LumigridDir() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void Write(const std::string& name, const std::string& content) {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before Run starts. Empty content still creates a file, which differs from having none.
        std::ofstream(dir_ / "resources" / name) << content;
    }

    // Runs the program with |arg| (shell-safe text) under a time limit and
    // returns its exit status; 124 means it was still running (a window was up).
    int Run(const std::string& arg, int seconds) {
        // The offscreen platform lets Qt run without a display. An empty arg adds no argument at
        // all, and each run overwrites out.txt.
        const std::string cmd = "cd '" + dir_.string() + "' && QT_QPA_PLATFORM=offscreen timeout " +
                                std::to_string(seconds) + " ./Lumigrid " + arg + " > out.txt 2>&1";
        const int status = std::system(cmd.c_str());
        // std::system returns a wait status, not an exit code. -1000 lies outside 0 to 255, so it
        // cannot be mistaken for a real exit status.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
    }

    // Runs the program with |option| and no display of any kind; its exit status.
    int RunWithoutDisplay(const std::string& option) {
        const std::string cmd = "cd '" + dir_.string() +
                                "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "
                                "timeout 20 ./Lumigrid " +
                                option + " > out.txt 2>&1";
        const int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
    }

    // Holds standard output and standard error of the latest run; empty if there is no such file.
    std::string Output() {
        std::ifstream in(dir_ / "out.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    fs::path dir_;
};

// {"plateform":[]} percent-encoded.
const char* const kGoodArg = "monitor://%7B%22plateform%22%3A%5B%5D%7D";

}  // namespace

// For config and layout, null and "" are different cases: the first leaves the file out, the
// second writes an empty one.
struct ExitCase {
    const char* name;
    const char* config;  // null: no configuration file
    const char* layout;  // null: no layout file
    const char* arg;
    int status;  // 255 is -1 as seen by the shell
    const char* log_text;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ExitCase. Without it, failures would print the struct's raw bytes.
inline void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << c.name;
}

class ExitStatusTest : public ::testing::TestWithParam<ExitCase> {};

// The 20 seconds are only an upper bound. A program that opens its window instead of leaving ends
// with 124 and fails the status check.
TEST_P(ExitStatusTest, LeavesWithoutAWindow) {
    const ExitCase& c = GetParam();
    LumigridDir dir;
    if (c.config) dir.Write("Lumigrid.json", c.config);
    if (c.layout) dir.Write("layout.json", c.layout);
    EXPECT_EQ(dir.Run(c.arg, 20), c.status) << dir.Output();
    EXPECT_NE(dir.Output().find(c.log_text), std::string::npos) << dir.Output();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExitStatusTest,
    ::testing::Values(
        ExitCase{"prefix_mismatch", nullptr, nullptr, "other://%7B%7D", 0, "not match: other://{}"},
        ExitCase{"broken_launch_json", nullptr, nullptr, "monitor://%7B%22plateform", 255,
                 "param_tmp to json err"},
        ExitCase{"device_form_incomplete", nullptr, nullptr, "monitor://%7B%22dev_type%22%3A1%7D",
                 255, "param err"},
        ExitCase{"empty_config_file", "", nullptr, kGoodArg, 255, "Lumigrid.json"},
        ExitCase{"config_is_array", "[]", nullptr, kGoodArg, 255, "Lumigrid.json"},
        // A token the program cannot read must not leave the control API open.
        ExitCase{"control_token_not_text", "{\"control_api\":{\"token\":12345}}", nullptr, kGoodArg,
                 255, "\"control_api\".\"token\" is not text"},
        ExitCase{"control_token_file_not_text", "{\"control_api\":{\"token_file\":[]}}", nullptr,
                 kGoodArg, 255, "\"control_api\".\"token_file\" is not text"},
        ExitCase{"control_api_not_object", "{\"control_api\":\"127.0.0.1\"}", nullptr, kGoodArg,
                 255, "\"control_api\" is not an object"},
        ExitCase{"capture_cache_negative", "{\"capture_cache_mb\":-1}", nullptr, kGoodArg, 255,
                 "\"capture_cache_mb\" is not a whole number of MiB"},
        // A wrongly typed key is named, and the program goes on (here to the prefix's check).
        ExitCase{"port_not_a_port_named", "{\"port\":\"25559\",\"prefix\":\"monitor://\"}", nullptr,
                 "other://%7B%7D", 0,
                 "Lumigrid.json: \"port\" must be an integer from 1 to 65535; using 25559"},
        ExitCase{"empty_layout_file", nullptr, "", kGoodArg, 255, "layout.json"},
        ExitCase{"layout_is_object", nullptr, "{\"name\":\"1x1\"}", kGoodArg, 255, "layout.json"}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

// Here 124 is the success value: the program was still running when timeout stopped it after 3
// seconds.
TEST(ExitStatus, UsableInputsOpenTheWindowAndKeepRunning) {
    LumigridDir dir;
    EXPECT_EQ(dir.Run(kGoodArg, 3), 124) << dir.Output();
    EXPECT_NE(dir.Output().find("param_tmp to json ok"), std::string::npos);
}

// The text is compared byte by byte, so this source file and the program's log must use the same
// encoding.
TEST(ExitStatus, NoArgumentRunsWithBuiltInConfiguration) {
    LumigridDir dir;
    EXPECT_EQ(dir.Run("", 3), 124) << dir.Output();
    EXPECT_NE(dir.Output().find("启动无参数 使用默认参数 :"), std::string::npos);
}

// The exit status is ignored. The "json ok" check comes first to show that the argument was
// parsed; otherwise the password could be absent merely because the program stopped early.
TEST(ExitStatus, PasswordNeverReachesTheLog) {
    LumigridDir dir;
    // {"dev_type":1,"ip":"127.0.0.1","port":554,"user":"u","pwd":"Sup3rSecret","channels":[]}
    const char* arg =
        "monitor://%7B%22dev_type%22%3A1%2C%22ip%22%3A%22127.0.0.1%22%2C%22port%22%3A554%2C%22user"
        "%22%3A%22u%22%2C%22pwd%22%3A%22Sup3rSecret%22%2C%22channels%22%3A%5B%5D%7D";
    dir.Run(arg, 3);
    EXPECT_NE(dir.Output().find("param_tmp to json ok"), std::string::npos) << dir.Output();
    EXPECT_EQ(dir.Output().find("Sup3rSecret"), std::string::npos) << dir.Output();
}

// No launch parameter begins with "--"; the answers come before anything needs a display.
TEST(ExitStatus, HelpAndVersionNeedNoDisplay) {
    struct Case {
        const char* option;
        std::string output_start;
    };
    for (const Case& c : {Case{"--help", "Usage: lumigrid [LAUNCH-PARAMETER]\n"},
                          Case{"--version", std::string("lumigrid ") + LU_VERSION + "\n"},
                          Case{"--version kGoodArg", std::string("lumigrid ") + LU_VERSION}}) {
        SCOPED_TRACE(c.option);
        LumigridDir dir;
        std::string option = c.option;
        const size_t good = option.find("kGoodArg");
        if (good != std::string::npos) option.replace(good, 8, kGoodArg);
        EXPECT_EQ(dir.RunWithoutDisplay(option), 0) << dir.Output();
        EXPECT_EQ(dir.Output().rfind(c.output_start, 0), 0u) << dir.Output();
        EXPECT_EQ(dir.Output().find("needs an X display"), std::string::npos) << dir.Output();
    }
}
