#include "connectionsettings.h"
#include "desktoplook.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QIcon>
#include <QPushButton>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>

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
};

void TestDesktopLook::initTestCase()
{
    desktoplook::apply();
    QVERIFY2(!desktoplook::iconTheme().isEmpty(), "no icon theme installed (scripts/packages.txt)");
    QFont font(QStringLiteral("Segoe UI"), 9);
    font.setPixelSize(12);
    qApp->setFont(font);
}

void TestDesktopLook::themeIcons_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name : {"view-refresh", "list-add", "list-remove", "edit-delete"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestDesktopLook::themeIcons()
{
    QFETCH(QString, name);
    QVERIFY(!QIcon::fromTheme(name).pixmap(16, 16).isNull());
}

void TestDesktopLook::refreshButtonHasIcon()
{
    ConnectionSettings settings;
    auto *refresh = settings.findChild<QPushButton *>(QStringLiteral("pushButton_REFRESH"));
    QVERIFY(refresh);
    QVERIFY(!refresh->icon().pixmap(16, 16).isNull());
}

// The light-sensor caption is 90 px wide with a line break after its first word.
void TestDesktopLook::sensorCaptionFits()
{
    const QFontMetrics metrics(qApp->font());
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
    QTextLayout layout(text, qApp->font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    QVERIFY(!runs.isEmpty());
    for (const QGlyphRun &run : runs) {
        for (quint32 glyph : run.glyphIndexes())
            QVERIFY2(glyph != 0, qPrintable(run.rawFont().familyName()));
    }
}

QTEST_MAIN(TestDesktopLook)
#include "tst_desktoplook.moc"
