/*
 * Gives the SDK tests three views of the library: whether a plug-in is mapped, what the calling
 * thread logged, and what the recording plug-in received. Plug-in paths are derived from where the
 * dynamic loader found libLuSdk.so, so that library must already be loaded. A LogTap remembers
 * file sizes when it is built and later reads what lies past them, so build it before the calls
 * under test. The Recorder functions look up exported functions of the loaded YW plug-in on each
 * call and throw when one cannot be found.
 */
#include "sdk_test_util.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sdktest {

const char* const kSdkLogDir = "/var/log/Lumigrid/sdk";

namespace {

// Keyed by full path. A directory that cannot be opened gives an empty map, so log files created
// later count as new from their first byte.
std::map<std::string, long long> LogFileSizes() {
    std::map<std::string, long long> sizes;
    if (DIR* dir = opendir(kSdkLogDir)) {
        while (dirent* entry = readdir(dir)) {
            // Rotated files (X_lusdk.1.log, ...) only hold what the current ones held before.
            const std::string name = entry->d_name;
            const std::string suffix = "_lusdk.log";
            // The length test comes first because the unsigned subtraction would wrap for short
            // names. "YW_lusdk.log" has 12 characters and is compared from position 2;
            // "YW_lusdk.1.log" ends in "usdk.1.log" and is skipped.
            if (name.size() < suffix.size() ||
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
                continue;
            }
            const std::string path = std::string(kSdkLogDir) + "/" + entry->d_name;
            struct stat st {};
            if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) sizes[path] = st.st_size;
        }
        closedir(dir);
    }
    return sizes;
}

std::string ReadFrom(const std::string& path, long long offset) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    const long long size = in.tellg();
    // A file that shrank was rotated: everything in it is new.
    if (size < offset) offset = 0;
    in.seekg(offset);
    std::ostringstream out;
    // With nothing new to read, or a file that did not open, this inserts no characters and the
    // result is an empty string.
    out << in.rdbuf();
    return out.str();
}

// F must match the exported function's real signature, since the cast is unchecked. Throwing here
// keeps callers from calling through a null pointer.
template <typename F>
F Symbol(const char* name) {
    void* sym = PluginSymbol(PluginFile("YW"), name);
    if (sym == nullptr) throw std::runtime_error(std::string("YW plug-in lacks ") + name);
    return reinterpret_cast<F>(sym);
}

// Scans from the newest line back to the first that starts with the verb and parses the number
// after its last "-> ", so a line ending in "-> 7" gives 7. Without such a line the result is -1.
int LastId(const char* verb) {
    const auto journal = Recorder::Journal();
    for (auto it = journal.rbegin(); it != journal.rend(); ++it) {
        if (it->rfind(verb, 0) == 0) return std::stoi(it->substr(it->rfind("-> ") + 3));
    }
    return -1;
}

}  // namespace

std::string SdkDir() {
    // Asked by name, not by a function address, which a non-PIE program would resolve to its
    // own PLT.
    void* sdk = dlopen("libLuSdk.so", RTLD_NOW | RTLD_NOLOAD);
    if (sdk == nullptr) throw std::runtime_error("libLuSdk.so is not loaded");
    link_map* map = nullptr;
    const int rc = dlinfo(sdk, RTLD_DI_LINKMAP, &map);
    // Gives back only the reference taken by the dlopen above. The program's own link keeps the
    // library mapped, so the link map can still be read.
    dlclose(sdk);
    if (rc != 0 || map == nullptr) throw std::runtime_error("no link map for libLuSdk.so");
    const std::string file = map->l_name;
    return file.substr(0, file.rfind('/'));
}

std::string PluginFile(const std::string& name) {
    return SdkDir() + "/devplugins/" + name + "/lib" + name + ".so";
}

