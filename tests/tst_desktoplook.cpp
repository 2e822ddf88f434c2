/*
 * Checks what desktoplook::apply sets up: theme icons that exist and show dark strokes on a button
 * background, the refresh button's icon, a caption that fits its width, emoji that some font can
 * draw, and Russian file kind names from QFileIconProvider. initTestCase applies the look once and
 * then sets a 12-pixel application font, so the font-dependent slots measure with that font rather
 * than the system's. Each icon slot relies on the theme found here.
 */
#include "connectionsettings.h"
#include "desktoplook.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>

#include <algorithm>

class TestDesktopLook : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void themeIcons_data();
    void themeIcons();
    void refreshButtonHasIcon();
    void sensorCaptionFits();
    void helpHeadingEmoji_data();
    void helpHeadingEmoji();
    void fileKindsInRussian_data();
    void fileKindsInRussian();
};

void TestDesktopLook::initTestCase()
{
    desktoplook::apply();
    // Stops the whole run at once when no icon theme is found, since every icon check below would
    // fail anyway.
    QVERIFY2(!desktoplook::iconTheme().isEmpty(), "no icon theme installed (scripts/packages.txt)");
    QFont font(QStringLiteral("Segoe UI"), 9);
    // A pixel size replaces the point size given above, so metrics are taken at 12 px whatever the
    // screen's resolution.
    font.setPixelSize(12);
    qApp->setFont(font);
}

void TestDesktopLook::themeIcons_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name : {"view-refresh", "list-add", "list-remove", "edit-delete"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// Each icon is there and has strokes that stand out on a button.
void TestDesktopLook::themeIcons()
{
    QFETCH(QString, name);
    // A null pixmap means no icon of that name was found.
    const QPixmap pixmap = QIcon::fromTheme(name).pixmap(16, 16);
    QVERIFY(!pixmap.isNull());
    // Paints the icon over the palette's button colour, so transparent pixels take that colour and
    // only drawn strokes can darken the image.
    QImage shown(pixmap.size(), QImage::Format_RGB32);
    shown.fill(qApp->palette().color(QPalette::Button));
    QPainter(&shown).drawPixmap(0, 0, pixmap);
    int darkest = 255;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x)
            darkest = std::min(darkest, qGray(shown.pixel(x, y)));
    }
    // Grey below 128 is darker than mid-grey; an icon drawn only in light grey 200 on a white
    // button leaves darkest at 200 and fails.
    QVERIFY2(darkest < 128, qPrintable(QStringLiteral("%1: darkest grey %2").arg(QIcon::themeName()).arg(darkest)));
}

void TestDesktopLook::refreshButtonHasIcon()
{
    ConnectionSettings settings;
    auto *refresh = settings.findChild<QPushButton *>(QStringLiteral("pushButton_REFRESH"));
    QVERIFY(refresh);
    // Checks only that some icon renders at 16x16, not which one.
    QVERIFY(!refresh->icon().pixmap(16, 16).isNull());
}

// The light-sensor caption is 90 px wide with a line break after its first word.
void TestDesktopLook::sensorCaptionFits()
{
    const QFontMetrics metrics(qApp->font());
    // The failure message names the family actually resolved, which may differ from the one
    // requested.
    QVERIFY2(metrics.horizontalAdvance(QStringLiteral("освещенности:")) <= 90,
             qPrintable(QFontInfo(qApp->font()).family()));
}

void TestDesktopLook::helpHeadingEmoji_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plug") << QStringLiteral("🔌");
    QTest::newRow("magnifier") << QStringLiteral("🔍");
    QTest::newRow("floppy") << QStringLiteral("💾");
    QTest::newRow("clipboard") << QStringLiteral("📋");
}

// Each emoji of the help pages' headings is drawn from a font that has it.
void TestDesktopLook::helpHeadingEmoji()
{
    QFETCH(QString, text);
    // Lays the emoji out as one line in the application font, so font fallback chooses a font for
    // each glyph run.
    QTextLayout layout(text, qApp->font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    QVERIFY(!runs.isEmpty());
    // Glyph index 0 is a font's missing-glyph box, so any zero means no font drew the emoji; the
    // message names the run's font.
    for (const QGlyphRun &run : runs) {
        for (quint32 glyph : run.glyphIndexes())
            QVERIFY2(glyph != 0, qPrintable(run.rawFont().familyName()));
    }
}

void TestDesktopLook::fileKindsInRussian_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder") << QStringLiteral("folder") << QStringLiteral("Папка");
    QTest::newRow("link") << QStringLiteral("link") << QStringLiteral("Ярлык");
    QTest::newRow("root") << QStringLiteral("/") << QStringLiteral("Диск");
}

// The file dialog's "Тип" column, as the open and save dialogs fill it.
void TestDesktopLook::fileKindsInRussian()
{
    QFETCH(QString, entry);
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    // A dangling link, pointing at a name never created, must still be reported as a link.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("missing")), dir.filePath(QStringLiteral("link"))));
    // Entries starting with '/' are used as given, so the root row tests the file system root, not
    // a path in the temporary directory.
    const QString path = entry.startsWith(QLatin1Char('/')) ? entry : dir.filePath(entry);
    QCOMPARE(QFileIconProvider().type(QFileInfo(path)), kind);
    // Other texts of Qt stay with their own catalogue.
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Folder"), QStringLiteral("Folder"));
}

QTEST_MAIN(TestDesktopLook)
#include "tst_desktoplook.moc"
