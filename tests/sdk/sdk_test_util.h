// Helpers shared by the SDK tests: where the library and its plug-ins are, what the library
// logged on the calling thread, and what the recording plug-in was asked to do.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace sdktest {

// Directory that holds the libLuSdk.so the tests are linked against.
std::string SdkDir();
// devplugins/X/libX.so beside that library.
std::string PluginFile(const std::string& name);
// True when the plug-in file is mapped into this process (does not load it).
bool PluginLoaded(const std::string& file);
// Looks up a symbol in an already loaded plug-in; null when not loaded or not exported.
void* PluginSymbol(const std::string& file, const char* symbol);

struct LogLine {
    std::string level;    // "trace", "error", ...
    std::string message;  // text after " - "
};

// Directory of the SDK's log files.
extern const char* const kSdkLogDir;

// Collects the lines the calling thread wrote to the SDK's log files after construction.
// The library moves the process's log between per-type files, so every file of the SDK log
// directory is watched; other processes' lines are told apart by the thread id.
class LogTap {
public:
    LogTap();
    // |only_file|: a file name inside the log directory ("YW_lusdk.log"); empty for all.
    std::vector<LogLine> Lines(const std::string& only_file = "") const;
    // Messages at |level| (any level when empty).
    std::vector<std::string> Messages(const std::string& level = "") const;
    bool Has(const std::string& level, const std::string& message) const;
    // Lines whose message contains |needle|.
    int CountContaining(const std::string& needle) const;
    // All new bytes of the watched files, from every thread and process.
    std::string RawText(const std::string& only_file = "") const;

private:
    std::map<std::string, long long> start_sizes_;
};

// The recording plug-in of device type 4 ("YW").
class Recorder {
public:
    // The plug-in must have been loaded by the library (a successful log-on of type 4).
    static std::vector<std::string> Journal();
    static void ClearJournal();
    static int Counter(const char* name);
    // The login id the plug-in returned for the journal's last "Logon" line.
    static int LastLoginId();
    static int LastPreviewId();
    // The next GetState or PushDefEvent the plug-in gets waits inside it until OpenGate.
    static void HoldNextCall();
    // Waits (bounded) until that call has arrived; how many calls wait at the gate.
    static int AwaitHeldCall();
    static void OpenGate();
};

}  // namespace sdktest
