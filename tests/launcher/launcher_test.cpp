// Tests of the real LuLauncher binary: it runs in a temporary working directory
// whose "./Lumigrid" is a stand-in that records how it was started and answers
// /api/v1/closeexe; requests come from curl and from raw sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LuTestNet.h"

namespace fs = std::filesystem;
namespace net = lutest::net;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Log texts of the close path, as the launcher writes them (GBK).
const std::string kCloseAddressLog =
    "\xb9\xd8\xb1\xd5\xbd\xf8\xb3\xcc\xc7\xeb\xc7\xf3\xb5\xd8\xd6\xb7 = ";
// The tests count this text in the launcher's output. It must be absent after a close-all with
// nothing recorded, and after requests that only resemble a close-all.
const std::string kCloseAllLog = "\xb9\xd8\xb1\xd5\xc8\xab\xb2\xbf\xbd\xf8\xb3\xcc\xd0\xc5\xcf\xa2";
const std::string kStartedLog = "Lumigrid started, pid = ";
// Ignored and unknown requests get this same body with status 200, so a reply alone does not show
// that anything was started or closed. The tests therefore also look at the log, the instance
// records and the event log.
const std::string kReply = "{\"result\":0}";

// The pause a targeted close makes when the instance does not answer.
const double kPauseSeconds = 2.0;

// A file that does not exist yields an empty string instead of an error. Output(), Events() and
// IsZombie() rely on this, because they may run before the file appears or after the process has
// gone.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const fs::path& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// Matches do not overlap, because the search resumes after the whole needle: "aa" is found twice
// in "aaaa". The needle must not be empty, or the position would never advance and the loop would
// not end.
size_t CountOf(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

// The condition is tested before the deadline, so it runs at least once and is not called again
// after it has returned true. Predicates that reap a child with waitpid depend on that. A false
// return can come somewhat later than the limit, by one sleep plus the time the predicate takes.
bool WaitFor(const std::function<bool()>& done, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Turns two hex digits into one byte, so "4a6f" gives "Jo". An odd last digit is dropped, and a
// pair that does not start with a hex digit makes std::stoi throw.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

// A process that has ended keeps its /proc entry until its parent waits for it. This is therefore
// true only after the reaping, not already at the exit.
bool ProcessGone(pid_t pid) {
    return !fs::exists("/proc/" + std::to_string(pid));
}

bool IsZombie(pid_t pid) {
    // The line has the form "123 (Lumigrid) Z 1 ...". The program name may itself contain
    // parentheses, so the last ')' is taken; here it is at index 13 and the state letter at index
    // 15. For a process that is gone the text is empty and the result is false.
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

// Runs a program to its end and returns its exit status and standard output.
struct RunResult {
    // Stays -1 when the pipe cannot be made, and is also the value for a program ended by a
    // signal.
    int status = -1;
    std::string out;
};

RunResult Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers borrow the strings in |args|, which outlive the fork. The list must end with a
    // null pointer, as execv requires.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        // The child keeps the write end only as its standard output and closes both original
        // descriptors, so the parent sees the end of the data once the program has finished with
        // its output.
        dup2(pipe_fds[1], 1);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        // execv does not search PATH, so the first argument has to be a usable path. If it fails,
        // _exit ends the child without running the exit handlers or flushing the stdio buffers it
        // inherited from the test process.
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent's copy of the write end must be closed before reading. Otherwise read() would
    // never report end of file and the loop below would hang. Reading to the end before waitpid
    // also keeps a child with much output from blocking on a full pipe.
    close(pipe_fds[1]);
    RunResult result;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof(buf))) > 0) result.out.append(buf, n);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A status of 0 means that no HTTP response arrived. The seconds span the whole curl run,
// including the start of the process, so they are slightly more than the launcher's own time.
struct HttpResult {
    int status = 0;
    std::string body;
    double seconds = 0;
};

// One request through curl; the target goes out exactly as written.
HttpResult Curl(int port, const std::string& method, const std::string& target,
                const std::string* body, const fs::path& scratch) {
    // The reply body goes to a file and -w prints only the status code, so standard output holds
    // nothing but a number such as "200". The time limit keeps a launcher that does not answer
    // from blocking the test.
    std::vector<std::string> args = {"/usr/bin/curl",
                                     "-s",
                                     "--path-as-is",
                                     "--max-time",
                                     "20",
                                     "-X",
                                     method,
                                     "-o",
                                     (scratch / "reply").string(),
                                     "-w",
                                     "%{http_code}"};
    // A null body and an empty one differ: null sends neither data nor a Content-Type header,
    // while an empty string still sends a request with a zero-length body. --data-binary with a
    // file passes the bytes unchanged, including line breaks.
    if (body != nullptr) {
        WriteFile(scratch / "request", *body);
        args.push_back("--data-binary");
        args.push_back("@" + (scratch / "request").string());
        args.push_back("-H");
        args.push_back("Content-Type: application/json");
    }
    args.push_back(net::HttpUrl(net::kLoopback, static_cast<unsigned short>(port), target));
    // A reply left by an earlier request must go first, or a request that yields no body would
    // appear to have returned the old one.
    fs::remove(scratch / "reply");
    const auto start = Clock::now();
    RunResult run = Run(args);
    HttpResult result;
    result.seconds = SecondsSince(start);
    result.status = std::atoi(run.out.c_str());
    result.body = ReadFile(scratch / "reply");
    return result;
}

