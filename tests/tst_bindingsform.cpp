// The bindings editor and its group picker: what the operator's edits send.
#include "bindingsform.h"
#include "boxwatcher.h"
#include "logger.h"
#include "programversion.h"
#include "testhelpers.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// "1,2,30,100|-|..." : one entry per input 1-8 then the pool; "-" is an unread input.
QList<QList<int>> parseBindings(const QString &text)
{
    QList<QList<int>> out;
    for (const QString &entry : text.split(QLatin1Char('|'))) {
        QList<int> values;
        // An unread input becomes {0}. Any other entry keeps its numbers, so ",0,0" gives {0,0},
        // and an empty entry gives an empty list, such as the trailing one in selectionIsBold.
        if (entry == QLatin1String("-"))
            values = {0};
        else
            for (const QString &v : entry.split(QLatin1Char(','), Qt::SkipEmptyParts))
                values.append(v.toInt());
        out.append(values);
    }
    // Short texts are padded to nine entries, eight inputs plus the pool. Each added entry is the
    // same {0} that "-" produces.
    while (out.size() < 9)
        out.append(QList<int>{0});
    return out;
}

QString hexOf(const QByteArray &bytes)
{
    // Uppercase, space-separated hex, matching the expected request strings in the data tables;
    // for example, bytes 0xD8 0x04 give "D8 04".
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QString groupText(int g)
{
    // The text a list or pool item shows for group g. run strips its seven-character prefix with
    // mid(7) to get the number back.
    return QStringLiteral("Группа %1").arg(g);
}

} // namespace

class TestBindingsForm : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void edits_data();
    void edits();
    void pool_data();
    void pool();
    void unreadInputLocked();
    void quitSendsNothing();
    void refillDiscardsEdits();
    void updateKeepsEdits();
    void moreThan255Refused();
    void logLine();
    void selectionIsBold();

private:
    // Widgets are found by object name under the form, so a renamed widget makes the lookup return
    // null.
    template <class T> T *child(const QString &name) const { return form->findChild<T *>(name); }
    // Inputs are numbered from 1 in widget names; list(2) is listWidget_2.
    QListWidget *list(int input) const { return child<QListWidget>(QStringLiteral("listWidget_%1").arg(input)); }
    QStringList listTexts(QListWidget *l) const;
    // Opens the picker for the input, runs body on its list, then presses the named button.
    void withPicker(int input, const std::function<void(QListWidget *)> &body, const QString &button);
    void run(const QString &op);
    QStringList requests() const;

    // Created in init and deleted in cleanup, so each test function gets its own.
    BindingsForm *form = nullptr;
    QSignalSpy *spy = nullptr;
    // One semicolon-joined string for each "peek" op, in the order the peeks ran.
    QStringList seenPools;
};

void TestBindingsForm::initTestCase()
{
    Logger::instance()->init(version::logFileName());
}

void TestBindingsForm::init()
{
    // A new form for each test keeps the edits of one data row out of the next.
    form = new BindingsForm();
    // Records every addRequest emission; requests() turns their first arguments into hex.
    spy = new QSignalSpy(form, &BindingsForm::addRequest);
    seenPools.clear();
    form->show();
}

void TestBindingsForm::cleanup()
{
    // The spy is deleted before the form whose signal it watches.
    delete spy;
    delete form;
    // A picker or message box still modal here means some op did not close it.
    QVERIFY2(!QApplication::activeModalWidget(), "a dialog was left open");
}

QStringList TestBindingsForm::listTexts(QListWidget *l) const
{
    QStringList out;
    for (int i = 0; i < l->count(); ++i)
        out << l->item(i)->text();
    return out;
}

QStringList TestBindingsForm::requests() const
{
    QStringList out;
    // The first argument of each emission holds the request bytes, kept in emission order.
    for (const QList<QVariant> &args : *spy)
        out << hexOf(args.at(0).toByteArray());
    return out;
}

