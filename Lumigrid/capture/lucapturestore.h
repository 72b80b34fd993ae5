// The capture folder: safe file names for captures, and a size cap so that captures polled for
// weeks cannot fill the disk.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

// Where a capture goes: the capture folder, and the window's index and channel name that the
// file's name is made of.
struct LuCaptureTarget {
    QString folder;
    int index = -1;
    QString name;
};

// Thread contract: Save and SetCapBytes may run on any thread; mutex_ serialises them, so
// one save's pruning never races another's. Walls started from the same directory share the
// folder and prune it too: a file that another process removed first is not an error.
class LuCaptureStore {
public:
    // The longest name part taken from a peer, in UTF-8 bytes: the file name stays far below
    // the 255 bytes a Linux file system allows, whatever the channel is called.
    static constexpr int kMaxNamePartBytes = 64;

    explicit LuCaptureStore(qint64 cap_bytes);

    // The store every capture of this process goes through.
    static LuCaptureStore& Shared();

    // The folder keeps at most |cap_bytes| of captures from the next save on; 0 keeps none.
    void SetCapBytes(qint64 cap_bytes);
    // Writes |png| as "<time>_<index>_<name>.png" into |folder| (created when missing), then
    // removes the oldest captures until the folder is within the cap. Returns the file's
    // path, empty when nothing was kept (a failure is logged).
    QString Save(const QString& folder, int index, const QString& channel_name,
                 const QByteArray& png);

    // |text| fit for a file name: letters, digits, '-', '_' and '.' kept, anything else and
    // the second of two dots in a row become '_', cut to kMaxNamePartBytes.
    static QString SafeNamePart(const QString& text);

private:
    struct Capture {
        std::int64_t time_ns;  // last modification
        std::string name;
        std::uint64_t bytes;
    };

    // Size and modification time of the file at |path| in one system call; false when it is
    // gone or no regular file.
    static bool StatCapture(const std::string& path, Capture* capture);
    void Rescan(const QString& folder);
    void Prune(const QString& folder);

    std::mutex mutex_;
    // All under mutex_. The captures of indexed_folder_, oldest first, and their total: a full
    // folder holds thousands, and reading it on every save cost up to a tenth of a second.
    // It is read again every kRescanEvery saves to count captures other walls sharing the
    // folder wrote, and to forget those they removed.
    qint64 cap_bytes_;
    QString indexed_folder_;
    std::deque<Capture> captures_;
    std::uint64_t total_bytes_ = 0;
    int saves_since_scan_ = 0;
};