// A blocking loopback TCP connection with a receive time-out.
class RawConnection {
public:
    explicit RawConnection(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        // Ten seconds without data make recv fail, so a missing response ends in a failed check
        // instead of a hung test.
        timeval tv{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect is only remembered here, not reported. CanConnect() uses it as a plain
        // answer while a launcher is still starting, and the other users assert connected()
        // themselves.
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    }
    ~RawConnection() {
        if (fd_ >= 0) close(fd_);
    }
    bool connected() const { return connected_; }

    bool Send(const std::string& data) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; the default
        // SIGPIPE would end the whole test process. A partial send counts as a failure.
        return send(fd_, data.data(), data.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(data.size());
    }

    // Reads one response with a Content-Length body; false on time-out or close.
    bool ReadResponse(std::string* status_line, std::string* body) {
        size_t header_end;
        // buffer_ outlives the call, so bytes that arrived together with the previous response are
        // looked at before anything more is received.
        while ((header_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!Fill()) return false;
        }
        const std::string head = buffer_.substr(0, header_end);
        *status_line = head.substr(0, head.find("\r\n"));
        // Header names are case-insensitive, so the search runs on a lower-case copy. Lower-casing
        // keeps the length, which makes the offsets valid in the original text too.
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        size_t length = 0;
        const size_t at = lower.find("content-length:");
        // The 15 is the length of "content-length:". std::stoul skips the space after it and stops
        // at the line end, so "Content-Length: 12" gives 12. Without the header the length stays 0
        // and the body is empty.
        if (at != std::string::npos) length = std::stoul(head.substr(at + 15));
        // The 4 counts the blank-line separator. With the header end at 60 and a length of 12, the
        // loop waits until 76 bytes are buffered.
        while (buffer_.size() < header_end + 4 + length) {
            if (!Fill()) return false;
        }
        *body = buffer_.substr(header_end + 4, length);
        // Removes exactly this response. Without it the next call would return the same one again,
        // and erasing more could lose the start of a following response.
        buffer_.erase(0, header_end + 4 + length);
        return true;
    }

private:
    bool Fill() {
        char buf[4096];
        const ssize_t n = recv(fd_, buf, sizeof(buf), 0);
        // Zero means the peer closed the connection, and a negative value an error or the
        // time-out. Callers treat these alike.
        if (n <= 0) return false;
        buffer_.append(buf, n);
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    std::string buffer_;
};

bool CanConnect(int port) {
    // The temporary connection closes at the end of this statement, so each probe opens a real
    // connection and sends no request on it.
    return RawConnection(port).connected();
}

// The launch description travels as a string inside the JSON body and is thus encoded twice:
// {"winnum":4} becomes {"preview":"{\"winnum\":4}"}. Passing text that is not JSON is also
// possible, which the test of bad bodies uses.
std::string OpenBody(const std::string& preview) {
    return json{{"preview", preview}}.dump();
}

// An empty |stub| leaves the key out altogether. The tests use "silent" for instances that are
// expected to end without a close request and not to answer one.
std::string Preview(int port, const std::string& stub = "") {
    json launch = {{"hp_port", port}, {"winnum", 4}};
    if (!stub.empty()) launch["stub"] = stub;
    return launch.dump();
}

struct Instance {
    pid_t pid = 0;
    pid_t ppid = 0;
    std::vector<std::string> argv;
    std::string cwd;
    std::map<std::string, std::string> fds;
};

// One line of events.log. The position in the list returned by Events() is the position in the
// file, and the tests use it to compare what happened first.
struct Event {
    std::string what;
    int port = 0;
    pid_t pid = 0;
};

// One launcher in its own temporary working directory with the stand-in.
class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name into this buffer, so it has to be a modifiable array
        // and not a string literal.
        char pattern[] = "/tmp/lulauncher_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::copy_file(LU_FAKE_LUMIGRID, dir_ / "Lumigrid");
        fs::permissions(dir_ / "Lumigrid", fs::perms::owner_all | fs::perms::group_read |
                                               fs::perms::group_exec | fs::perms::others_read |
                                               fs::perms::others_exec);
        fs::create_directory(dir_ / "scratch");
    }

    void TearDown() override {
        for (pid_t pid : launchers_) StopLauncher(pid, false);
        // Stand-ins end by themselves within their lifetime; ours go now.
        for (const auto& instance : Instances()) {
            std::error_code ec;
            // A recorded pid may have ended and been given to an unrelated process. Only a process
            // whose working directory is this test's own is signalled. For a pid that is gone,
            // read_symlink sets |ec| and returns an empty path, which does not match.
            if (fs::read_symlink("/proc/" + std::to_string(instance.pid) + "/cwd", ec) == dir_) {
                kill(instance.pid, SIGTERM);
            }
        }
        std::error_code ec;
        // With an error code the removal does not throw on a file system error, so a failed
        // clean-up does not fail the test.
        fs::remove_all(dir_, ec);
    }

    // Starts the launcher with |args|; its console output goes to launcher.out.
    pid_t SpawnLauncher(const std::vector<std::string>& args) {
        std::vector<std::string> all = {launcher_bin_};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (const auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // These strings are built before the fork, so the child has little left to do except
        // system calls before it becomes the launcher.
        const std::string out = (dir_ / "launcher.out").string();
        const std::string cwd = dir_.string();
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(cwd.c_str()) != 0) _exit(126);
            // Append mode lets several launchers of one test share the file without overwriting
            // each other. The text accumulates, so counts cover every launcher since the file was
            // last removed.
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }

    // Starts a launcher on |port| (its only argument) and waits until it accepts connections.
    void StartLauncher(unsigned short port) { StartLauncher(std::to_string(port), port); }

    // Starts a launcher and waits until it accepts connections on |listen_port|.
    void StartLauncher(const std::string& port_arg, int listen_port) {
        // The file may already hold the start line of an earlier launcher. If one was there
        // before, the wait below needs a second one.
        const size_t started_before = CountOf(Output(), "Http Server Start,=");
        const pid_t pid = SpawnLauncher({port_arg});
        ASSERT_GT(pid, 0);
        // Recorded before the wait, so that TearDown still knows the process if the launcher does
        // not come up and the assertion below leaves this function.
        launchers_.push_back(pid);
        int status = 0;
        const bool up = WaitFor(
            [&] {
                // waitpid returns 0 only while the child runs, so a launcher that has ended cannot
                // pass. An open port alone could belong to another process; the additional start
                // line ties it to this launcher.
                return waitpid(pid, &status, WNOHANG) == 0 && CanConnect(listen_port) &&
                       CountOf(Output(), "Http Server Start,=") > started_before;
            },
            15);
        ASSERT_TRUE(up) << "launcher did not listen on " << listen_port << "\n" << Output();
        port_ = listen_port;
    }

