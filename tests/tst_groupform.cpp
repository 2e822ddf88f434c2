// The group editor and the group mode dialog on their own: what they show
// and the requests they emit.
#include "boxwatcher.h"
#include "groupscript.h"
#include "lightform.h"
#include "logger.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>

using namespace groupscript;

namespace {

// "0:4 2:1,3" is [[0, 4], [2, 1, 3]]; "all128" is groups 1-128, light g in group g.
GroupList parseGroups(const QString &text)
{
    GroupList out;
    if (text == QLatin1String("all128")) {
        for (int g = 1; g <= 128; ++g)
            out.append(QList<int>{g, g});
        return out;
    }
    for (const QString &entry : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = entry.split(QLatin1Char(':'));
        // An entry without ':' such as "9" gives a group with no lights; numbers that fail to
        // parse read as 0.
        QList<int> list{parts.at(0).toInt()};
        for (const QString &a : parts.value(1).split(QLatin1Char(','), Qt::SkipEmptyParts))
            list.append(a.toInt());
        out.append(list);
    }
    return out;
}

// Every time 5, except "g=v" pairs.
AlarmTimeList parseTimes(const QString &text)
{
    // Holds 129 entries, index g-1 being group g's time, so "2=600" sets entry 1 to 600 while
    // every other group keeps 5.
    AlarmTimeList times(129, 5);
    for (const QString &pair : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList parts = pair.split(QLatin1Char('='));
        times[parts.at(0).toInt() - 1] = parts.at(1).toInt();
    }
    return times;
}

// The main window's feeding order.
void feed(GroupForm *form, const GroupList &groups, const AlarmTimeList &times, const SerialTextMap &serials = {})
{
    form->clearTables();
    form->setGroups(groups);
    form->setAlarmTimes(times);
    form->setSerialNumbers(serials);
    form->refreshAlarmTimes();
    form->refreshTables();
}

QStringList requestTexts(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &args : spy)
        out << hexText(args.at(0).toByteArray());
    return out;
}

QStringList column(QTableWidget *table, int c)
{
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r)
        out << (table->item(r, c) ? table->item(r, c)->text() : QStringLiteral("<none>"));
    return out;
}

QStringList groupLogDetails()
{
    // Reads the log from the test executable's directory; a missing file gives an empty list.
    QFile file(QCoreApplication::applicationDirPath() + QStringLiteral("/groupform-log.txt"));
    QStringList out;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return out;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QStringList f = line.split(QLatin1Char('|'));
        // Fields are '|'-separated; only entries whose field 3 is the group-edit title and that
        // have a field 4 are kept, so edits() can compare what one script appends.
        if (f.size() > 4 && f.at(3) == QStringLiteral("Редактирование группы"))
            out << f.at(4);
    }
    return out;
}

} // namespace

class TestGroupForm : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void feedingShowsTheLists();
    void edits_data();
    void edits();
    void receivedTimesAreNotEdits_data();
    void receivedTimesAreNotEdits();
    void mergeKeepsTheOperatorsEdits();
    void modes_data();
    void modes();

private:
    GroupForm *form = nullptr;
    BoxWatcher *boxes = nullptr;
};

void TestGroupForm::initTestCase()
{
    // The old log is removed before the logger starts, so entries from earlier runs do not count.
    QFile::remove(QCoreApplication::applicationDirPath() + QStringLiteral("/groupform-log.txt"));
    Logger::instance()->init(QStringLiteral("groupform-log.txt"));
}

void TestGroupForm::init()
{
    // Each test gets a fresh watcher and form; the watcher records message boxes the form opens.
    boxes = new BoxWatcher();
    form = new GroupForm();
}

void TestGroupForm::cleanup()
{
    // The form is deleted first, so any box it left open is caught by the check before the watcher
    // itself goes.
    delete form;
    QVERIFY2(!BoxWatcher::boxOpen(), "a message box was left open");
    delete boxes;
}

