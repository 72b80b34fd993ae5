// Embedded pictures, the default skin bundle and style sheet, and the translation file.
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QResource>
#include <QTest>
#include <QTranslator>

#include <string>

#include "window/layoutframe.h"
#include "window/luctrl.h"
#include "window/luheader.h"
#include "widget_helpers.h"

namespace {

// Loads the built pictures, skin bundle, style sheet and translation file and checks them by their
// pixels, bytes and rendered widgets. The tests that need the skin run on a shared fixture, which
// registers the bundle so that ":/default_skin/" paths resolve and afterwards clears the
// application-wide style sheet. Image checks either load a resource path directly or grab a styled
// widget and compare or measure the result. The directory constant ends in a slash because file
// names are appended to it directly.
const QString kSkinDir = QStringLiteral(LU_BIN_DIR "/resources/skins/Lumigrid/");

// A file that cannot be opened and an empty file both give an empty array, so a caller that
// depends on the contents has to check the size itself.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Looks for an exact alpha value and stops at the first hit. A null image has zero width and
// height, so it gives false.
bool HasAlpha(const QImage& img, int alpha) {
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            if (qAlpha(img.pixel(x, y)) == alpha) return true;
        }
    }
    return false;
}

// Collects Qt's warnings while alive (style sheet parse errors are reported that way).
class WarningCollector {
public:
    WarningCollector() {
        // The list is static because Qt's message handler is a plain function that carries no
        // object. It therefore outlives each collector and has to be emptied here, or messages of
        // an earlier one would be counted again.
        messages().clear();
        previous_ = qInstallMessageHandler(&WarningCollector::Handle);
    }
    // Puts back the handler that was active before, so nested collectors would have to end in
    // reverse order of creation.
    ~WarningCollector() { qInstallMessageHandler(previous_); }
    static QStringList& messages() {
        static QStringList list;
        return list;
    }

private:
    static void Handle(QtMsgType type, const QMessageLogContext&, const QString& msg) {
        // Keeps warnings and anything more severe. Nothing is passed on to the previous handler,
        // so messages stay off the console while a collector lives.
        if (type != QtDebugMsg && type != QtInfoMsg) messages().append(msg);
    }
    QtMessageHandler previous_ = nullptr;
};

// Registers the default skin bundle for one test.
class SkinTest : public ::testing::Test {
protected:
    void SetUp() override {
        LuInitWidgetResources();
        // A fatal failure here makes the framework skip the test body, though TearDown still runs.
        ASSERT_TRUE(QResource::registerResource(kSkinDir + "default_skin.rcc"));
    }
    void TearDown() override {
        // The style sheet belongs to the application, not to the test, so without this reset later
        // tests would render with the skin. It goes before the bundle whose pictures it refers to.
        qApp->setStyleSheet(QString());
        QResource::unregisterResource(kSkinDir + "default_skin.rcc");
    }
};

// Renders a lone button with |style| (same object name as |like|) to an image.
QImage RenderButton(const QPushButton* like, const QString& style) {
    // The button has no parent, so apart from an application-wide sheet only |style| shapes it.
    // Copying the object name lets "#name" selectors match, and the fixed size makes two
    // renderings comparable.
    QPushButton b;
    b.setObjectName(like->objectName());
    b.setStyleSheet(style);
    b.resize(40, 40);
    return b.grab().toImage();
}

}  // namespace

TEST(EmbeddedPictures, NinePicturesOf200By200WithAlpha) {
    LuInitWidgetResources();
    const char* names[] = {"btn_close.png",   "btn_close_n.png",   "btn_max.png",
                           "btn_max_n.png",   "btn_min.png",       "btn_min_n.png",
                           "btn_restore.png", "btn_restore_n.png", "logo.png"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const QString path = QString(":/Lumigrid/Resources/") + name;
        ASSERT_TRUE(QFile::exists(path));
        const QImage img(path);
        ASSERT_FALSE(img.isNull());
        EXPECT_EQ(img.size(), QSize(200, 200));
        EXPECT_TRUE(img.hasAlphaChannel());
        // One fully transparent and one fully opaque pixel are both required, which rules out a
        // blank picture and a completely filled one that merely carry an alpha channel.
        EXPECT_TRUE(HasAlpha(img, 0));
        EXPECT_TRUE(HasAlpha(img, 255));
    }
    for (const char* face : {"close", "max", "min", "restore"}) {
        SCOPED_TRACE(face);
        // QImage compares contents, so the same picture stored under both names would fail.
        EXPECT_NE(QImage(QString(":/Lumigrid/Resources/btn_%1.png").arg(face)),
                  QImage(QString(":/Lumigrid/Resources/btn_%1_n.png").arg(face)));
    }
}