    // Exit status of a launcher that ends by itself, or -1 if it does not within 15 s.
    int WaitExit(pid_t pid) {
        int status = 0;
        // The predicate reaps the child itself, and WaitFor stops at that first success, so
        // |status| stays as it was filled in.
        if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 15)) return -1;
        // A death by signal is mapped above 128 as shells do, for example SIGTERM (15) to 143. An
        // exit status lies between 0 and 255, so -1 remains distinct as the time-out value.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    void StopLauncher(pid_t pid, bool expect_clean) {
        kill(pid, SIGTERM);
        int status = WaitExit(pid);
        // The launcher ignored SIGTERM for the whole wait. SIGKILL cannot be ignored, so the
        // blocking waitpid that follows will return. The status stays -1, which fails the check if
        // a clean end was expected.
        if (status == -1) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        launchers_.erase(std::remove(launchers_.begin(), launchers_.end(), pid), launchers_.end());
        if (expect_clean) {
            EXPECT_EQ(status, 0) << Output();
        }
    }

    // Stops the launcher of this test and expects a clean end (status 0, which
    // also means no leak report under the sanitizers).
    void StopLauncherCleanly() {
        // StopLauncher takes a stopped launcher off the list, so front() is the running one as
        // long as a test stops each launcher before it starts the next.
        ASSERT_FALSE(launchers_.empty());
        StopLauncher(launchers_.front(), true);
    }

    std::string Output() const { return ReadFile(dir_ / "launcher.out"); }

    // From now on the launcher runs from a program directory of its own, whose configuration
    // file holds |config|.
    void UseOwnLauncher(const std::string& config) {
        const fs::path program_dir = dir_ / "program";
        fs::create_directories(program_dir / "resources");
        const fs::path build = fs::path(LU_LAUNCHER_BIN).parent_path();
        for (const auto& entry : fs::directory_iterator(build)) {
            if (entry.path().extension() == ".so") {
                fs::create_symlink(entry.path(), program_dir / entry.path().filename());
            }
        }
        fs::copy_file(LU_LAUNCHER_BIN, program_dir / "LuLauncher");
        // The schema belongs to the program's directory, whatever configuration a test writes.
        fs::create_symlink(build / "resources" / "Lumigrid.schema.json",
                           program_dir / "resources" / "Lumigrid.schema.json");
        WriteFile(program_dir / "resources" / "Lumigrid.json", config);
        launcher_bin_ = (program_dir / "LuLauncher").string();
    }

    // Goes to the launcher started last, through port_. The scratch directory is shared and its
    // file names are fixed, so these helpers must not run in parallel; the concurrent test calls
    // Curl() with a directory per client.
    HttpResult Post(const std::string& target, const std::string& body) {
        return Curl(port_, "POST", target, &body, dir_ / "scratch");
    }
    HttpResult Request(const std::string& method, const std::string& target,
                       const std::string* body) {
        return Curl(port_, method, target, body, dir_ / "scratch");
    }

    HttpResult Open(const std::string& preview) {
        // A correct reply does not prove a start, since ignored bodies get the same one. Callers
        // that need the instance wait for its record or its "ready" event.
        HttpResult reply = Post("/api/v1/openexe", OpenBody(preview));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, kReply);
        return reply;
    }

    std::vector<Instance> Instances() const {
        std::vector<Instance> found;
        std::error_code ec;
        // The directory may not exist before the first instance has run; with the error code the
        // loop is then simply empty. The order of the entries is unspecified, so callers must not
        // rely on it.
        for (const auto& entry : fs::directory_iterator(dir_ / "records", ec)) {
            if (entry.path().extension() != ".json") continue;
            // A record may be read while it is still being written. Parsing without exceptions
            // then gives a value that is not an object, the entry is skipped, and a later poll
            // picks it up.
            json data = json::parse(ReadFile(entry.path()), nullptr, false);
            if (!data.is_object()) continue;
            Instance instance;
            instance.pid = data["pid"].get<pid_t>();
            instance.ppid = data["ppid"].get<pid_t>();
            // JSON strings hold only valid UTF-8, while an argument may contain arbitrary bytes.
            // The hex form lets the tests compare arguments byte for byte.
            for (const auto& hex : data["argv_hex"]) {
                instance.argv.push_back(FromHex(hex.get<std::string>()));
            }
            instance.cwd = data["cwd"].get<std::string>();
            instance.fds = data["fds"].get<std::map<std::string, std::string>>();
            found.push_back(instance);
        }
        return found;
    }

    std::vector<Event> Events() const {
        std::vector<Event> events;
        std::istringstream lines(ReadFile(dir_ / "events.log"));
        std::string what, port;
        pid_t pid;
        // Reading stops at the first line that does not have three fields with a numeric pid. The
        // port is read as text, so a word there becomes 0 and does not end the loop.
        while (lines >> what >> port >> pid) {
            events.push_back({what, std::atoi(port.c_str()), pid});
        }
        return events;
    }

    std::vector<Event> EventsOf(const std::string& what) const {
        std::vector<Event> selected;
        for (const auto& e : Events()) {
            if (e.what == what) selected.push_back(e);
        }
        return selected;
    }

    // Waits for the stand-in on |port| to listen and returns its pid (0 if none).
    pid_t WaitReady(int port, pid_t not_pid = 0) {
        pid_t pid = 0;
        WaitFor(
            [&] {
                for (const auto& e : EventsOf("ready")) {
                    // There is no break, so the last matching event wins. The "ready" line of a
                    // replaced instance stays in the log; |not_pid| excludes it when the successor
                    // on the same port is wanted.
                    if (e.port == port && e.pid != not_pid) pid = e.pid;
                }
                return pid != 0;
            },
            15);
        return pid;
    }

    // An ended instance must vanish entirely: the launcher reaps it.
    void ExpectReaped(pid_t pid) {
        EXPECT_TRUE(WaitFor([&] { return ProcessGone(pid); }, 10))
            << "instance " << pid << (IsZombie(pid) ? " left as a zombie" : " still running");
    }

    fs::path dir_;
    // Set only after a launcher has come up; Post() and Request() are of use from then on.
    int port_ = 0;
    std::vector<pid_t> launchers_;
    std::string launcher_bin_ = LU_LAUNCHER_BIN;
};