void TestBindingsForm::withPicker(int input, const std::function<void(QListWidget *)> &body, const QString &button)
{
    bool ran = false;
    QString label;
    // Queued before the click below. The add button opens the picker modally, and this zero timer
    // fires inside that dialog's event loop, where the picker is the active modal widget.
    QTimer::singleShot(0, this, [&] {
        auto *picker = qobject_cast<BindingsAddGroup *>(QApplication::activeModalWidget());
        // If no picker is modal, ran stays false and the check after the click fails.
        if (!picker)
            return;
        ran = true;
        label = picker->findChild<QLabel *>(QStringLiteral("label_inputNum"))->text();
        auto *pool = picker->findChild<QListWidget *>(QStringLiteral("listWidget"));
        body(pool);
        // Apply or quit has to close the picker so that the add-button click can return.
        QTest::mouseClick(picker->findChild<QPushButton *>(button), Qt::LeftButton);
    });
    QTest::mouseClick(child<QPushButton>(QStringLiteral("pushButton_add%1").arg(input)), Qt::LeftButton);
    QVERIFY2(ran, "the picker did not open");
    // The picker's label must name the input whose add button was pressed.
    QCOMPARE(label, QStringLiteral("Вход %1").arg(input));
    QVERIFY(!QApplication::activeModalWidget());
}

// "sc N i", "open N i": pick index i of a reaction box; "del N row": select the
// row and delete it; "add N g,g" / "cancel N g,g": select those groups in the
// picker and apply / cancel; "peek": record the pool the picker shows.
void TestBindingsForm::run(const QString &op)
{
    // Ops are split on spaces: the verb, then the input number counted from 1, then an argument.
    const QStringList f = op.split(QLatin1Char(' '));
    const QString what = f.at(0);
    // value() returns an empty string past the end, so "peek" gets input 0, which it never uses.
    const int input = f.value(1).toInt();
    if (what == QLatin1String("sc") || what == QLatin1String("open")) {
        auto *box
            = child<QComboBox>(QStringLiteral("comboBox_%1%2")
                                   .arg(what == QLatin1String("sc") ? QStringLiteral("SC") : QStringLiteral("OPEN"))
                                   .arg(input));
        QVERIFY(box->isEnabled());
        // The edits rows show how indexes map to values: 0 sends 0, 1 sends 30 (1E) and 2 sends
        // 100 (64).
        box->setCurrentIndex(f.at(2).toInt());
    } else if (what == QLatin1String("del")) {
        list(input)->setCurrentRow(f.at(2).toInt());
        QTest::mouseClick(child<QPushButton>(QStringLiteral("pushButton_del%1").arg(input)), Qt::LeftButton);
    } else if (what == QLatin1String("add") || what == QLatin1String("cancel")) {
        // SkipEmptyParts makes "add 1 " select nothing, so the picker is applied with an empty
        // selection.
        const QStringList groups = f.value(2).split(QLatin1Char(','), Qt::SkipEmptyParts);
        withPicker(
            input,
            [&](QListWidget *pool) {
                for (int i = 0; i < pool->count(); ++i) {
                    // mid(7) drops the "Группа " prefix and leaves the group number to match
                    // against the op's list.
                    if (groups.contains(pool->item(i)->text().mid(7)))
                        pool->item(i)->setSelected(true);
                }
            },
            what == QLatin1String("add") ? QStringLiteral("pushButton_apply") : QStringLiteral("pushButton_quit"));
    } else if (what == QLatin1String("peek")) {
        // Peek opens the picker of input 1 and quits it, so looking never takes anything from the
        // pool.
        withPicker(
            1,
            [&](QListWidget *pool) {
                QStringList texts = listTexts(pool);
                // A selection left over from an earlier picker would show up here as an extra
                // marker entry.
                if (!pool->selectedItems().isEmpty())
                    texts << QStringLiteral("(selection kept)");
                seenPools << texts.join(QLatin1Char(';'));
            },
            QStringLiteral("pushButton_quit"));
    } else {
        QFAIL(qPrintable(QStringLiteral("unknown op ") + op));
    }
}

