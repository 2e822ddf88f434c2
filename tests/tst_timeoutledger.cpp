#include "timeoutledger.h"

#include <QStringList>
#include <QTest>
#include <QThread>

// Steps of a script, separated by spaces:
//   begin / end   the main window begins or ends a connection
//   W             the worker's loop starts and takes the current connection
//   T<rate>       the worker notes a timeout, A<rate> an answer
//   t, a          a timeout or an answer signal is delivered and takes its entry
// Each delivery gives "t<rate>" or "a<rate>", with "!" when it is late.
class TestTimeoutLedger : public QObject
{
    Q_OBJECT
private slots:
    void interleavings_data();
    void interleavings();
    void boundedWithoutReceiver();
    void orderKeptAcrossThreads();
    void answersTakenWhileNoted();
};

void TestTimeoutLedger::interleavings_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("delivered");
    QTest::addColumn<int>("timeoutsLeft");
    QTest::addColumn<int>("answersLeft");

    QTest::newRow("timeouts handled after both were emitted") << "begin W T9600 T19200 t t"
                                                              << "t9600 t19200" << 0 << 0;
    QTest::newRow("emitted and handled in turn") << "begin W T9600 t A19200 T19200 a t"
                                                 << "t9600 a19200 t19200" << 0 << 0;
    // The dispatch turns the short answer into a timeout with the answer's
    // own entry; the timeout delivered next still gets its own.
    QTest::newRow("short answer turned into a timeout") << "begin W T9600 A19200 a t"
                                                        << "a19200 t9600" << 0 << 0;
    QTest::newRow("short answers while timeouts wait") << "begin W T9600 A9600 T19200 A19200 a a t t"
                                                       << "a9600 a19200 t9600 t19200" << 0 << 0;
    QTest::newRow("connection ended between emit and handle") << "begin W T9600 A9600 end t a"
                                                              << "t9600! a9600!" << 0 << 0;
    QTest::newRow("stopped worker ends its last transaction") << "begin W T9600 end A9600 T9600 t a t"
                                                              << "t9600! a9600! t9600!" << 0 << 0;
    QTest::newRow("next connection begun before the late ones are handled")
        << "begin W T9600 A9600 end begin W T19200 A19200 t a t a"
        << "t9600! a9600! t19200 a19200" << 0 << 0;
    QTest::newRow("old worker notes after the next connection began") << "begin W end begin T9600 W T19200 t t"
                                                                      << "t9600! t19200" << 0 << 0;
    QTest::newRow("ended again before the next one is handled") << "begin W T9600 end begin W T9600 end t t"
                                                                << "t9600! t9600!" << 0 << 0;
    QTest::newRow("baud scan steps the rate") << "begin W T9600 T19200 T38400 T57600 T9600 t t t t t"
                                              << "t9600 t19200 t38400 t57600 t9600" << 0 << 0;
    QTest::newRow("same rate twice, then another") << "begin W T9600 T9600 T19200 T9600 t t t t"
                                                   << "t9600 t9600 t19200 t9600" << 0 << 0;
    QTest::newRow("some still on their way") << "begin W T9600 T19200 A19200 A19200 t a"
                                             << "t9600 a19200" << 1 << 1;
    QTest::newRow("nothing noted") << "begin W t a"
                                   << "t0 a0" << 0 << 0;
    QTest::newRow("link used without a connection begun") << "W T9600 A9600 t a"
                                                          << "t9600 a9600" << 0 << 0;
}