// The texts hold what a shell, a URL decoder or a JSON round trip would change. Compared with the
// recorded arguments, even a lost double space counts as a failure.
TEST_F(LauncherTest, PreviewReachesTheProgramByteForByteWithoutAShell) {
    StartLauncher(net::kLauncherVerbatim.port);
    // Each text sits inside the launch description as a string value; the raw
    // preview text, spacing included, must be the program's argument verbatim.
    const std::vector<std::string> texts = {
        "it's a 'quoted' title",
        "two  spaces and\ttab",
        "$(touch pwned) `touch pwned2` ; touch pwned3 && touch pwned4 | cat",
        "%41%2F%zz %%20 100%",
        "double \" quote and back\\slash",
        "\xe4\xb8\xad\xe6\x96\x87 \xe7\xaa\x97\xe5\x8f\xa3",
    };
    std::vector<std::string> previews;
    int next = 0;
    // Each call takes the next port. A port used twice would already be recorded, so the launcher
    // would first try to close the earlier instance and the time check below would fail.
    const auto port = [&] { return std::to_string(net::kLauncherVerbatimInstances.At(next++)); };
    for (const auto& text : texts) {
        previews.push_back("{ \"hp_port\" : " + port() +
                           ",  \"stub\":\"silent\", \"title\": " + json(text).dump() + " }");
    }
    previews.push_back("{\"hp_port\":" + port() +
                       ",\"stub\":\"silent\",\"user\":\"admin\",\"pwd\":\"Secr3t!pw\"}");
    // Every key the log masks, and a password with a quote in it.
    previews.push_back("{\"hp_port\":" + port() +
                       ",\"stub\":\"silent\",\"pwd\":\"q\\\"Qu0te!pw\",\"token\":\"T0ken!x\","
                       "\"secret\":\"S3cret!y\"}");

    for (const auto& preview : previews) {
        SCOPED_TRACE(preview);
        const HttpResult reply = Open(preview);
        EXPECT_LT(reply.seconds, kPauseSeconds) << "nothing was recorded, nothing to wait for";
    }
    // The reply can arrive before the new program has written its record, so the records have to
    // be waited for.
    ASSERT_TRUE(WaitFor([&] { return Instances().size() == previews.size(); }, 20));

    pid_t launcher = launchers_.front();
    std::vector<std::string> arguments;
    for (const auto& instance : Instances()) {
        ASSERT_EQ(instance.argv.size(), 2u);
        EXPECT_EQ(instance.argv[0], "./Lumigrid");
        // A shell or helper process that stayed between the two would show up here as a different
        // parent.
        EXPECT_EQ(instance.ppid, launcher);
        EXPECT_EQ(fs::path(instance.cwd), dir_);
        for (const auto& fd : instance.fds) {
            // rfind with position 0 tests only for a prefix. The launcher's listening and client
            // sockets must not survive into the started program, where they could keep a port or
            // connection open.
            EXPECT_EQ(fd.second.rfind("socket:", 0), std::string::npos)
                << "descriptor " << fd.first << " leaked into the instance";
        }
        arguments.push_back(instance.argv[1]);
    }
    for (const auto& preview : previews) {
        EXPECT_NE(std::find(arguments.begin(), arguments.end(), "monitor://" + preview),
                  arguments.end())
            << "no instance got " << preview;
    }
    // The names are relative, so a command run from a preview would create its file in the
    // launcher's working directory, which is dir_.
    for (const char* name : {"pwned", "pwned2", "pwned3", "pwned4"}) {
        EXPECT_FALSE(fs::exists(dir_ / name)) << name << ": part of a preview was run";
    }
    for (const auto& instance : Instances()) ExpectReaped(instance.pid);

    const std::string log = Output();
    EXPECT_EQ(CountOf(log, kStartedLog), previews.size());
    for (const char* secret : {"Secr3t!pw", "Qu0te!pw", "T0ken!x", "S3cret!y"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " logged in the clear";
    }
    StopLauncherCleanly();
}

TEST_F(LauncherTest, AnsweringInstanceIsClosedAndTheNewOneStartedRightAfter) {
    const int kInstance = net::kLauncherReplaceInstance.port;
    StartLauncher(net::kLauncherReplace.port);
    Open(Preview(kInstance));
    // The first instance must be listening before the second open. Otherwise the close request
    // would meet a port that does not answer yet and the pause would apply.
    const pid_t first = WaitReady(kInstance);
    ASSERT_NE(first, 0);

    const HttpResult reply = Open(Preview(kInstance));
    EXPECT_LT(reply.seconds, kPauseSeconds) << "the instance answered: no pause";

    // The close reached the first instance before the second one was started.
    const std::vector<Event> events = Events();
    auto closed = std::find_if(events.begin(), events.end(), [&](const Event& e) {
        return e.what == "close" && e.port == kInstance && e.pid == first;
    });
    // The events were read right after the reply, so this also shows that the close had been
    // handled by then.
    ASSERT_NE(closed, events.end());
    ExpectReaped(first);
    const pid_t second = WaitReady(kInstance, first);
    ASSERT_NE(second, 0);
    // Read again because the second instance's "start" line may have been written after the first
    // snapshot.
    const std::vector<Event> later = Events();
    auto started = std::find_if(later.begin(), later.end(), [&](const Event& e) {
        return e.what == "start" && e.pid == second;
    });
    // Both searches run over the same list, so the smaller iterator is the earlier line. A missing
    // close would give end() and fail.
    EXPECT_LT(std::find_if(later.begin(), later.end(),
                           [&](const Event& e) { return e.what == "close" && e.pid == first; }),
              started);

    // One recorded entry for the port: close-all sends exactly one request.
    const HttpResult all = Post("/api/v1/closeall", "");
    EXPECT_EQ(all.status, 200);
    EXPECT_EQ(all.body, kReply);
    // One request came from the replacement and one from close-all. A port recorded twice would
    // make it three.
    EXPECT_EQ(CountOf(Output(), kCloseAddressLog), 2u);
    ASSERT_EQ(EventsOf("close").size(), 2u);
    EXPECT_EQ(EventsOf("close")[1].pid, second);
    ExpectReaped(second);
    StopLauncherCleanly();
}

TEST_F(LauncherTest, SilentRecordedPortDelaysTheReplyByThePause) {
    const int kInstance = net::kLauncherSilentInstance.port;
    StartLauncher(net::kLauncherSilent.port);
    Open(Preview(kInstance, "silent"));
    ASSERT_TRUE(WaitFor([&] { return Instances().size() == 1; }, 15));
    // The first instance must be gone before the second open, so that nothing can answer on its
    // port and the launcher has to go through the pause.
    ExpectReaped(Instances()[0].pid);

    const HttpResult reply = Open(Preview(kInstance));
    // The tenth of a second allows for timing inaccuracy. The upper bound catches a reply that
    // waits much longer than one pause.
    EXPECT_GE(reply.seconds, kPauseSeconds - 0.1);
    EXPECT_LT(reply.seconds, 15.0);
    // Started anyway, after the pause.
    EXPECT_NE(WaitReady(kInstance), 0);
    const std::string log = Output();
    EXPECT_EQ(CountOf(log, kCloseAddressLog), 1u);
    EXPECT_NE(log.find("got no response"), std::string::npos);
    EXPECT_EQ(CountOf(log, kStartedLog), 2u);
    StopLauncherCleanly();
}

TEST_F(LauncherTest, UnrecordedPortGetsNoCloseRequest) {
    StartLauncher(net::kLauncherUnrecorded.port);
    Open(Preview(net::kLauncherUnrecordedInstance.port));
    ASSERT_NE(WaitReady(net::kLauncherUnrecordedInstance.port), 0);

    // Anything sent to the unrecorded port would wait in this socket's backlog.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(net::kLauncherUnrecordedListener.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(listener, 8), 0);

    const HttpResult reply = Open(Preview(net::kLauncherUnrecordedListener.port, "silent"));
    EXPECT_LT(reply.seconds, kPauseSeconds);
    // A targeted close happens before the reply, as the delayed reply in the silent-port test
    // shows. With the reply in hand, a close request would already be in the backlog.
    const int accepted = accept(listener, nullptr, nullptr);
    EXPECT_EQ(accepted, -1) << "a close request went to an unrecorded port";
    // errno has to be checked before the close calls below, which may change it.
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
    if (accepted >= 0) close(accepted);
    close(listener);

    EXPECT_TRUE(EventsOf("close").empty()) << "the instance on another port was closed";
    EXPECT_EQ(CountOf(Output(), kCloseAddressLog), 0u);
    EXPECT_EQ(CountOf(Output(), kStartedLog), 2u);
    StopLauncherCleanly();
}

TEST_F(LauncherTest, CloseAllClosesInAscendingOrderAndForgetsEveryPort) {
    StartLauncher(net::kLauncherCloseAll.port);
    HttpResult empty = Post("/api/v1/closeall", "");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, kReply);
    EXPECT_EQ(CountOf(Output(), kCloseAllLog), 0u) << "nothing recorded, nothing to close";

    std::vector<pid_t> pids;
    const net::Entry& instances = net::kLauncherCloseAllInstances;
    // Opened in the order 2, 0, 1, so closing in the order of opening would not pass for closing
    // in ascending order.
    for (int port : {instances.At(2), instances.At(0), instances.At(1)}) {
        Open(Preview(port));
        pids.push_back(WaitReady(port));
        ASSERT_NE(pids.back(), 0);
    }
    const HttpResult all = Post("/api/v1/closeall", "");
    EXPECT_EQ(all.status, 200);
    EXPECT_EQ(all.body, kReply);

    const std::vector<Event> closes = EventsOf("close");
    ASSERT_EQ(closes.size(), 3u);
    EXPECT_EQ(closes[0].port, instances.At(0));
    EXPECT_EQ(closes[1].port, instances.At(1));
    EXPECT_EQ(closes[2].port, instances.At(2));
    const std::string log = Output();
    const auto close_line = [&](int i) {
        return kCloseAddressLog + net::HttpUrl(net::kLoopback, instances.At(i), "/api/v1/closeexe");
    };
    const size_t a = log.find(close_line(0));
    const size_t b = log.find(close_line(1));
    const size_t c = log.find(close_line(2));
    // Checking |c| alone is enough. A missing entry gives npos, the largest value, so a missing
    // |a| fails a < b and a missing |b| fails b < c.
    ASSERT_NE(c, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    for (pid_t pid : pids) ExpectReaped(pid);

    // Forgotten: a second close-all sends nothing.
    Post("/api/v1/closeall", "");
    EXPECT_EQ(CountOf(Output(), kCloseAddressLog), 3u);

    // A port where nothing answers is passed over without the pause.
    Open(Preview(instances.At(3), "silent"));
    Open(Preview(instances.At(4)));
    ASSERT_NE(WaitReady(instances.At(4)), 0);
    const HttpResult mixed = Post("/api/v1/closeall", "");
    EXPECT_LT(mixed.seconds, kPauseSeconds);
    // Three requests from before plus two now. Only one of the two new ports answers, so the
    // "close" events rise from three to four.
    EXPECT_EQ(CountOf(Output(), kCloseAddressLog), 5u);
    EXPECT_EQ(EventsOf("close").size(), 4u);
    StopLauncherCleanly();
}

TEST_F(LauncherTest, ConcurrentOpensAreAllRecorded) {
    StartLauncher(net::kLauncherConcurrent.port);
    const net::Entry& instances = net::kLauncherConcurrentInstances;
    const std::vector<int> ports = {instances.At(3), instances.At(0), instances.At(2),
                                    instances.At(1)};
    // Sized in advance, so each thread writes its own element and the vector does not move. No
    // lock is needed, and the results are read only after the joins.
    std::vector<HttpResult> replies(ports.size());
    std::vector<std::thread> clients;
    for (size_t i = 0; i < ports.size(); ++i) {
        // Curl() uses fixed file names inside its scratch directory, so clients sharing one would
        // overwrite each other's request and reply.
        const fs::path scratch = dir_ / ("scratch" + std::to_string(i));
        fs::create_directory(scratch);
        // The index and the path change with each turn of the loop and are captured by value. The
        // rest is captured by reference and lives until the joins below.
        clients.emplace_back([&, i, scratch] {
            const std::string body = OpenBody(Preview(ports[i]));
            replies[i] = Curl(port_, "POST", "/api/v1/openexe", &body, scratch);
        });
    }
    for (auto& client : clients) client.join();
    for (const auto& reply : replies) {
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, kReply);
    }
    for (int port : ports) ASSERT_NE(WaitReady(port), 0) << port;

    Post("/api/v1/closeall", "");
    const std::vector<Event> closes = EventsOf("close");
    ASSERT_EQ(closes.size(), ports.size());
    // The requests arrived in no fixed order, so the rising order must come from the launcher. The
    // check relies on the port entry giving larger ports for larger indexes.
    for (size_t i = 0; i < closes.size(); ++i)
        EXPECT_EQ(closes[i].port, instances.At(static_cast<int>(i)));
    StopLauncherCleanly();
}

