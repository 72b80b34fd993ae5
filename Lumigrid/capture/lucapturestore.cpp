/*
 * Writes captures into a folder and deletes the oldest ones once their total size passes a cap. A
 * save writes its file first, then brings an in-memory index up to date, either by adding that one
 * file or by reading the folder again, and last prunes from the old end of the index. The index
 * describes one folder at a time, so a save into another folder rebuilds it. One mutex is held for
 * the whole save, so the private helpers rely on their caller for locking.
 */
#include "capture/lucapturestore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "app/luconfig.h"
#include "app/stdafx.h"

namespace {

// Saves between two readings of the folder: other walls' captures count towards the cap after
// at most this many of ours, and a reading of thousands of files is spread thin.
constexpr int kRescanEvery = 64;

bool Kept(uint code_point) {
    if (code_point == '-' || code_point == '_' || code_point == '.') return true;
    return QChar::isLetterOrNumber(code_point);
}

}  // namespace

LuCaptureStore::LuCaptureStore(qint64 cap_bytes) : cap_bytes_(cap_bytes) {}

LuCaptureStore& LuCaptureStore::Shared() {
    static LuCaptureStore store(LuConfig::kDefaultCaptureCacheMb * LuConfig::kMiB);
    return store;
}

void LuCaptureStore::SetCapBytes(qint64 cap_bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    cap_bytes_ = cap_bytes;
}

QString LuCaptureStore::SafeNamePart(const QString& text) {
    QString safe;
    int bytes = 0;
    uint previous = 0;
    // Goes by code points, not UTF-16 units, so the length cut cannot split a surrogate pair.
    for (uint code_point : text.toUcs4()) {
        uint kept = Kept(code_point) ? code_point : '_';
        // Compares with what was written, not with what was read, so "..." becomes "._.".
        if (kept == '.' && previous == '.') kept = '_';
        const QString piece = QString::fromUcs4(&kept, 1);
        const int piece_bytes = piece.toUtf8().size();
        // Stops before a character that would not fit whole: after 21 three-byte characters (63
        // bytes) a 22nd would make 66, so the result stays at 63.
        if (bytes + piece_bytes > kMaxNamePartBytes) break;
        safe += piece;
        bytes += piece_bytes;
        previous = kept;
    }
    return safe;
}

QString LuCaptureStore::Save(const QString& folder, int index, const QString& channel_name,
                             const QByteArray& png) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Also keeps a negative cap away from Prune, where the cast to unsigned would turn it into a
    // huge one.
    if (cap_bytes_ <= 0) return QString();
    if (!QDir().mkpath(folder)) {
        LU_WARN("capture folder {} cannot be created", LuStr(folder));
        return QString();
    }
    const QString file =
        QDir(folder).filePath(QString("%1_%2_%3.png")
                                  .arg(QDateTime::currentDateTime().toString("yyyyMMddhhmmsszzz"),
                                       QString::number(index), SafeNamePart(channel_name)));
    // No QSaveFile: its flush to the disk cost milliseconds per capture, for a cache.
    QFile out(file);
    // The flush hands QFile's buffer to the system, so that a write error shows here and the stat
    // below sees the full size.
    if (!out.open(QIODevice::WriteOnly) || out.write(png) != png.size() || !out.flush()) {
        LU_WARN("save widget screen failed {}", LuStr(file));
        return QString();
    }
    Capture capture;
    // 63 saves into the same folder are added one by one and the 64th reads the folder again. That
    // reading finds the file just written, so it must not be added a second time.
    if (folder != indexed_folder_ || ++saves_since_scan_ >= kRescanEvery) {
        Rescan(folder);
    } else if (StatCapture(file.toStdString(), &capture)) {
        total_bytes_ += capture.bytes;
        captures_.push_back(std::move(capture));
    }
    Prune(folder);
    return file;
}

bool LuCaptureStore::StatCapture(const std::string& path, Capture* capture) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    capture->time_ns =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    capture->name = std::filesystem::path(path).filename().string();
    capture->bytes = static_cast<std::uint64_t>(info.st_size);
    return true;
}

void LuCaptureStore::Rescan(const QString& folder) {
    namespace fs = std::filesystem;
    indexed_folder_ = folder;
    captures_.clear();
    total_bytes_ = 0;
    saves_since_scan_ = 0;
    std::vector<Capture> found;
    std::error_code ec;
    // With an error code the iterator does not throw: an unreadable folder ends the loop, and the
    // index holds what was found until then.
    for (fs::directory_iterator it(fs::path(folder.toStdString()), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().extension() != ".png") continue;
        Capture capture;
        // One stat per file: a gone file (another wall pruned it) or a directory is skipped.
        if (!StatCapture(it->path().string(), &capture)) continue;
        total_bytes_ += capture.bytes;
        found.push_back(std::move(capture));
    }
    // The name, which starts with the capture time, orders captures of one clock tick.
    std::sort(found.begin(), found.end(), [](const Capture& a, const Capture& b) {
        return a.time_ns != b.time_ns ? a.time_ns < b.time_ns : a.name < b.name;
    });
    captures_.assign(std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

void LuCaptureStore::Prune(const QString& folder) {
    const auto cap = static_cast<std::uint64_t>(cap_bytes_);
    int removed = 0;
    int failed = 0;
    while (total_bytes_ > cap && !captures_.empty()) {
        const Capture& oldest = captures_.front();
        const QString path = QDir(folder).filePath(QString::fromStdString(oldest.name));
        // Not there any more counts as removed: another wall took it first.
        if (QFile::remove(path) || !QFile::exists(path)) {
            ++removed;
        } else {
            ++failed;
        }
        // A file that could not be removed leaves the index too, or the loop would try it for
        // ever; the next rescan counts it again. The size is subtracted before pop_front because
        // oldest refers into the deque.
        total_bytes_ -= oldest.bytes;
        captures_.pop_front();
    }
    if (failed > 0) {
        LU_WARN("capture folder {}: {} old captures cannot be removed", LuStr(folder), failed);
    } else if (removed > 0) {
        LU_DEBUG("capture folder {} pruned: {} files removed, {} bytes kept", LuStr(folder),
                 removed, total_bytes_);
    }
}
