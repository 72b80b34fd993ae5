/*
 * Checks Logger by what it leaves behind: lines in log files and text on the console. Tests that
 * need a plain process start the probe program and read its output through a pipe, and the others
 * call Logger in this process. Logger's state is shared by the whole process, so the fixture gives
 * each test a temporary directory and shuts the logger down afterwards. Log files are read back
 * while the logger is still open, so the tests also rely on records reaching the file without
 * waiting for Shutdown.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "Logger.h"

namespace fs = std::filesystem;

namespace {

class TempDir {
public:
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable array
    // and not a pointer to a literal.
    TempDir() {
        char tmpl[] = "/tmp/lu_logger_XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor. What
    // cannot be removed stays behind silently.
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A file that cannot be opened gives an empty vector, the same as an empty file. The newline that
// ends the last record adds no extra entry.
std::vector<std::string> Lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The command goes through the shell, so variable assignments and redirections work in it. Only
// standard output is captured unless the command redirects more, the exit status is dropped, and a
// failed popen looks like empty output.
std::string RunCapture(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
    return out;
}

// The defaults, 32 MiB per file and 256 files, keep rotation out of tests that do not ask for it.
// Both levels are trace, so no record is filtered out.
void InitAt(const fs::path& file, int max_size = 33554432, int max_files = 256) {
    Logger::Init(file.string(), spdlog::level::trace, spdlog::level::trace, max_size, max_files);
}

class LoggerTest : public ::testing::Test {
protected:
    // Runs before dir_ is destroyed, so the logger has let go of its files by the time the
    // directory is removed.
    void TearDown() override { Logger::Shutdown(); }
    TempDir dir_;
};

}  // namespace

TEST_F(LoggerTest, LineShapesOfBothLoggers) {
    // Neither parent directory exists yet, so Init has to create both levels.
    const fs::path file = dir_.path() / "nested" / "deeper" / "Lumigrid.log";
    InitAt(file);
    LU_DEBUG("short {} {}", "line", 1);
    // Holds the number of the line right below, which the detailed record must report. Nothing may
    // be put between the two statements, or the expected number is off.
    const int line = __LINE__ + 1;
    LU_ERROR("detailed {}", 2);

    const auto lines = Lines(file);
    ASSERT_EQ(lines.size(), 2u);
    // The thread id shares the first bracket with the time, and the short form carries no source
    // position.
    const std::regex short_re(
        R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \d+\]\[debug\] - short line 1$)");
    EXPECT_TRUE(std::regex_match(lines[0], short_re)) << lines[0];
    const std::regex detailed_re(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \d+\]\[error\]\[)" +
                                 std::string(".*logger_test\\.cpp:") + std::to_string(line) +
                                 R"( \S*TestBody\] - detailed 2$)");
    EXPECT_TRUE(std::regex_match(lines[1], detailed_re)) << lines[1];
    // Thread id is the caller's operating-system id.
    EXPECT_NE(lines[0].find(" " + std::to_string(gettid()) + "]"), std::string::npos);
    // Looks at the innermost created directory: everyone may enter and read it, only the owner may
    // write.
    struct stat st {};
    ASSERT_EQ(stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(LoggerTest, RotationStartsAFreshFileWithTheWholeRecord) {
    const fs::path file = dir_.path() / "rot.log";
    InitAt(file, 4096, 3);
    // With its prefix a record takes roughly 750 bytes, so five fit under 4096 and a sixth would
    // not. Forty records therefore fill eight files, of which rot.log and three rotated ones
    // survive, holding records 20 to 39.
    const std::string payload(700, 'x');
    for (int i = 0; i < 40; ++i) LU_TRACE("rec{:02} {}", i, payload);

    // Newest records in rot.log, older ones in rot.1.log ..., the rest discarded.
    ASSERT_TRUE(fs::exists(dir_.path() / "rot.1.log"));
    ASSERT_TRUE(fs::exists(dir_.path() / "rot.3.log"));
    EXPECT_FALSE(fs::exists(dir_.path() / "rot.4.log"));
    const std::regex whole(R"(^\[.*\]\[trace\] - rec\d\d x{700}$)");
    int last = -1;
    // Oldest file first, so the numbers must rise through the whole loop.
    for (const char* name : {"rot.3.log", "rot.2.log", "rot.1.log", "rot.log"}) {
        const auto lines = Lines(dir_.path() / name);
        EXPECT_LE(fs::file_size(dir_.path() / name), 4096u) << name;
        ASSERT_FALSE(lines.empty()) << name;
        for (const auto& l : lines) {
            EXPECT_TRUE(std::regex_match(l, whole)) << name << ": " << l.substr(0, 60);
            const int n = std::stoi(l.substr(l.find("rec") + 3, 2));
            // While last is -1 the condition is false and n is compared with itself, so whichever
            // record survived first is accepted. After that each number must be one more than the
            // previous: 20 sets last to 20, and the next must be 21.
            EXPECT_EQ(n, last + 1 > 0 ? last + 1 : n) << "records stay in order across files";
            last = n;
        }
    }
    EXPECT_EQ(last, 39);
}

TEST_F(LoggerTest, BothLoggersShareOneRotatingFile) {
    // Short and detailed records alternate; every rotation must move both loggers to the
    // fresh file, or one of them keeps writing into a renamed file past the cap.
    const fs::path file = dir_.path() / "shared.log";
    constexpr int kCap = 4096;
    // Fifty rotated files of 4096 bytes leave about 1000 bytes for each of the 200 records, far
    // more than they need. Nothing is discarded, so the test can demand every record.
    InitAt(file, kCap, 50);
    const std::string payload(90, 'y');
    constexpr int kRecords = 200;
    for (int i = 0; i < kRecords; ++i) {
        if (i % 2 == 0) {
            LU_TRACE("rec{:03} {}", i, payload);
        } else {
            LU_ERROR("rec{:03} {}", i, payload);
        }
    }

    std::vector<fs::path> files;  // oldest first
    // A higher number means an older file, so counting down lists them in the order they were
    // written.
    for (int n = 50; n >= 1; --n) {
        const fs::path rotated = dir_.path() / ("shared." + std::to_string(n) + ".log");
        if (fs::exists(rotated)) files.push_back(rotated);
    }
    files.push_back(file);
    ASSERT_GE(files.size(), 4u) << "several rotations";
    size_t longest = 0;
    std::vector<std::vector<std::string>> contents;
    for (const auto& f : files) {
        contents.push_back(Lines(f));
        for (const auto& l : contents.back()) longest = std::max(longest, l.size() + 1);
    }
    int next = 0;
    for (size_t k = 0; k < files.size(); ++k) {
        // Allows a file to pass the cap by one record at most; longest counts the newline as well.
        // A logger left behind on a renamed file would overshoot by much more.
        EXPECT_LE(fs::file_size(files[k]), kCap + longest) << files[k];
        for (const auto& l : contents[k]) {
            const size_t at = l.find(" - rec");
            ASSERT_NE(at, std::string::npos) << l;
            // The text " - rec" is six characters long, and the three digits after it are the
            // record number.
            EXPECT_EQ(std::stoi(l.substr(at + 6, 3)), next)
                << "each record once, in order across files: " << files[k];
            const bool detailed = l.find("[error][") != std::string::npos;
            EXPECT_EQ(detailed, next % 2 == 1) << l.substr(0, 80);
            ++next;
        }
    }
    EXPECT_EQ(next, kRecords);
    const auto& newest = contents.back();
    // The last two records came from different loggers, so finding both here shows that both ended
    // on the newest file.
    ASSERT_GE(newest.size(), 2u);
    EXPECT_NE(newest.back().find("rec199"), std::string::npos);
    EXPECT_NE(newest[newest.size() - 2].find("rec198"), std::string::npos);
}

// The second Init must redirect both loggers: the first file keeps its single line and gains none.
TEST_F(LoggerTest, SecondInitMovesEveryLaterLine) {
    const fs::path first = dir_.path() / "a.log";
    const fs::path second = dir_.path() / "sdk" / "TQ_lusdk.log";
    InitAt(first);
    LU_DEBUG("before");
    InitAt(second);
    LU_DEBUG("after short");
    LU_ERROR("after detailed");
    EXPECT_EQ(Lines(first).size(), 1u);
    const auto lines = Lines(second);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("after short"), std::string::npos);
    EXPECT_NE(lines[1].find("after detailed"), std::string::npos);
}

TEST_F(LoggerTest, ConsoleHasNoColourCodesWithoutATerminal) {
    const fs::path file = dir_.path() / "probe.log";
    // Even a colour-capable TERM must not produce codes into a pipe.
    const std::string out =
        RunCapture("TERM=xterm-256color " + std::string(LU_LOGGER_PROBE) + " " + file.string());
    EXPECT_NE(out.find("probe short 1"), std::string::npos) << out;
    EXPECT_NE(out.find("probe detailed 2"), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
}

TEST_F(LoggerTest, UnwritableFileFallsBackToConsoleAndSaysWhy) {
    // root may write anywhere a directory can be made, so block the path with a regular file.
    const fs::path blocker = dir_.path() / "not_a_dir";
    // The temporary stream closes at the end of the statement, so the file exists before the probe
    // tries to use it as a directory.
    std::ofstream(blocker) << "x";
    // Standard error is merged in, so the notice is found on whichever stream it is written to.
    const std::string out = RunCapture(std::string(LU_LOGGER_PROBE) + " " +
                                       (blocker / "Lumigrid.log").string() + " 2>&1");
    EXPECT_NE(out.find("Logging to the console only"), std::string::npos) << out;
    EXPECT_NE(out.find("probe short 1"), std::string::npos) << out;
    EXPECT_NE(out.find("probe detailed 2"), std::string::npos) << out;
    // Said once, not per logger.
    EXPECT_EQ(out.find("Logging to the console only"), out.rfind("Logging to the console only"));
}

TEST_F(LoggerTest, InitWhileOtherThreadsLog) {
    const fs::path a = dir_.path() / "a.log";
    const fs::path b = dir_.path() / "b.log";
    InitAt(a);
    std::atomic<bool> stop{false};
    std::atomic<long> written{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            while (!stop.load()) {
                LU_TRACE("writer {} line", t);
                LU_ERROR("writer {} error", t);
                // Counted after both records are written, and stop is read only between rounds, so
                // after the joins the total is exact.
                written.fetch_add(2);
            }
        });
    }
    // Starts with b because a is already open. Each path is then reopened many times while records
    // arrive, so the count at the end holds only if reopening appends and does not truncate.
    for (int i = 0; i < 200; ++i) InitAt(i % 2 ? a : b);
    stop = true;
    for (auto& w : writers) w.join();

    // Every record is whole: lines from both loggers, never torn.
    const std::regex any(R"(^\[.*\]\[(trace|error)\](\[.*\])? - writer \d (line|error)$)");
    long seen = 0;
    for (const auto& f : {a, b}) {
        for (const auto& l : Lines(f)) {
            EXPECT_TRUE(std::regex_match(l, any)) << l;
            ++seen;
        }
    }
    EXPECT_EQ(seen, written.load());
}

// A caller may skip building a costly line when nothing would write it; what a sink wants
// still reaches it.
TEST_F(LoggerTest, LoggersLetThroughWhatAnySinkWrites) {
    // One pair of sink levels and what should follow: whether debug passes the logger's own check,
    // and how many of the two lines reach the file.
    struct Case {
        const char* name;
        spdlog::level::level_enum console;
        spdlog::level::level_enum file;
        bool debug_wanted;
        size_t file_lines;  // of one debug and one warning line
    };
    const Case cases[] = {
        {"both at trace, as the programs log", spdlog::level::trace, spdlog::level::trace, true, 2},
        {"file only", spdlog::level::off, spdlog::level::debug, true, 2},
        {"console only", spdlog::level::debug, spdlog::level::off, true, 0},
        {"warnings only", spdlog::level::off, spdlog::level::warn, false, 1},
        {"nothing", spdlog::level::off, spdlog::level::off, false, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A file of its own for each case, so lines of an earlier case cannot be counted again.
        const fs::path file = dir_.path() / ("levels" + std::to_string(n++) + ".log");
        Logger::Init(file.string(), c.console, c.file, 33554432, 2);
        EXPECT_EQ(Logger::Lo()->should_log(spdlog::level::debug), c.debug_wanted);
        // Keeps the console sink's lines out of the test report; the captured text is not
        // examined.
        testing::internal::CaptureStdout();
        LU_DEBUG("levels debug");
        LU_WARN("levels warning");
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(Lines(file).size(), c.file_lines);
    }
}