TEST_F(LauncherTest, BadOpenBodiesStartNothing) {
    StartLauncher(net::kLauncherBadBodies.port);
    const std::string port = std::to_string(net::kLauncherBadBodiesInstance.port);
    // Most of the bodies carry a usable port with one thing wrong around it, so accepting the port
    // anyway would show as a start. The out-of-range numbers catch narrowing: cut to 16 bits,
    // 65536 would become 0, but 18446744073709551615 would become the valid port 65535. The long
    // bracket runs test very deep nesting.
    const std::vector<std::string> bodies = {
        "",
        "not json",
        "[\"preview\"]",
        "{\"preview\":" + port + "}",
        "{\"preview\":{\"hp_port\":" + port + "}}",
        "{\"other\":\"{\\\"hp_port\\\":" + port + "}\"}",
        OpenBody("not json pwd=Secr3t!pw"),
        OpenBody("{\"hp_port\":" + port),
        OpenBody("[" + port + "]"),
        OpenBody("{\"winnum\":4,\"pwd\":\"Secr3t!pw\"}"),
        OpenBody("{\"hp_port\":\"" + port + "\"}"),
        OpenBody("{\"hp_port\":" + port + ".5}"),
        OpenBody("{\"hp_port\":null}"),
        OpenBody("{\"hp_port\":0}"),
        OpenBody("{\"hp_port\":-1}"),
        OpenBody("{\"hp_port\":65536}"),
        OpenBody("{\"hp_port\":18446744073709551615}"),
        OpenBody(std::string(10000, '[') + std::string(10000, ']')),
        std::string(10000, '{'),
    };
    for (const auto& body : bodies) {
        // The trace is cut to 60 characters because the longest bodies run to many thousands.
        SCOPED_TRACE(body.substr(0, 60));
        const HttpResult reply = Post("/api/v1/openexe", body);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, kReply);
    }
    const std::string log = Output();
    EXPECT_EQ(CountOf(log, kStartedLog), 0u);
    // With equal counts, a body dropped without a log line would be noticed.
    EXPECT_EQ(CountOf(log, "openexe ignored"), bodies.size());
    EXPECT_EQ(log.find("Secr3t!pw"), std::string::npos) << "password logged in the clear";

    // Still serving, and nothing was recorded: a good open starts at once.
    const HttpResult good = Open(Preview(net::kLauncherBadBodiesInstance.port, "silent"));
    EXPECT_LT(good.seconds, kPauseSeconds);
    ASSERT_TRUE(WaitFor([&] { return Instances().size() == 1; }, 15));
    EXPECT_EQ(Instances().size(), 1u);
    StopLauncherCleanly();
}