void TestBindingsForm::edits_data()
{
    QTest::addColumn<QString>("fed");
    QTest::addColumn<QStringList>("ops");
    QTest::addColumn<QStringList>("sent");

    // Each input lists its groups, then the short-circuit reaction, then the open reaction; the
    // pool comes last. Input 7 has been read but has no groups.
    const QString fed = QStringLiteral("1,30,100|3,0,100|4,9,100,30|30,30|5,6,30,100|7,30,0|,0,0|8,100,100|2,10,11");
    // Trace: input 5 is "5,6,30,100", and short-circuit index 2 gives 100. The request is D8,
    // zero-based input 04, count 02, groups 05 06, then 64 64. Every non-empty batch ends with DC
    // 00 00.
    QTest::newRow("input 5 short circuit alone")
        << fed << QStringList{"sc 5 2"} << QStringList{"D8 04 02 05 06 64 64", "DC 00 00"};
    // Input 2 loses its only group, so it is sent with count 00 and keeps its reactions 0 and 100.
    QTest::newRow("emptied input goes with N = 0")
        << fed << QStringList{"del 2 0"} << QStringList{"D8 01 00 00 64", "DC 00 00"};
    // Setting the original index back still counts as an edit, so input 3 is sent.
    QTest::newRow("changed and changed back")
        << fed << QStringList{"open 3 0", "open 3 1"} << QStringList{"D8 02 02 04 09 64 1E", "DC 00 00"};
    // Edited inputs are sent in input-number order, not in the order they were changed.
    QTest::newRow("several inputs in rising order")
        << fed << QStringList{"sc 8 0", "open 1 0", "sc 4 0"}
        << QStringList{"D8 00 01 01 1E 00", "D8 03 00 00 1E", "D8 07 01 08 00 64", "DC 00 00"};
    // Groups 11 and 2 are picked, but they are appended in pool order: 02, then 0B.
    QTest::newRow("picks appended in pool order")
        << fed << QStringList{"add 3 11,2"} << QStringList{"D8 02 04 04 09 02 0B 64 1E", "DC 00 00"};
    // Deleting group 3 from input 2 returns it to the pool. Input 1 then takes it again and holds
    // 3 twice.
    QTest::newRow("group added twice") << QStringLiteral("3,30,100|3,0,100|-|-|-|-|-|-|2")
                                       << QStringList{"del 2 0", "add 1 3"}
                                       << QStringList{"D8 00 02 03 03 1E 64", "D8 01 00 00 64", "DC 00 00"};
    // Reaction 50 matches no combo entry, so it is sent as 0, while 100 is kept.
    QTest::newRow("unknown reaction goes as 0")
        << QStringLiteral("1,30,100|3,50,100|-|-|-|-|-|-|2") << QStringList{"add 2 2"}
        << QStringList{"D8 01 02 03 02 00 64", "DC 00 00"};
    // An empty apply changes nothing, so the form's apply button stays disabled and no request is
    // sent.
    QTest::newRow("picker applied with nothing selected") << fed << QStringList{"add 1 "} << QStringList{};
    QTest::newRow("picker cancelled") << fed << QStringList{"cancel 1 2"} << QStringList{};
    QTest::newRow("nothing edited") << fed << QStringList{} << QStringList{};
}