void TestGroupForm::feedingShowsTheLists()
{
    const SerialTextMap serials{{1, QStringLiteral("0000 0000 0000 0001")}, {4, QStringLiteral("0000 0000 0000 0004")}};
    feed(form, parseGroups(QStringLiteral("0:4 2:1,3")), parseTimes(QString()), serials);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));

    QTableWidget *lights = lightsTable(form);
    QTableWidget *groups = groupsTable(form);
    QCOMPARE(column(lights, 0), (QStringList{"1", "3", "4"}));
    // Lights are listed by number with their group, and light 4, which has none, shows the
    // no-group text.
    QCOMPARE(column(lights, 1), (QStringList{"2", "2", "Нет группы"}));
    // Only lights with an entry in the serial map get it as a tool tip.
    QCOMPARE(lights->item(0, 0)->toolTip(), serials.value(1));
    QCOMPARE(lights->item(1, 0)->toolTip(), QString());
    QCOMPARE(column(groups, 0), (QStringList{"Нет группы", "2"}));
    // The no-group row has no time spin box; group 2's spin box shows the fed 5 within a range of
    // 1 to 300.
    QVERIFY(!groups->cellWidget(0, 1));
    QCOMPARE(spinOf(form, 2)->value(), 5);
    QCOMPARE(spinOf(form, 2)->minimum(), 1);
    QCOMPARE(spinOf(form, 2)->maximum(), 300);
    for (int r = 0; r < lights->rowCount(); ++r)
        QVERIFY(!lights->item(r, 0)->font().bold());
    // With nothing edited, Apply and delete stay disabled and the info line reads "-".
    QVERIFY(!button(form, "pushButton_APPLY")->isEnabled());
    QVERIFY(!button(form, "pushButton_DELGROUP")->isEnabled());
    QCOMPARE(info(form), QStringLiteral("-"));

    // ORVENK_SCREENSHOT_DIR=<dir> keeps a picture of the editor with a group selected.
    QVERIFY(run(form, QStringLiteral("g:2 l:4")));
    const QString shots = qEnvironmentVariable("ORVENK_SCREENSHOT_DIR");
    if (!shots.isEmpty())
        form->grab().save(shots + QStringLiteral("/groupform.png"));
    // Selecting group 2 and marking light 4 makes its row bold at 11 points.
    QVERIFY(lights->item(2, 0)->font().bold());
    QCOMPARE(lights->item(2, 0)->font().pointSize(), 11);
    QCOMPARE(lights->item(0, 1)->font().pointSize(), 11);
}

void TestGroupForm::edits_data()
{
    QTest::addColumn<QString>("groups");
    QTest::addColumn<QString>("times");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("info");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QStringList>("logged");
    QTest::addColumn<QString>("box");

    const QString base = QStringLiteral("0:4 2:1,3");
    // The requests every successful apply sends after the group requests.
    const QStringList end = commitAndReads();
    QTest::newRow("select group 2") << base << QString() << "g:2"
                                    << "В Группе 2 светильников: 2 шт" << QStringList() << QStringList() << QString();
    QTest::newRow("select no group") << base << QString() << "g:0"
                                     << "Нет группы у светильников: 1 шт" << QStringList() << QStringList()
                                     << QString();
    // Each DE request gives group, address count, addresses, then time in two bytes low first;
    // no-group loses light 4, so group 0 goes with no addresses; group 2 goes with only the added
    // light 4 and time 5; D2 04 00 names light 4.
    QTest::newRow("move light 4 into group 2")
        << base << QString() << "g:2 l:4"
        << "В группе 2 светильников: 3" << (QStringList{"DE 00 00 00 00", "DE 02 01 04 05 00", "D2 04 00"} + end)
        << QStringList{"Группа 0, добавлены адреса: время 0с", "Группа 2, добавлены адреса: 4, время 5с"} << QString();
    // Marking light 4 twice undoes the move, so only the closing requests go out.
    QTest::newRow("move and undo") << base << QString() << "g:2 l:4 l:4"
                                   << "В группе 2 светильников: 2" << end << QStringList() << QString();
    // Unmarking a member of group 2 sends no DE request, only the closing ones.
    QTest::newRow("unmark a member") << base << QString() << "g:2 l:1"
                                     << "В группе 2 светильников: 1" << end << QStringList() << QString();
    QTest::newRow("unmark and mark again") << base << QString() << "g:2 l:1 l:1"
                                           << "В группе 2 светильников: 2" << end << QStringList() << QString();
    QTest::newRow("move light 1 to no group")
        << base << QString() << "g:0 l:1"
        << "Нет группы у светильников: 2 шт" << (QStringList{"DE 00 01 01 00 00", "D2 01 00"} + end)
        << QStringList{"Группа 0, добавлены адреса: 1, время 0с"} << QString();
    // Deleting group 2 moves lights 1 and 3 to group 0 in one request, followed by one D2 per
    // light.
    QTest::newRow("delete group 2") << base << QString() << "g:2 del"
                                    << "Нет группы у светильников: 3 шт"
                                    << (QStringList{"DE 00 02 01 03 00 00", "D2 01 00", "D2 03 00"} + end)
                                    << QStringList{"Группа 0, добавлены адреса: 1, 3, время 0с"} << QString();
    // Time 12 is 0C 00; a time change alone sends group 2 with no addresses.
    QTest::newRow("change only a time") << base << QString() << "t:2=12"
                                        << "-" << (QStringList{"DE 02 00 0C 00"} + end)
                                        << QStringList{"Группа 2, добавлены адреса: время 12с"} << QString();
    // Deleting the empty group 9 sends nothing.
    QTest::newRow("time of a group without lights")
        << QStringLiteral("0:4 2:1,3 9") << QString() << "g:9 del t:2=7"
        << "В Группе 2 светильников: 2 шт" << (QStringList{"DE 02 00 07 00"} + end)
        << QStringList{"Группа 2, добавлены адреса: время 7с"} << QString();
    // add creates group 1, the lowest unused number; Apply then shows a message box and sends
    // nothing.
    QTest::newRow("add a group, then apply an empty group")
        << base << QString() << "add t:2=12"
        << "В Группе 1 светильников: 0 шт" << QStringList() << QStringList()
        << "Обнаружена пустая группа|В группе 1 не назначено ни одного адреса. Назначьте адреса или удалите группу.";
    // With all 128 group numbers in use, add creates no row, which edits() checks.
    QTest::newRow("128 groups and add") << "all128" << QString() << "g:5 add"
                                        << "В Группе 5 светильников: 1 шт" << QStringList() << QStringList()
                                        << QString();
    // Groups 2 and 3 receive times 0 and 600, outside the spin range; neither is sent, since only
    // groups 0 and 5 change.
    QTest::newRow("received 0 and 600 are not sent")
        << QStringLiteral("0:4 2:1 3:3 5:5") << "2=0,3=600"
        << "g:5 l:4"
        << "В группе 5 светильников: 2" << (QStringList{"DE 00 00 00 00", "DE 05 01 04 05 00", "D2 04 00"} + end)
        << QStringList{"Группа 0, добавлены адреса: время 0с", "Группа 5, добавлены адреса: 4, время 5с"} << QString();
    // The received 600 goes out as 58 02 for group 2, not the 300 its spin box can show.
    QTest::newRow("a light moved into a group with a received 600")
        << base << "2=600"
        << "g:2 l:4"
        << "В группе 2 светильников: 3" << (QStringList{"DE 00 00 00 00", "DE 02 01 04 58 02", "D2 04 00"} + end)
        << QStringList{"Группа 0, добавлены адреса: время 0с", "Группа 2, добавлены адреса: 4, время 600с"}
        << QString();
}

