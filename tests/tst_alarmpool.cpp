#include "alarmsoundplayer.h"
#include "recordingalarmsound.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <QWidget>

namespace {

// Draws a large image scaled down and smoothed: the raster painter splits
// that work into jobs on the global pool and waits for them.
class ScaledImageView : public QWidget
{
public:
    ScaledImageView() : image(2400, 2400, QImage::Format_RGB32)
    {
        image.fill(Qt::darkCyan);
        resize(900, 900);
    }
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setTransform(QTransform().rotate(1.0));
        painter.drawImage(rect(), image);
        ++paints;
    }

private:
    QImage image;
};

} // namespace

// The alarm's loop, which holds its thread while the alarm is on, on a
// machine whose global pool has one thread (one CPU).
class TestAlarmPool : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void globalPoolStaysFreeWhileAlarmSounds();

private:
    RecordingAlarmSound sound;
    int savedThreads = 0;
};

void TestAlarmPool::initTestCase()
{
    AlarmSound::install(&sound);
    savedThreads = QThreadPool::globalInstance()->maxThreadCount();
    QThreadPool::globalInstance()->setMaxThreadCount(1);
}

void TestAlarmPool::cleanupTestCase()
{
    QThreadPool::globalInstance()->setMaxThreadCount(savedThreads);
    AlarmSound::install(nullptr);
}

void TestAlarmPool::globalPoolStaysFreeWhileAlarmSounds()
{
    AlarmSoundPlayer player;
    player.startAlarm();
    QTRY_COMPARE_WITH_TIMEOUT(sound.count(RecordingAlarmSound::Play), 1, 2000);

    QSemaphore ran;
    QElapsedTimer clock;
    clock.start();
    QThreadPool::globalInstance()->start([&ran] { ran.release(); });
    QVERIFY2(ran.tryAcquire(1, 100), "a job on the global pool did not run within 100 ms");

    // Were the pool held, the repaint would wait for ever.
    ScaledImageView view;
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const int before = view.paints;
    clock.restart();
    view.repaint();
    QCOMPARE(view.paints, before + 1);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(player.isPlaying());
    player.stopAlarm();
}

QTEST_MAIN(TestAlarmPool)
#include "tst_alarmpool.moc"