TEST_F(LauncherTest, OtherMethodsAndTargetsDoNothing) {
    StartLauncher(net::kLauncherOtherMethods.port);
    // One recorded instance is needed here: with nothing recorded, a close-all writes no log line,
    // and a wrongly accepted one would go unseen.
    Open(Preview(net::kLauncherOtherMethodsInstances.At(0), "silent"));
    ASSERT_TRUE(WaitFor([&] { return Instances().size() == 1; }, 15));

    // A valid body with a port of its own is sent with every case, so a route matched too loosely
    // would start a second instance.
    const std::string open = OpenBody(Preview(net::kLauncherOtherMethodsInstances.At(1), "silent"));
    struct Case {
        const char* method;
        const char* target;
    };
    const std::vector<Case> cases = {
        {"GET", "/api/v1/openexe"},         {"PUT", "/api/v1/openexe"},
        {"POST", "/api/v1/openexe?x=1"},    {"POST", "/api/v1/openexe/"},
        {"POST", "/API/V1/OPENEXE"},        {"POST", "/api/v1/openexe%20"},
        {"POST", "/api/v1/closeexe"},       {"GET", "/api/v1/closeall"},
        {"POST", "/api/v1/closeall?now=1"}, {"DELETE", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const HttpResult reply = Request(c.method, c.target, &open);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, kReply);
    }
    const std::string log = Output();
    EXPECT_EQ(CountOf(log, kStartedLog), 1u);
    EXPECT_EQ(CountOf(log, kCloseAllLog), 0u);
    EXPECT_EQ(CountOf(log, kCloseAddressLog), 0u);
    StopLauncherCleanly();
}

TEST_F(LauncherTest, KeepAliveConnectionKeepsEachRequestApart) {
    StartLauncher(net::kLauncherKeepAlive.port);
    // |header| must be empty or end with its own line break, since it is placed directly before
    // Content-Length. That length is computed from the body, so the receiver can tell where the
    // next request begins.
    auto request = [](const std::string& method, const std::string& target,
                      const std::string& header, const std::string& body) {
        return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + header +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::string first = Preview(net::kLauncherKeepAliveInstances.At(0), "silent");
    const std::string second = Preview(net::kLauncherKeepAliveInstances.At(1), "silent");
    // The three requests share this connection, and each response is read before the next request
    // goes out. State left over from one request would therefore meet the next.
    RawConnection conn(net::kLauncherKeepAlive.port);
    ASSERT_TRUE(conn.connected());
    std::string status, body;
    // The GET carries a body that would start an instance if it leaked into
    // the next request; the POST in between carries a header the others lack.
    ASSERT_TRUE(conn.Send(request("GET", "/api/v1/openexe", "",
                                  OpenBody(Preview(net::kLauncherKeepAliveInstances.At(2))))));
    ASSERT_TRUE(conn.ReadResponse(&status, &body));
    EXPECT_EQ(status, "HTTP/1.1 200 OK");
    EXPECT_EQ(body, kReply);
    for (const auto& preview : {first, second}) {
        ASSERT_TRUE(
            conn.Send(request("POST", "/api/v1/openexe", "X-Extra: 1\r\n", OpenBody(preview))));
        ASSERT_TRUE(conn.ReadResponse(&status, &body));
        EXPECT_EQ(status, "HTTP/1.1 200 OK");
        EXPECT_EQ(body, kReply);
    }
    ASSERT_TRUE(WaitFor([&] { return Instances().size() == 2; }, 15));
    std::vector<std::string> arguments;
    for (const auto& instance : Instances()) arguments.push_back(instance.argv.at(1));
    // The records come in no fixed order. Sorting makes the comparison possible, and the expected
    // list assumes that the text of |first| sorts before that of |second|, which their ports
    // decide.
    std::sort(arguments.begin(), arguments.end());
    EXPECT_EQ(arguments, (std::vector<std::string>{"monitor://" + first, "monitor://" + second}));
    StopLauncherCleanly();
}

TEST_F(LauncherTest, UnparsableRequestIsAnswered500WithTheParserText) {
    StartLauncher(net::kLauncherUnparsable.port);
    RawConnection conn(net::kLauncherUnparsable.port);
    ASSERT_TRUE(conn.connected());
    // Written by hand on a raw socket because curl would fill in a valid length. "zz" is no
    // number, so the request cannot be read as HTTP.
    ASSERT_TRUE(conn.Send("POST /api/v1/openexe HTTP/1.1\r\nContent-Length: zz\r\n\r\n"));
    std::string status, body;
    ASSERT_TRUE(conn.ReadResponse(&status, &body));
    EXPECT_EQ(status, "HTTP/1.1 500 Internal Server Error");
    EXPECT_FALSE(body.empty());
    EXPECT_NE(Output().find("Http parse error"), std::string::npos);
    EXPECT_EQ(CountOf(Output(), kStartedLog), 0u);
    StopLauncherCleanly();
}

TEST_F(LauncherTest, WrongArgumentCountEndsWithValueError) {
    const std::vector<std::string> two = {std::to_string(net::kLauncherArgumentCount.At(0)),
                                          std::to_string(net::kLauncherArgumentCount.At(1))};
    // Runs once with no argument and once with two, the counts on either side of the single port
    // argument.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, two}) {
        SCOPED_TRACE(args.size());
        // Without this the messages of the first run would satisfy the checks of the second.
        fs::remove(dir_ / "launcher.out");
        const pid_t pid = SpawnLauncher(args);
        // A parent sees only the low eight bits of an exit status, so -1 arrives as 255.
        EXPECT_EQ(WaitExit(pid), 255);
        const std::string out = Output();
        EXPECT_NE(out.find("[error]"), std::string::npos) << out;
        EXPECT_NE(out.find("Value Error"), std::string::npos) << out;
    }
}

// Digits that wrap to a port, or trail off into other text, would have the launcher listen on
// some other port than meant (0: any port), on every interface.
TEST_F(LauncherTest, ArgumentThatIsNoPortEndsWithTheUsageLine) {
    const int wrapped = net::kLauncherPortArguments.At(0);
    const int trailed = net::kLauncherPortArguments.At(1);
    for (const std::string& arg :
         {std::to_string(wrapped + 65536), std::to_string(trailed) + "abc", std::string("0"),
          std::string("-1"), std::string(""), std::string("--port")}) {
        SCOPED_TRACE(arg);
        fs::remove(dir_ / "launcher.out");
        EXPECT_EQ(WaitExit(SpawnLauncher({arg})), 2);
        EXPECT_NE(Output().find("Usage: lulauncher PORT"), std::string::npos) << Output();
        EXPECT_EQ(Output().find("Http Server Start"), std::string::npos) << Output();
        EXPECT_FALSE(CanConnect(wrapped));
        EXPECT_FALSE(CanConnect(trailed));
    }
}