// Each script ends with the Apply press (when requests are expected).
void TestGroupForm::edits()
{
    QFETCH(QString, groups);
    QFETCH(QString, times);
    QFETCH(QString, script);
    QFETCH(QString, info);
    QFETCH(QStringList, requests);
    QFETCH(QStringList, logged);
    QFETCH(QString, box);

    feed(form, parseGroups(groups), parseTimes(times));
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    const int groupRows = groupsTable(form)->rowCount();
    QSignalSpy spy(form, &GroupForm::addRequest);
    const int loggedBefore = groupLogDetails().size();

    QString failed;
    QVERIFY2(run(form, script, &failed), qPrintable(failed));
    QCOMPARE(groupscript::info(form), info);
    // Edits emit nothing before Apply.
    QCOMPARE(spy.count(), 0);
    if (script == QLatin1String("g:5 add"))
        QCOMPARE(groupsTable(form)->rowCount(), groupRows);

    // Apply is pressed only when the row expects requests or a message box.
    const bool applies = !requests.isEmpty() || !box.isEmpty();
    if (applies) {
        QVERIFY(button(form, "pushButton_APPLY")->isEnabled());
        QVERIFY(run(form, QStringLiteral("apply")));
    }
    QCOMPARE(requestTexts(spy), requests);
    QCOMPARE(groupLogDetails().mid(loggedBefore), logged);
    if (box.isEmpty()) {
        QCOMPARE(boxes->count(), 0);
        // A successful apply hides the form; without an apply it stays shown.
        QCOMPARE(form->isVisible(), !applies);
    } else {
        QVERIFY(boxes->waitForBoxes(1));
        // Title and text joined by '|', as the row gives them.
        QCOMPARE(boxes->boxes().at(0).title + QLatin1Char('|') + boxes->boxes().at(0).text, box);
        // Every edit survives the message.
        QVERIFY(form->isVisible());
        QVERIFY(spinOf(form, 1));
        // The new group 1 still has its spin box, and group 2 keeps the edited 12.
        QCOMPARE(spinOf(form, 2)->value(), 12);
    }
    if (applies && box.isEmpty()) {
        // After a successful apply, both tables are cleared and Apply is disabled.
        QCOMPARE(lightsTable(form)->rowCount(), 0);
        QCOMPARE(groupsTable(form)->rowCount(), 0);
        QVERIFY(!button(form, "pushButton_APPLY")->isEnabled());
    }
}