void TestBindingsForm::edits()
{
    QFETCH(QString, fed);
    QFETCH(QStringList, ops);
    QFETCH(QStringList, sent);

    // Freshly loaded bindings must leave apply disabled until an edit is made.
    form->setBindings(parseBindings(fed));
    auto *apply = child<QPushButton>(QStringLiteral("pushButton_apply"));
    QVERIFY(!apply->isEnabled());
    for (const QString &op : qAsConst(ops)) {
        run(op);
        // Stops at the first failed op so that later ops never act on a half-done state.
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(apply->isEnabled(), !sent.isEmpty());
    QTest::mouseClick(apply, Qt::LeftButton);
    QCOMPARE(requests(), sent);
    // The form closes after a send and stays open when apply was disabled.
    QCOMPARE(form->isVisible(), sent.isEmpty());
}

void TestBindingsForm::pool_data()
{
    QTest::addColumn<QString>("fed");
    QTest::addColumn<QStringList>("ops");
    QTest::addColumn<QStringList>("pools");

    // Input 2 holds group 0, and the pool lists its groups out of numeric order.
    const QString fed = QStringLiteral("5,30,100|0,30,100|2,30,100|-|-|-|-|-|10,9,2,128");
    QTest::newRow("numeric order") << fed << QStringList{"peek"}
                                   << QStringList{"Группа 2;Группа 9;Группа 10;Группа 128"};
    QTest::newRow("picked leave the pool")
        << fed << QStringList{"add 3 9,128", "peek"} << QStringList{"Группа 2;Группа 10"};
    QTest::newRow("deleted come back in order")
        << fed << QStringList{"del 1 0", "peek"} << QStringList{"Группа 2;Группа 5;Группа 9;Группа 10;Группа 128"};
    // Group 0 leaves input 2 but is never offered in the pool.
    QTest::newRow("group 0 is not taken back")
        << fed << QStringList{"del 2 0", "peek"} << QStringList{"Группа 2;Группа 9;Группа 10;Группа 128"};
    // Cancel hands nothing over and clears the picker's selection, so the next peek shows no
    // marker.
    QTest::newRow("cancel keeps the pool, selection cleared")
        << fed << QStringList{"cancel 1 9,10", "peek"} << QStringList{"Группа 2;Группа 9;Группа 10;Группа 128"};
    // Deleting group 2 from input 3 puts a second 2 in the pool. Picking 2 once then removes both
    // entries.
    QTest::newRow("pool holding a group twice")
        << fed << QStringList{"del 3 0", "peek", "add 1 2", "peek"}
        << QStringList{"Группа 2;Группа 2;Группа 9;Группа 10;Группа 128", "Группа 9;Группа 10;Группа 128"};
}

void TestBindingsForm::pool()
{
    QFETCH(QString, fed);
    QFETCH(QStringList, ops);
    QFETCH(QStringList, pools);

    form->setBindings(parseBindings(fed));
    for (const QString &op : qAsConst(ops)) {
        run(op);
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(seenPools, pools);
}

void TestBindingsForm::unreadInputLocked()
{
    // Input 2 is unread, and input 3 has been read with no groups.
    form->setBindings(parseBindings(QStringLiteral("1,30,100|-|3,0,0|-|-|-|-|-|7")));
    auto *box = child<QGroupBox>(QStringLiteral("groupBox_2"));
    QVERIFY(!box->isEnabled());
    QVERIFY(box->title().contains(QStringLiteral("не прочитан")));
    for (const char *name : {"pushButton_add2", "pushButton_del2", "comboBox_SC2", "comboBox_OPEN2", "listWidget_2"})
        QVERIFY2(!child<QWidget>(QLatin1String(name))->isEnabled(), name);
    // An unread input has no reaction selected.
    QCOMPARE(child<QComboBox>(QStringLiteral("comboBox_SC2"))->currentIndex(), -1);
    QCOMPARE(child<QGroupBox>(QStringLiteral("groupBox_3"))->title(), QStringLiteral("Вход 3"));
    // Input 6 sits in groupBox_7.
    QVERIFY(!child<QGroupBox>(QStringLiteral("groupBox_7"))->isEnabled());

    // Only the edited input 3 is sent; its open reaction 0 is kept, and the unread input 2 is
    // never sent.
    run(QStringLiteral("sc 3 1"));
    QTest::mouseClick(child<QPushButton>(QStringLiteral("pushButton_apply")), Qt::LeftButton);
    QCOMPARE(requests(), (QStringList{"D8 02 01 03 1E 00", "DC 00 00"}));
}

void TestBindingsForm::quitSendsNothing()
{
    // The same feed is loaded twice to show that quit dropped the edits.
    const auto fed = parseBindings(QStringLiteral("1,30,100|-|-|-|-|-|-|-|2"));
    form->setBindings(fed);
    run(QStringLiteral("add 1 2"));
    run(QStringLiteral("sc 1 0"));
    // Quit closes the form without emitting anything, even while edits are pending.
    QTest::mouseClick(child<QPushButton>(QStringLiteral("pushButton_quit")), Qt::LeftButton);
    QVERIFY(!form->isVisible());
    QCOMPARE(spy->count(), 0);
    form->setBindings(fed);
    QCOMPARE(listTexts(list(1)), QStringList{groupText(1)});
    // Reaction 30 shows as index 1 again, which undoes "sc 1 0".
    QCOMPARE(child<QComboBox>(QStringLiteral("comboBox_SC1"))->currentIndex(), 1);
    QVERIFY(!child<QPushButton>(QStringLiteral("pushButton_apply"))->isEnabled());
}

void TestBindingsForm::refillDiscardsEdits()
{
    form->setBindings(parseBindings(QStringLiteral("1,30,100|-|-|-|-|-|-|-|2")));
    run(QStringLiteral("del 1 0"));
    // setBindings replaces the edited state outright instead of merging with it.
    form->setBindings(parseBindings(QStringLiteral("4,0,0|-|-|-|-|-|-|-|2")));
    QCOMPARE(listTexts(list(1)), QStringList{groupText(4)});
    // isInputModified takes a zero-based index, so 0 is input 1.
    QVERIFY(!form->isInputModified(0));
    QVERIFY(!child<QPushButton>(QStringLiteral("pushButton_apply"))->isEnabled());
}

void TestBindingsForm::updateKeepsEdits()
{
    // Inputs 4 and 6 unread; input 1 edited before they arrive.
    form->setBindings(parseBindings(QStringLiteral("1,30,100|2,30,30|-|-|-|-|-|-|3,4,5,6")));
    run(QStringLiteral("add 1 3"));
    run(QStringLiteral("sc 1 2"));
    run(QStringLiteral("del 2 0"));
    // updateBindings fills the inputs that were unread and leaves the edited ones as the operator
    // left them; the new pool is 3 and 6.
    form->updateBindings(parseBindings(QStringLiteral("1,30,100|2,30,30|,0,0|4,100,30|,0,0|5,0,0|,0,0|,0,0|3,6")));
    // Input 1 keeps its added group 3 and short-circuit index 2, and input 2 stays emptied.
    QCOMPARE(listTexts(list(1)), (QStringList{groupText(1), groupText(3)}));
    QCOMPARE(child<QComboBox>(QStringLiteral("comboBox_SC1"))->currentIndex(), 2);
    QVERIFY(listTexts(list(2)).isEmpty());
    // Inputs 4 and 6 were unread before and now take the new values.
    QCOMPARE(listTexts(list(4)), QStringList{groupText(4)});
    QCOMPARE(listTexts(list(6)), QStringList{groupText(5)});
    // inputRead is zero-based, so 3 and 5 are inputs 4 and 6.
    QVERIFY(form->inputRead(3) && form->inputRead(5));
    // Reaction 100 in the update maps to index 2.
    QCOMPARE(child<QComboBox>(QStringLiteral("comboBox_SC4"))->currentIndex(), 2);
    // The edits made before the update still keep apply enabled.
    QVERIFY(child<QPushButton>(QStringLiteral("pushButton_apply"))->isEnabled());
    // Group 3 stands in an edited list; group 2 was handed back.
    run(QStringLiteral("peek"));
    QCOMPARE(seenPools, (QStringList{"Группа 2;Группа 6"}));
    QTest::mouseClick(child<QPushButton>(QStringLiteral("pushButton_apply")), Qt::LeftButton);
    // Only inputs 1 and 2 are sent; inputs filled by the update count as unedited.
    QCOMPARE(requests(), (QStringList{"D8 00 02 01 03 64 64", "D8 01 00 1E 1E", "DC 00 00"}));
}

void TestBindingsForm::moreThan255Refused()
{
    QString many;
    // Makes 300 entries cycling through groups 1 to 128, each followed by a comma so the reactions
    // can be appended straight after.
    for (int k = 0; k < 300; ++k)
        many += QString::number(1 + k % 128) + QLatin1Char(',');
    form->setBindings(parseBindings(QStringLiteral("1,30,100|") + many + QStringLiteral("30,100|-|-|-|-|-|-|2")));
    // The list accepts more than 255 groups; the limit is only checked when apply is pressed.
    QCOMPARE(list(2)->count(), 300);
    run(QStringLiteral("sc 1 0"));
    run(QStringLiteral("open 2 0"));
    BoxWatcher boxes;
    // BoxWatcher is created before the click so that it catches the error box raised by apply.
    QTest::mouseClick(child<QPushButton>(QStringLiteral("pushButton_apply")), Qt::LeftButton);
    QVERIFY(boxes.waitForBoxes(1));
    QCOMPARE(boxes.boxes().at(0).title, QStringLiteral("Ошибка"));
    QVERIFY(boxes.boxes().at(0).text.contains(QStringLiteral("Вход 2")));
    QVERIFY(boxes.boxes().at(0).text.contains(QStringLiteral("300")));
    // The refusal sends nothing, not even the valid input 1, and leaves the form open.
    QCOMPARE(spy->count(), 0);
    QVERIFY(form->isVisible());

    // Down to 255 it goes, whole.
    for (int k = 0; k < 45; ++k) {
        // Row 0 is deleted 45 times, which leaves 300 - 45 = 255 groups.
        list(2)->setCurrentRow(0);
        QTest::mouseClick(child<QPushButton>(QStringLiteral("pushButton_del2")), Qt::LeftButton);
    }
    QTest::mouseClick(child<QPushButton>(QStringLiteral("pushButton_apply")), Qt::LeftButton);
    // Three requests: input 1, input 2, then the closing one.
    QCOMPARE(spy->count(), 3);
    const QByteArray second = spy->at(1).at(0).toByteArray();
    // All 255 groups go in one frame: two header bytes, the count, 255 groups and two reactions,
    // 260 bytes in all.
    QCOMPARE(second.size(), 2 + 1 + 255 + 2);
    QCOMPARE(quint8(second.at(2)), quint8(255));
}

void TestBindingsForm::logLine()
{
    form->setBindings(parseBindings(QStringLiteral("-|-|4,9,30,100|,0,0|-|-|-|-|2")));
    run(QStringLiteral("open 3 0"));
    run(QStringLiteral("sc 4 2"));
    // Taken just before the apply click; its lines() are scanned for the entries the apply writes.
    const LogMark before;
    QTest::mouseClick(child<QPushButton>(QStringLiteral("pushButton_apply")), Qt::LeftButton);
    QStringList details;
    for (const QString &line : before.lines()) {
        const QStringList f = line.split(QLatin1Char('|'));
        // Lines are split on '|'. Field 3 names the event, and field 4 holds the per-input detail
        // collected below.
        if (f.size() > 5 && f.at(3) == QStringLiteral("Реддактирование привязки")) {
            QCOMPARE(f.at(2), QStringLiteral("[ДП]"));
            QCOMPARE(f.at(5), QString());
            details << f.at(4);
        }
    }
    // One entry for each sent input, in input order, with the detail text compared word for word.
    QCOMPARE(details,
             (QStringList{"Вход 3, групп 2: 4, 9,при КЗ: 30, при НОРМА: 30, при ТРЕВОГА: 100",
                          "Вход 4, групп 0:при КЗ: 100, при НОРМА: 30, при ТРЕВОГА: 100"}));
}

void TestBindingsForm::selectionIsBold()
{
    form->setBindings(parseBindings(QStringLiteral("1,2,30,100|-|-|-|-|-|-|-|")));
    list(1)->setCurrentRow(1);
    // 700 and 400 are QFont's bold and normal weights, so only the current row is bold.
    QCOMPARE(list(1)->item(1)->font().weight(), 700);
    QCOMPARE(list(1)->item(0)->font().weight(), 400);
    list(1)->setCurrentRow(0);
    QCOMPARE(list(1)->item(0)->font().weight(), 700);
    QCOMPARE(list(1)->item(1)->font().weight(), 400);

    // The screenshot is saved only when this variable is set; normal runs skip it.
    const QString shots = qEnvironmentVariable("ORVENK_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        form->setBindings(
            parseBindings(QStringLiteral("1,2,30,100|3,100,30|-|4,5,6,0,100|,30,30|7,100,100|-|8,30,0|9")));
        form->grab().save(shots + QStringLiteral("/bindingsform.png"));
    }
}

// QTEST_MAIN creates the QApplication that the widgets need.
QTEST_MAIN(TestBindingsForm)
#include "tst_bindingsform.moc"