bool PluginLoaded(const std::string& file) {
    // RTLD_NOLOAD still takes a reference on success; closing it keeps this probe from holding the
    // plug-in in memory.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

void* PluginSymbol(const std::string& file, const char* symbol) {
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return nullptr;
    void* sym = dlsym(handle, symbol);
    // The library keeps its own reference, so the address stays good after this close.
    dlclose(handle);
    return sym;
}

LogTap::LogTap() : start_sizes_(LogFileSizes()) {}

// Lists the directory again on each call, so files created since construction are read from offset
// 0. Text is joined in path order, not in the order of writing across files.
std::string LogTap::RawText(const std::string& only_file) const {
    std::string text;
    for (const auto& [path, size] : LogFileSizes()) {
        (void)size;
        if (!only_file.empty() && path != std::string(kSdkLogDir) + "/" + only_file) continue;
        const auto it = start_sizes_.find(path);
        text += ReadFrom(path, it == start_sizes_.end() ? 0 : it->second);
    }
    return text;
}

std::vector<LogLine> LogTap::Lines(const std::string& only_file) const {
    const std::string tid = std::to_string(static_cast<long>(syscall(SYS_gettid)));
    std::vector<LogLine> lines;
    std::istringstream in(RawText(only_file));
    std::string line;
    while (std::getline(in, line)) {
        // "[date time tid][level]... - message"
        const auto close = line.find(']');
        if (line.empty() || line[0] != '[' || close == std::string::npos) continue;
        const std::string stamp = line.substr(1, close - 1);
        // The space before the id is checked too: for thread 42, a stamp ending in "142" also ends
        // in "42" but belongs to another thread.
        if (stamp.size() <= tid.size() ||
            stamp.compare(stamp.size() - tid.size(), tid.size(), tid) != 0 ||
            stamp[stamp.size() - tid.size() - 1] != ' ') {
            continue;
        }
        // For "[d t 42][error][f] - boom" the level is "error" and the message "boom". Lines
        // without this shape, such as the later lines of a multi-line message, are dropped.
        const auto level_end = line.find(']', close + 2);
        const auto dash = line.find("] - ", close);
        if (level_end == std::string::npos || dash == std::string::npos) continue;
        lines.push_back({line.substr(close + 2, level_end - close - 2), line.substr(dash + 4)});
    }
    return lines;
}

std::vector<std::string> LogTap::Messages(const std::string& level) const {
    std::vector<std::string> out;
    for (const auto& line : Lines()) {
        if (level.empty() || line.level == level) out.push_back(line.message);
    }
    return out;
}

bool LogTap::Has(const std::string& level, const std::string& message) const {
    for (const auto& m : Messages(level)) {
        if (m == message) return true;
    }
    return false;
}

// Counts lines at any level, and a line counts once even if it holds the text twice.
int LogTap::CountContaining(const std::string& needle) const {
    int n = 0;
    for (const auto& m : Messages()) n += m.find(needle) != std::string::npos ? 1 : 0;
    return n;
}

std::vector<std::string> Recorder::Journal() {
    auto journal = Symbol<size_t (*)(char*, size_t)>("YW_TestJournal");
    // The first call asks only for the length, and one byte is added for the terminator. The
    // journal may grow before the second call, so the result is cut to what the buffer can hold:
    // 10 then 14 keeps 10.
    std::string text(journal(nullptr, 0) + 1, '\0');
    const size_t length = journal(&text[0], text.size());
    text.resize(std::min(length, text.size() - 1));
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

void Recorder::ClearJournal() {
    Symbol<void (*)()>("YW_TestClearJournal")();
}

int Recorder::Counter(const char* name) {
    return Symbol<int (*)(const char*)>("YW_TestCounter")(name);
}

int Recorder::LastLoginId() {
    // The trailing space makes the whole first word match, not just its beginning.
    return LastId("Logon ");
}

int Recorder::LastPreviewId() {
    return LastId("Start ");
}

// Arm this before another thread makes the call to be held, then use AwaitHeldCall and finally
// OpenGate to release that thread.
void Recorder::HoldNextCall() {
    Symbol<void (*)()>("YW_TestHoldNextCall")();
}

int Recorder::AwaitHeldCall() {
    return Symbol<int (*)()>("YW_TestAwaitHeldCall")();
}

void Recorder::OpenGate() {
    Symbol<void (*)()>("YW_TestOpenGate")();
}

}  // namespace sdktest