void TestGroupForm::receivedTimesAreNotEdits_data()
{
    QTest::addColumn<int>("received");
    QTest::addColumn<int>("shown");
    // Received times are clamped into the spin range 1 to 300: 0 shows as 1, 600 as 300, and 17
    // stays 17.
    QTest::newRow("0") << 0 << 1;
    QTest::newRow("600") << 600 << 300;
    QTest::newRow("17") << 17 << 17;
}

// The spin boxes exist from the previous times when the new ones arrive.
void TestGroupForm::receivedTimesAreNotEdits()
{
    QFETCH(int, received);
    QFETCH(int, shown);
    const GroupList groups = parseGroups(QStringLiteral("0:4 2:1,3"));
    QSignalSpy spy(form, &GroupForm::addRequest);
    // A showing before: its spin boxes hold 5 when the next feeding begins.
    feed(form, groups, parseTimes(QString()));
    // The first showing ends with quit, so the spin boxes built for it still hold 5 when the
    // second feeding begins.
    QVERIFY(run(form, QStringLiteral("quit")));
    form->clearTables();
    form->setGroups(groups);
    form->setAlarmTimes(parseTimes(QStringLiteral("2=%1").arg(received)));
    form->setSerialNumbers({});
    form->refreshAlarmTimes();
    form->refreshTables();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    QCOMPARE(spinOf(form, 2)->value(), shown);
    // Clamping counts as no edit: Apply stays disabled.
    QVERIFY(!button(form, "pushButton_APPLY")->isEnabled());
    // An unrelated edit sends nothing about group 2.
    QVERIFY(run(form, QStringLiteral("g:0 l:1 l:1 apply")));
    QCOMPARE(requestTexts(spy), commitAndReads());
}

// Answers that arrive while the editor is open rebuild no row the operator changed.
void TestGroupForm::mergeKeepsTheOperatorsEdits()
{
    const GroupList received = parseGroups(QStringLiteral("0:4 2:1,3"));
    // Hidden: only the lists change.
    form->mergeGroups(received);
    QCOMPARE(lightsTable(form)->rowCount(), 0);

    feed(form, received, parseTimes(QString()));
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    QVERIFY(run(form, QStringLiteral("g:2 l:4")));
    // Light 3 moved to group 5 elsewhere, light 9 is new in group 7.
    form->mergeGroups(parseGroups(QStringLiteral("0:4 2:1 5:3 7:9")));
    QTableWidget *lights = lightsTable(form);
    // Merged lights 3 and 9 take their received groups, while light 4 keeps the operator's group 2
    // and its bold mark.
    QCOMPARE(column(lights, 0), (QStringList{"1", "3", "4", "9"}));
    QCOMPARE(column(lights, 1), (QStringList{"2", "5", "2", "7"}));
    QVERIFY(lights->item(2, 0)->font().bold());
    QCOMPARE(column(groupsTable(form), 0), (QStringList{"Нет группы", "2", "5", "7"}));

    QSignalSpy spy(form, &GroupForm::addRequest);
    QVERIFY(run(form, QStringLiteral("apply")));
    // Apply sends only the operator's move; the merged changes produce no request.
    QCOMPARE(requestTexts(spy), (QStringList{"DE 00 00 00 00", "DE 02 01 04 05 00", "D2 04 00"} + commitAndReads()));
}

void TestGroupForm::modes_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("request");
    // The request is D5, then the group number taken from the label, then the level: 1E (30) for
    // L30, 00 for Loff, 64 (100) for L100.
    QTest::newRow("group 7 standby") << "Группа 7"
                                     << "pushButton_L30"
                                     << "D5 07 1E";
    QTest::newRow("no group off") << "Без группы"
                                  << "pushButton_Loff"
                                  << "D5 00 00";
    // Without setGroupText the label reads "0" and the request goes to group 00.
    QTest::newRow("initial label alarm") << QString() << "pushButton_L100"
                                         << "D5 00 64";
    // Cancel sends nothing.
    QTest::newRow("cancel") << "Группа 7"
                            << "pushButton_cancel" << QString();
}

void TestGroupForm::modes()
{
    QFETCH(QString, label);
    QFETCH(QString, button);
    QFETCH(QString, request);
    LightForm dialog;
    if (!label.isEmpty())
        dialog.setGroupText(QStringLiteral("Группа: "), label);
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("label_number"))->text(), label.isEmpty() ? "0" : label);
    QSignalSpy spy(&dialog, &LightForm::addRequest);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(dialog.findChild<QPushButton *>(button), Qt::LeftButton);
    QCOMPARE(requestTexts(spy), request.isEmpty() ? QStringList() : QStringList{request});
    // Every button, cancel included, closes the dialog.
    QVERIFY(!dialog.isVisible());
}

QTEST_MAIN(TestGroupForm)
#include "tst_groupform.moc"