TEST_F(LauncherTest, HelpAndVersionArePrintedWithoutStarting) {
    struct Case {
        const char* option;
        std::string text;
    };
    for (const Case& c : {Case{"--help", "Usage: lulauncher PORT"},
                          Case{"--version", std::string("lulauncher ") + LU_VERSION + "\n"}}) {
        SCOPED_TRACE(c.option);
        fs::remove(dir_ / "launcher.out");
        EXPECT_EQ(WaitExit(SpawnLauncher({c.option})), 0);
        EXPECT_EQ(Output().rfind(c.text, 0), 0u) << Output();
        EXPECT_EQ(Output().find("Http Server Start"), std::string::npos) << Output();
    }
}

TEST_F(LauncherTest, BusyPortEndsWithAnErrorInsteadOfSuccess) {
    const std::string port = std::to_string(net::kLauncherBusy.port);
    StartLauncher(net::kLauncherBusy.port);
    const std::string before = Output();
    const pid_t second = SpawnLauncher({port});
    EXPECT_EQ(WaitExit(second), 255);
    // Both launchers append to the same file. Cutting off the earlier text leaves only what was
    // written since the second one was started.
    EXPECT_NE(Output().substr(before.size()).find("Http Server Start failed, = 0.0.0.0:" + port),
              std::string::npos)
        << Output();
    // The first one is unharmed.
    const HttpResult reply = Post("/api/v1/closeall", "");
    EXPECT_EQ(reply.status, 200);
    StopLauncherCleanly();
}

TEST_F(LauncherTest, TokenIsAskedOfEveryRequestBeforeItActs) {
    const std::string token = "launcher-t0ken-e1";
    UseOwnLauncher(R"({"launcher_api":{"bind":")" + std::string(net::kLoopback) + R"(","token":")" +
                   token + R"("}})");
    StartLauncher(net::kLauncherToken.port);
    auto request = [](const std::string& method, const std::string& target,
                      const std::string& header, const std::string& body) {
        return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + header +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    // In order: no token, a wrong one, the right one under another scheme, and the right one with
    // an extra character, which a mere prefix comparison would accept.
    const std::vector<std::string> refused = {
        "",
        "Authorization: Bearer presented-x\r\n",
        "Authorization: Basic " + token + "\r\n",
        "Authorization: Bearer " + token + "x\r\n",
    };
    // The unknown route shows that the token is checked before the target is looked at; without a
    // token setting it would get the plain reply.
    const std::pair<const char*, const char*> targets[] = {
        {"POST", "/api/v1/openexe"}, {"POST", "/api/v1/closeall"}, {"GET", "/no/such/route"}};
    const std::string open = OpenBody(Preview(net::kLauncherTokenInstance.port, "silent"));
    // The twelve refused requests and the accepted one use this one connection, so a refusal must
    // neither close it nor leave part of its body to be read as the next request.
    RawConnection conn(net::kLauncherToken.port);
    ASSERT_TRUE(conn.connected());
    std::string status, body;
    for (const std::string& header : refused) {
        for (const auto& [method, target] : targets) {
            SCOPED_TRACE(header + method + " " + target);
            ASSERT_TRUE(conn.Send(request(method, target, header, open)));
            ASSERT_TRUE(conn.ReadResponse(&status, &body));
            EXPECT_EQ(status, "HTTP/1.1 401 Unauthorized");
            EXPECT_EQ(body, "{\"msg\":\"unauthorized\",\"result\":0}");
        }
    }
    EXPECT_EQ(CountOf(Output(), kStartedLog), 0u);
    EXPECT_EQ(CountOf(Output(), kCloseAllLog), 0u);

    ASSERT_TRUE(conn.Send(
        request("POST", "/api/v1/openexe", "Authorization: Bearer " + token + "\r\n", open)));
    ASSERT_TRUE(conn.ReadResponse(&status, &body));
    EXPECT_EQ(status, "HTTP/1.1 200 OK");
    EXPECT_EQ(body, kReply);
    EXPECT_TRUE(WaitFor([&] { return Instances().size() == 1; }, 15));
    EXPECT_EQ(Output().find(token), std::string::npos) << "the token reached the log";
    EXPECT_EQ(Output().find("presented-x"), std::string::npos) << "a presented token was logged";
    StopLauncherCleanly();
}

// The token may sit in a file of its own (its first line); a file holding a token that other
// users may read, the configuration itself or the token file, is warned of at start.
TEST_F(LauncherTest, TokenFileGuardsTheLauncherAndAReadableHolderIsWarnedOf) {
    const std::string token = "launcher-file-t0ken";
    const std::string bind = std::string(R"("bind":")") + net::kLoopback + "\"";
    struct Case {
        const char* name;
        std::string api;     // the "launcher_api" object
        const char* file;    // the token file below resources/, or null
        mode_t file_mode;    // of the token file
        mode_t config_mode;  // of the configuration file
        const char* warned;  // the file the warning names, or null
    };
    const Case cases[] = {
        {"own file", "{" + bind + R"(,"token_file":"launcher.token"})", "launcher.token", 0600,
         0644, nullptr},
        {"group may read the file", "{" + bind + R"(,"token_file":"launcher.token"})",
         "launcher.token", 0640, 0600, "resources/launcher.token holds an access token"},
        {"others may read the file", "{" + bind + R"(,"token_file":"launcher.token"})",
         "launcher.token", 0604, 0600, "resources/launcher.token holds an access token"},
        {"token in an own configuration", "{" + bind + R"(,"token":")" + token + "\"}", nullptr, 0,
         0600, nullptr},
        {"token in a readable configuration", "{" + bind + R"(,"token":")" + token + "\"}", nullptr,
         0, 0644, "resources/Lumigrid.json holds an access token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "program");
        fs::remove(dir_ / "launcher.out");
        UseOwnLauncher(R"({"launcher_api":)" + c.api + "}");
        const fs::path resources = dir_ / "program" / "resources";
        if (c.file != nullptr) {
            // Only the first line is the token, without its line end.
            WriteFile(resources / c.file, token + "\r\nnot the token\n");
            fs::permissions(resources / c.file, static_cast<fs::perms>(c.file_mode));
        }
        fs::permissions(resources / "Lumigrid.json", static_cast<fs::perms>(c.config_mode));
        StartLauncher(net::kLauncherTokenFile.port);
        RawConnection conn(net::kLauncherTokenFile.port);
        ASSERT_TRUE(conn.connected());
        std::string status, body;
        for (const std::string& header :
             {std::string(), "Authorization: Bearer " + token + "\r\n"}) {
            ASSERT_TRUE(conn.Send("POST /api/v1/closeall HTTP/1.1\r\nHost: 127.0.0.1\r\n" + header +
                                  "Content-Length: 0\r\n\r\n"));
            ASSERT_TRUE(conn.ReadResponse(&status, &body));
            EXPECT_EQ(status, header.empty() ? "HTTP/1.1 401 Unauthorized" : "HTTP/1.1 200 OK");
        }
        const std::string out = Output();
        EXPECT_EQ(CountOf(out, "holds an access token"), c.warned != nullptr ? 1u : 0u) << out;
        if (c.warned != nullptr) {
            EXPECT_NE(out.find(c.warned), std::string::npos) << out;
        }
        EXPECT_EQ(out.find(token), std::string::npos) << "the token reached the log";
        StopLauncherCleanly();
    }
}