TEST_F(SkinTest, BundleHoldsBothPicturesOfEveryShippedLayout) {
    const QJsonArray layouts = lu_test::ShippedLayouts();
    // The helper returns an empty array when the layout file cannot be read, and the loop below
    // would then pass without checking anything.
    ASSERT_FALSE(layouts.isEmpty());
    for (const QJsonValue& v : layouts) {
        const QString name = v.toObject().value("name").toString();
        SCOPED_TRACE(name.toStdString());
        for (const QString& suffix : {QString(".png"), QString("_click.png")}) {
            const QImage img(":/default_skin/" + name + suffix);
            ASSERT_FALSE(img.isNull()) << (name + suffix).toStdString();
            EXPECT_TRUE(img.hasAlphaChannel());
        }
    }
}

TEST_F(SkinTest, StyleSheetNamesAPaletteColourAndOnlyExistingPictures) {
    const QByteArray qss = ReadAll(kSkinDir + "default_skin.qss");
    // The colour occupies bytes 20 to 26, so a size above 27 guarantees seven full bytes with more
    // text after them.
    ASSERT_GT(qss.size(), 27);
    // The main window takes the seven bytes at offset 20 as the palette colour.
    const QByteArray colour = qss.mid(20, 7);
    // Checked apart from validity because QColor also accepts names: "magenta" has seven letters
    // and would be valid without being a hex colour.
    EXPECT_TRUE(colour.startsWith('#')) << colour.toStdString();
    EXPECT_TRUE(QColor(QString::fromLatin1(colour)).isValid()) << colour.toStdString();
    EXPECT_FALSE(qss.contains('\0'));

    // Captures everything up to the closing parenthesis, so url(:/a/b.png) gives ":/a/b.png".
    // Quotes would stay in the captured path and make the picture fail to load.
    const QRegularExpression url("url\\(([^)]*)\\)");
    int count = 0;
    for (auto it = url.globalMatch(QString::fromUtf8(qss)); it.hasNext();) {
        const QString path = it.next().captured(1).trimmed();
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(QImage(path).isNull());
        ++count;
    }
    EXPECT_GT(count, 10);
}

TEST_F(SkinTest, StyleSheetParsesAndDarkensHeaderAndToolbar) {
    const QByteArray qss = ReadAll(kSkinDir + "default_skin.qss");
    ASSERT_FALSE(qss.isEmpty());

    // Has to exist before the sheet is set, since parse warnings are raised from that point on.
    WarningCollector warnings;
    qApp->setStyleSheet(QString::fromUtf8(qss));
    LuHeader header;
    LuCtrl ctrl;
    ctrl.Init(lu_test::Layouts(7));
    header.resize(600, 30);
    ctrl.resize(600, 30);
    header.show();
    ctrl.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&header));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ctrl));
    const QImage head = header.grab().toImage();
    // The image is thrown away; painting the button once brings out any warning its style causes
    // before the list is checked.
    header.findChild<QPushButton*>("btn_quit")->grab();
    EXPECT_TRUE(warnings.messages().isEmpty()) << warnings.messages().join("\n").toStdString();

    // The title bar is dark and the quit button shows a light glyph on it.
    EXPECT_LT(qGray(head.pixel(head.width() / 2, head.height() / 2)), 60);
    const QImage quit = header.findChild<QPushButton*>("btn_quit")->grab().toImage();
    // Counts pixels with a grey value above 150 on the 0 to 255 scale; at least four are needed.
    int light = 0;
    for (int y = 0; y < quit.height(); ++y)
        for (int x = 0; x < quit.width(); ++x) light += qGray(quit.pixel(x, y)) > 150 ? 1 : 0;
    EXPECT_GT(light, 3);
}

