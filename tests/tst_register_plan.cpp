// The register plan's change steps and their inverses, without a link.
#include "listserialnum.h"
#include "ssoicmd.h"

#include <QTest>

// Lets addColumn and QFETCH carry SerialNumberMap values.
Q_DECLARE_METATYPE(SerialNumberMap)

namespace {
// Seven distinct serials; the plans and checks rely only on their being different.
const quint64 kA = 0x0A0A0B0B0C0C0D0DULL;
const quint64 kB = 0xB0B0C0C0D0D0E0E0ULL;
const quint64 kC = 0xCCCC0000CCCC0001ULL;
const quint64 kD = 0x0102030405060708ULL;
const quint64 kS = 0x1111222233334444ULL;
const quint64 kT = 0x5555666677778888ULL;
const quint64 kU = 0x99990000AAAABBBBULL;

// Reads eight bytes from at as a big-endian number: bytes 01 02 … 08 give 0x0102030405060708.
quint64 serialFrom(const QByteArray &r, int at)
{
    quint64 s = 0;
    for (int i = 0; i < 8; ++i)
        s = (s << 8) | quint8(r.at(at + i));
    return s;
}

// The controller's register: a request applies only where the controller
// would carry it out.
bool applyToRegister(SerialNumberMap &lights, const QByteArray &r)
{
    // True when any address holds serial s.
    const auto held = [&](quint64 s) { return !lights.keys(s).isEmpty(); };
    switch (quint8(r.at(0))) {
    // A deletion carries only the serial, 9 bytes in all, and applies only when exactly one
    // address holds it.
    case CMD_DEL_SERIAL_NUM: {
        const QList<quint8> at = lights.keys(serialFrom(r, 1));
        if (r.size() != 9 || at.size() != 1)
            return false;
        lights.remove(at.first());
        return true;
    }
    // An addition needs a free address in 1..128 and a serial that no address holds.
    case CMD_ADD_SERIAL_NUM: {
        const quint8 a = quint8(r.at(1));
        const quint64 s = serialFrom(r, 2);
        if (r.size() != 10 || a < 1 || a > 128 || lights.contains(a) || held(s))
            return false;
        lights.insert(a, s);
        return true;
    }
    // A move must name the source address's current serial and a free target in range, and the
    // serial keeps its value.
    case CMD_CHANGE_ADDR_SERIAL_NUM: {
        const quint8 from = quint8(r.at(1)), to = quint8(r.at(2));
        const quint64 s = serialFrom(r, 3);
        if (r.size() != 11 || lights.value(from) != s || !lights.contains(from) || to < 1 || to > 128
            || lights.contains(to))
            return false;
        lights.remove(from);
        lights.insert(to, s);
        return true;
    }
    // A serial change must name the address's current serial and a new one that no address holds,
    // so two addresses never share a serial.
    case CMD_CHANGE_ONLY_SERIAL: {
        const quint8 a = quint8(r.at(1));
        const quint64 was = serialFrom(r, 2), now = serialFrom(r, 10);
        if (r.size() != 18 || !lights.contains(a) || lights.value(a) != was || held(now))
            return false;
        lights.insert(a, now);
        return true;
    }
    default:
        return false;
    }
}
} // namespace

class TestRegisterPlan : public QObject
{
    Q_OBJECT
private slots:
    void inverseUndoesSteps_data();
    void inverseUndoesSteps();
    void inverseOfEachKind_data();
    void inverseOfEachKind();
};

void TestRegisterPlan::inverseUndoesSteps_data()
{
    QTest::addColumn<SerialNumberMap>("before");
    QTest::addColumn<SerialNumberMap>("edited");
    QTest::addColumn<int>("changes");

    // changes counts only register-changing requests: a swap takes three and a rotation of three
    // takes four.
    QTest::newRow("swap") << SerialNumberMap{{5, kS}, {6, kT}} << SerialNumberMap{{5, kT}, {6, kS}} << 3;
    QTest::newRow("rotation of three") << SerialNumberMap{{5, kS}, {6, kT}, {7, kU}}
                                       << SerialNumberMap{{5, kU}, {6, kS}, {7, kT}} << 4;
    // A deletion, a move, a swap through the parking address, a serial
    // changed in place and an addition.
    QTest::newRow("mixed") << SerialNumberMap{{1, kA}, {5, kS}, {6, kT}, {9, kU}, {10, kC}}
                           << SerialNumberMap{{2, kD}, {5, kT}, {6, kS}, {9, kB}, {12, kA}} << 7;
}