TEST_F(LauncherTest, UnusableAccessSettingsEndTheLauncher) {
    struct Case {
        const char* name;
        const char* config;
        const char* log_text;
    };
    const std::string port = std::to_string(net::kLauncherUnusable.port);
    const std::string unbindable =
        std::string("Http Server Start failed, = ") + net::kNotOnThisMachine + ":" + port;
    const std::string unbindable_config =
        std::string(R"({"launcher_api":{"bind":")") + net::kNotOnThisMachine + R"("}})";
    const Case cases[] = {
        {"address not on the machine", unbindable_config.c_str(), unbindable.c_str()},
        {"token not text", R"({"launcher_api":{"token":5}})",
         "\"launcher_api\".\"token\" is not text"},
        {"wall token not text", R"({"control_api":{"token":[]}})",
         "\"control_api\".\"token\" is not text"},
        {"not JSON", "{\"launcher_api\":", "not a JSON object"},
        {"token file missing", R"({"launcher_api":{"token_file":"no-such.token"}})",
         "program/resources/no-such.token cannot be read: No such file"},
        {"token file empty", R"({"launcher_api":{"token_file":"/dev/null"}})",
         "\"token_file\" /dev/null holds no token on its first line"},
        {"wall token file missing", R"({"control_api":{"token_file":"/nonexistent/wall.token"}})",
         "\"control_api\": \"token_file\" /nonexistent/wall.token cannot be read: No such file"},
        {"token and token file", R"({"launcher_api":{"token":"t","token_file":"t.token"}})",
         "\"token\" and \"token_file\" are both set"},
        {"token file not text", R"({"launcher_api":{"token_file":1}})",
         "\"launcher_api\".\"token_file\" is not text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "program");
        fs::remove(dir_ / "launcher.out");
        UseOwnLauncher(c.config);
        EXPECT_EQ(WaitExit(SpawnLauncher({port})), 255);
        EXPECT_NE(Output().find(c.log_text), std::string::npos) << Output();
        EXPECT_FALSE(CanConnect(net::kLauncherUnusable.port));
    }
}

// The launcher checks the file its walls read too: a broken key is named, and it runs on.
TEST_F(LauncherTest, BrokenKeysAreNamedAndTheLauncherRunsOn) {
    UseOwnLauncher(R"({"port":"25559","param":{"ctrlspeed":10},"launcher_api":{"bind":")" +
                   std::string(net::kLoopback) + R"("}})");
    StartLauncher(net::kLauncherConfigLines.port);
    for (const char* line :
         {"Lumigrid.json: \"port\" must be an integer from 1 to 65535; using 25559",
          "Lumigrid.json: \"param\".\"ctrlspeed\" must be an integer from 1 to 9; using 2"}) {
        EXPECT_EQ(CountOf(Output(), line), 2u) << "on standard error and in the log\n" << Output();
    }
    EXPECT_EQ(Post("/api/v1/closeall", "").body, kReply);
    StopLauncherCleanly();
}

}  // namespace

// The instances route lists what the launcher started, sees an instance end by itself, and
// forgets every instance with a close-all; other methods and query strings get the plain
// reply, as on the other routes.
TEST_F(LauncherTest, InstancesRouteListsStartedProcessesAndSeesThemEnd) {
    const int kInstance = net::kLauncherListingInstance.port;
    StartLauncher(net::kLauncherListing.port);
    // A reply that is not a JSON object fails the check and yields an empty array, so the caller
    // continues without an exception. The result 1 sets this route apart from the plain reply,
    // which carries 0.
    const auto instances = [&] {
        const HttpResult reply = Request("GET", "/api/v1/instances", nullptr);
        EXPECT_EQ(reply.status, 200);
        const json parsed = json::parse(reply.body, nullptr, false);
        EXPECT_TRUE(parsed.is_object() && parsed.value("result", 0) == 1) << reply.body;
        return parsed.is_object() ? parsed.value("instances", json::array()) : json::array();
    };
    EXPECT_EQ(instances(), json::array());

    const auto opened_at = std::chrono::system_clock::now();
    Open(Preview(kInstance));
    const pid_t pid = WaitReady(kInstance);
    ASSERT_NE(pid, 0);
    json listed = instances();
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0].value("hp_port", 0), kInstance);
    EXPECT_EQ(listed[0].value("pid", 0), pid);
    EXPECT_EQ(listed[0].value("running", false), true);
    const std::string started = listed[0].value("started", "");
    std::tm parsed{};
    ASSERT_NE(strptime(started.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parsed), nullptr) << started;
    // The text ends in Z and means UTC, so timegm is used; mktime would read it as local time. The
    // text has whole seconds, so an instance opened at 12:00:00.7 may show 12:00:00, before
    // |opened_at|. That is why the absolute difference is compared.
    const auto started_at = std::chrono::system_clock::from_time_t(timegm(&parsed));
    EXPECT_LE(std::chrono::abs(started_at - opened_at), std::chrono::seconds(60)) << started;

    for (const char* target : {"/api/v1/instances?x=1", "/api/v1/instances/"}) {
        EXPECT_EQ(Request("GET", target, nullptr).body, kReply) << target;
    }
    EXPECT_EQ(Request("POST", "/api/v1/instances", nullptr).body, kReply);

    // The instance leaves when asked directly; the launcher still lists it, no longer running.
    const std::string none;
    // This goes to the instance's own port and bypasses the launcher, which can learn of the end
    // only by noticing that its child has exited.
    Curl(kInstance, "POST", "/api/v1/closeexe", &none, dir_ / "scratch");
    ExpectReaped(pid);
    EXPECT_TRUE(WaitFor(
        [&] {
            const json now = instances();
            // The default of true makes an entry without the field count as still running, so a
            // missing field cannot pass for an ended instance.
            return now.size() == 1 && now[0].value("running", true) == false;
        },
        15))
        << instances().dump();

    // The entry of an instance that has already ended must be dropped as well, although there is
    // nothing left to close.
    Post("/api/v1/closeall", "");
    EXPECT_EQ(instances(), json::array());
    StopLauncherCleanly();
}
