// The capture folder: names made from peer text stay inside it, and the size cap removes the
// oldest captures first.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <string>
#include <thread>
#include <vector>

#include "capture/lucapturestore.h"

namespace {

constexpr qint64 kMiB = 1024 * 1024;

QByteArray Noise(int bytes) {
    QByteArray data(bytes, '\0');
    for (char& c : data) c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return data;
}

qint64 FolderBytes(const QString& folder) {
    qint64 total = 0;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files)) total += info.size();
    return total;
}

struct NameCase {
    const char* name;
    QString text;
    QString expected;
};

}  // namespace

TEST(CaptureStore, NamePartsKeepOnlySafeCharacters) {
    const std::vector<NameCase> cases = {
        {"plain", "camera-1_a.b", "camera-1_a.b"},
        {"space", "camera 1", "camera_1"},
        {"separator", "a/b", "a_b"},
        {"climbing", "../../x", ".__.__x"},
        {"dot dot alone", "..", "._"},
        {"control and backslash", QString::fromLatin1("x\x01y\\z"), "x_y_z"},
        {"letters of any script", QString::fromUtf8("\xe5\x8d\x97\xe9\x97\xa8 2"),
         QString::fromUtf8("\xe5\x8d\x97\xe9\x97\xa8_2")},
        {"long", QString(300, 'n'), QString(64, 'n')},
        // 3-byte letters: 21 of them fill 63 bytes, a 22nd would pass 64.
        {"long in UTF-8", QString(30, QChar(0x5357)), QString(21, QChar(0x5357))},
        {"empty", "", ""},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString safe = LuCaptureStore::SafeNamePart(c.text);
        EXPECT_EQ(safe, c.expected);
        EXPECT_LE(safe.toUtf8().size(), LuCaptureStore::kMaxNamePartBytes);
        EXPECT_FALSE(safe.contains('/'));
        EXPECT_FALSE(safe.contains(".."));
    }
}

TEST(CaptureStore, CapKeepsTheNewestCapturesAndLeavesOtherFiles) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.filePath("cache/imgs");
    LuCaptureStore store(1 * kMiB);
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile foreign(QDir(folder).filePath("notes.txt"));
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    foreign.write(Noise(1000));
    foreign.close();

    constexpr int kCaptures = 200;
    constexpr int kCaptureBytes = 20 * 1024;
    std::vector<QString> saved;
    for (int i = 0; i < kCaptures; ++i) {
        saved.push_back(store.Save(folder, i, "cam", Noise(kCaptureBytes)));
        ASSERT_FALSE(saved.back().isEmpty()) << i;
        ASSERT_EQ(QFileInfo(saved.back()).absolutePath(), QDir(folder).absolutePath());
    }
    qint64 png_bytes = 0;
    for (const QFileInfo& info : QDir(folder).entryInfoList({"*.png"}, QDir::Files)) {
        png_bytes += info.size();
    }
    EXPECT_LE(png_bytes, 1 * kMiB);
    EXPECT_GT(png_bytes, 1 * kMiB - 2 * kCaptureBytes) << "more removed than the cap asks";
    // The newest ones stay; captures of one clock tick may be ordered either way, so only
    // those well inside the kept range are checked.
    for (int i = kCaptures - 40; i < kCaptures; ++i) {
        EXPECT_TRUE(QFile::exists(saved[i])) << "capture " << i << " was removed";
    }
    for (int i = 0; i < kCaptures - 60; ++i) {
        EXPECT_FALSE(QFile::exists(saved[i])) << "capture " << i << " was kept";
    }
    EXPECT_TRUE(foreign.exists()) << "a file that is no capture was removed";
}

TEST(CaptureStore, ZeroCapKeepsNothing) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    LuCaptureStore store(0);
    EXPECT_TRUE(store.Save(root.path(), 1, "cam", Noise(100)).isEmpty());
    EXPECT_TRUE(QDir(root.path()).entryList(QDir::Files).isEmpty());
}

// Saves from several threads (cells captured on a pool) never leave the folder over its cap.
TEST(CaptureStore, ConcurrentSavesStayWithinTheCap) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    LuCaptureStore store(256 * 1024);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store, &root, t] {
            for (int i = 0; i < 40; ++i) store.Save(root.path(), t * 100 + i, "cam", Noise(16384));
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_LE(FolderBytes(root.path()), 256 * 1024);
    EXPECT_FALSE(QDir(root.path()).entryList(QDir::Files).isEmpty());
}