void TestTimeoutLedger::interleavings()
{
    QFETCH(QString, script);
    QFETCH(QString, delivered);
    QFETCH(int, timeoutsLeft);
    QFETCH(int, answersLeft);

    TimeoutLedger ledger;
    quint32 worker = ledger.currentConnection();
    QStringList out;
    const auto show = [](char kind, const TimeoutLedger::Entry &e) {
        return QString(QLatin1Char(kind)) + QString::number(e.rate) + (e.ended ? QStringLiteral("!") : QString());
    };
    for (const QString &step : script.split(QLatin1Char(' '))) {
        if (step == QStringLiteral("begin"))
            ledger.beginConnection();
        else if (step == QStringLiteral("end"))
            ledger.endConnection();
        else if (step == QStringLiteral("W"))
            worker = ledger.currentConnection();
        else if (step.startsWith(QLatin1Char('T')))
            ledger.noteTimeout(worker, step.mid(1).toInt());
        else if (step.startsWith(QLatin1Char('A')))
            ledger.noteAnswer(worker, step.mid(1).toInt());
        else if (step == QStringLiteral("t"))
            out << show('t', ledger.takeTimeout());
        else if (step == QStringLiteral("a"))
            out << show('a', ledger.takeAnswer());
        else
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
    QCOMPARE(out.join(QLatin1Char(' ')), delivered);
    QCOMPARE(ledger.pendingTimeouts(), timeoutsLeft);
    QCOMPARE(ledger.pendingAnswers(), answersLeft);
    QCOMPARE(ledger.answersTaken(), ledger.answersNoted() - quint64(answersLeft));
}

// A link nobody takes from keeps a bounded ledger; the newest entries stay.
void TestTimeoutLedger::boundedWithoutReceiver()
{
    TimeoutLedger ledger;
    const int n = TimeoutLedger::MaxRuns + 10;
    for (int i = 0; i < n; ++i) {
        ledger.noteTimeout(0, 9600 + i % 2);
        ledger.noteAnswer(0, 9600);
    }
    QCOMPARE(ledger.timeoutsNoted(), quint64(n));
    QCOMPARE(ledger.answersNoted(), quint64(n));
    QCOMPARE(ledger.pendingTimeouts(), TimeoutLedger::MaxRuns);
    QCOMPARE(ledger.pendingAnswers(), n);
    QCOMPARE(ledger.takeTimeout().rate, 9600 + 10 % 2);
}

// Entries noted in one thread come out in the same order in another.
void TestTimeoutLedger::orderKeptAcrossThreads()
{
    TimeoutLedger ledger;
    ledger.beginConnection();
    const quint32 connection = ledger.currentConnection();
    // Fewer runs than the bound, however far the receiver falls behind.
    constexpr int n = 3 * (TimeoutLedger::MaxRuns - 1);
    QThread *worker = QThread::create([&] {
        for (int i = 0; i < n; ++i)
            ledger.noteTimeout(connection, i / 3);
    });
    worker->start();
    int taken = 0;
    int wrong = 0;
    while (taken < n) {
        if (ledger.pendingTimeouts() == 0) {
            QThread::yieldCurrentThread();
            continue;
        }
        const TimeoutLedger::Entry e = ledger.takeTimeout();
        if (e.ended || e.rate != taken / 3)
            ++wrong;
        ++taken;
    }
    worker->wait();
    delete worker;
    QCOMPARE(wrong, 0);
    QCOMPARE(ledger.pendingTimeouts(), 0);
}

// The count of answers taken is the receiver's own, whatever the worker
// notes meanwhile: a wait for the answers taken never ends early.
void TestTimeoutLedger::answersTakenWhileNoted()
{
    TimeoutLedger ledger;
    ledger.beginConnection();
    const quint32 connection = ledger.currentConnection();
    // One run: nothing is dropped however far the receiver falls behind.
    constexpr int n = 20000;
    QThread *worker = QThread::create([&] {
        for (int i = 0; i < n; ++i)
            ledger.noteAnswer(connection, 9600);
    });
    worker->start();
    quint64 taken = 0;
    int wrong = 0;
    while (taken < quint64(n)) {
        if (ledger.answersTaken() != taken)
            ++wrong;
        if (ledger.pendingAnswers() == 0) {
            QThread::yieldCurrentThread();
            continue;
        }
        ledger.takeAnswer();
        ++taken;
    }
    worker->wait();
    delete worker;
    QCOMPARE(wrong, 0);
    QCOMPARE(ledger.answersTaken(), quint64(n));
}

QTEST_APPLESS_MAIN(TestTimeoutLedger)
#include "tst_timeoutledger.moc"