void TestRegisterPlan::inverseUndoesSteps()
{
    QFETCH(SerialNumberMap, before);
    QFETCH(SerialNumberMap, edited);
    QFETCH(int, changes);

    const RegisterPlan plan = planRegisterChange(before, edited);
    QVERIFY(plan.ok);
    QList<QByteArray> steps;
    // Requests that change nothing must have an empty inverse, and the rest are kept in order as
    // steps.
    for (const QByteArray &r : plan.requests) {
        if (isRegisterChange(quint8(r.at(0))))
            steps << r;
        else
            QCOMPARE(registerStepInverse(before, r), QByteArray());
    }
    QCOMPARE(steps.size(), changes);

    // Broken off after k steps, the inverses of steps k..1 give `before` back.
    for (int k = 0; k <= steps.size(); ++k) {
        SerialNumberMap lights = before;
        // Each step must be one the register check accepts at that point, so a plan that, for
        // example, adds at a taken address fails here.
        for (int i = 0; i < k; ++i)
            QVERIFY2(applyToRegister(lights, steps.at(i)), qPrintable(QStringLiteral("step %1").arg(i + 1)));
        if (k == steps.size())
            QCOMPARE(lights, edited);
        for (int i = k - 1; i >= 0; --i) {
            // Inverses are built from before rather than from the current register, which is how a
            // deletion's inverse can restore the serial's former address.
            const QByteArray inverse = registerStepInverse(before, steps.at(i));
            QVERIFY2(applyToRegister(lights, inverse),
                     qPrintable(QStringLiteral("inverse of step %1 after %2").arg(i + 1).arg(k)));
        }
        QCOMPARE(lights, before);
    }
}

void TestRegisterPlan::inverseOfEachKind_data()
{
    QTest::addColumn<QByteArray>("step");
    QTest::addColumn<QByteArray>("inverse");
    QTest::addColumn<bool>("change");

    // fromHex skips the spaces, which only group the bytes for reading.
    const auto hex = [](const char *text) { return QByteArray::fromHex(text); };
    QTest::newRow("move") << hex("E8 05 01 1111222233334444") << hex("E8 01 05 1111222233334444") << true;
    QTest::newRow("serial change") << hex("ED 09 99990000AAAABBBB B0B0C0C0D0D0E0E0")
                                   << hex("ED 09 B0B0C0C0D0D0E0E0 99990000AAAABBBB") << true;
    QTest::newRow("addition") << hex("E3 02 0102030405060708") << hex("E4 0102030405060708") << true;
    // kC sits at address 10 (0A) in before, so re-adding it puts it back there.
    QTest::newRow("deletion") << hex("E4 CCCC0000CCCC0001") << hex("E3 0A CCCC0000CCCC0001") << true;
    // kD is not in before, so there is no address to restore and the inverse is empty.
    QTest::newRow("deletion of a serial not held") << hex("E4 0102030405060708") << QByteArray() << true;
    QTest::newRow("read-back") << hex("D2 05 00") << QByteArray() << false;
    QTest::newRow("stored list") << hex("E6 00 00") << QByteArray() << false;
    QTest::newRow("commit") << hex("DC 00 00") << QByteArray() << false;
}

void TestRegisterPlan::inverseOfEachKind()
{
    QFETCH(QByteArray, step);
    QFETCH(QByteArray, inverse);
    QFETCH(bool, change);
    const SerialNumberMap before{{5, kS}, {9, kU}, {10, kC}};
    // Compared as spaced hex, so a failure prints readable bytes.
    QCOMPARE(registerStepInverse(before, step).toHex(' '), inverse.toHex(' '));
    QCOMPARE(isRegisterChange(quint8(step.at(0))), change);
}

QTEST_MAIN(TestRegisterPlan)
#include "tst_register_plan.moc"