TEST_F(SkinTest, EveryShippedLayoutButtonShowsItsPicture) {
    LayoutFrame frame(lu_test::ShippedLayouts());
    int checked = 0;
    for (QPushButton* b : frame.findChildren<QPushButton*>()) {
        if (!b->property("layout_btn").toBool()) continue;
        SCOPED_TRACE(b->objectName().toStdString());
        // Same style, but pointing at a skin that does not exist: no picture.
        QString without = b->styleSheet();
        // If a button's sheet did not mention the default skin, nothing would be replaced, both
        // renderings would be equal and the check would fail.
        without.replace(":/default_skin/", ":/no_such_skin/");
        EXPECT_NE(RenderButton(b, b->styleSheet()), RenderButton(b, without));
        ++checked;
    }
    // Ties the number of buttons compared to the number of layouts, so a filter that matches
    // nothing cannot pass unnoticed.
    EXPECT_EQ(checked, lu_test::ShippedLayouts().size());
}

// Lays the header, an empty canvas area and the toolbar out as the main window does and
// saves what the default skin makes of them, for a person to look at.
TEST_F(SkinTest, SavesAScreenshotOfTheSkinnedBars) {
    qApp->setStyleSheet(QString::fromUtf8(ReadAll(kSkinDir + "default_skin.qss")));

    QWidget container;
    container.setObjectName("LuContainer");
    auto* column = new QVBoxLayout(&container);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // A frame without content gets stretch 1 and takes the spare height, as the canvas does; the
    // bars get stretch 0.
    auto add_frame = [&](const char* name, QWidget* content) {
        auto* frame = new QFrame(&container);
        frame->setObjectName(name);
        auto* box = new QVBoxLayout(frame);
        box->setContentsMargins(0, 0, 0, 0);
        if (content != nullptr) box->addWidget(content);
        column->addWidget(frame, content == nullptr ? 1 : 0);
    };
    // Created without a parent; adding it to a frame's layout hands ownership to that frame, so it
    // is deleted along with the container.
    auto* header = new LuHeader;
    header->UpdateShow(QJsonObject{{"name", QString::fromUtf8("Lumigrid 监控墙")}});
    auto* ctrl = new LuCtrl;
    ctrl->Init(lu_test::ShippedLayouts());
    add_frame("f_header", header);
    add_frame("f_canvas", nullptr);
    add_frame("f_ctrl", ctrl);
    container.resize(900, 300);
    container.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&container));

    auto* dropdown = ctrl->findChild<QPushButton*>("LayoutFrame_dropdownButton");
    ASSERT_NE(dropdown, nullptr);
    QTest::mouseClick(dropdown, Qt::LeftButton);
    auto* menu = ctrl->findChild<QMenu*>("LayoutFrame_containerMenu");
    ASSERT_NE(menu, nullptr);
    // The menu is a window of its own, so it needs its own wait and, below, its own grab.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));

    const QString dir = QStringLiteral(LU_ARTIFACT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(container.grab().save(dir + "/default_skin_bars.png"));
    EXPECT_TRUE(menu->grab().save(dir + "/default_skin_layout_menu.png"));
    menu->hide();
}

TEST(Translation, ChineseFileIsBuiltBesideTheProgram) {
    QTranslator zh;
    ASSERT_TRUE(zh.load(QStringLiteral(LU_BIN_DIR "/resources/lumigrid_zh.qm")));
    EXPECT_EQ(zh.translate("LuCtrl", "LuCtrl"), QString::fromUtf8("工具栏"));
    EXPECT_EQ(zh.translate("LuHeader", "LuHeader"), QString::fromUtf8("标题栏"));
    // Source and translation are the same text here, but the check still proves an entry exists: a
    // translator without one returns a null string.
    for (const char* tip : {"单个全屏", "截图", "关闭", "关闭全部", "全屏"}) {
        SCOPED_TRACE(tip);
        EXPECT_EQ(zh.translate("LuCtrl", tip), QString::fromUtf8(tip));
    }
    EXPECT_EQ(zh.translate("LuHeader", "监控界面"), QString::fromUtf8("监控界面"));
    // The camera control pad's tips.
    EXPECT_EQ(zh.translate("LuPtzPad", "Tilt up"), QString::fromUtf8("向上"));
    EXPECT_EQ(zh.translate("LuPtzPad", "Zoom out"), QString::fromUtf8("缩小"));
}
