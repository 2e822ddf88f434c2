// The register window's cell editors and its table upkeep, without a link.
#include "registertable.h"

#include <QDir>
#include <QSignalSpy>
#include <QStyledItemDelegate>

namespace {
// Style sheet an address or serial editor carries while its text is incomplete; the tests compare
// it verbatim, so it must match the editors' string exactly.
const QString kRed = QStringLiteral("border: 1px solid red;");
// Background colour of cells whose address or serial occurs twice; marked() looks for it.
const QColor kDuplicate(255, 200, 200);

// Builds count addresses from first upward, each holding serial 0xA000000000000000 plus its
// address, so all serials differ: registerOf(1, 5) gives address 5 with serial 0xA000000000000005,
// and count 0 gives an empty map.
SerialNumberMap registerOf(int count, int first = 1)
{
    SerialNumberMap map;
    for (int a = first; a < first + count; ++a)
        map.insert(quint8(a), 0xA000000000000000ULL + quint64(a));
    return map;
}

// True only for a non-null item with a solid brush of kDuplicate, so a cell with no background or
// another colour counts as unmarked.
bool marked(const QTableWidgetItem *item)
{
    return item && item->background().style() == Qt::SolidPattern && item->background().color() == kDuplicate;
}
} // namespace

class TestRegisterEditors : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void addressEditor_data();
    void addressEditor();
    void serialEditor_data();
    void serialEditor();
    void escapeWritesNothing();
    void entryRowGetsSmallestFreeAddress();
    void duplicatesMarkedAndCleared();
    void entryRowFollowsRowCount_data();
    void entryRowFollowsRowCount();
    void hangingEditorClosed();
    void unreadRowsKeptOutOfEdits();
    void fullTableEndingInUnreadRow();
    void picture();

private:
    void showWith(const SerialNumberMap &map);
    // Created fresh in init and deleted in cleanup, so no test sees rows, editors or enabled
    // buttons left by another.
    ListSerialNum *window = nullptr;
};

void TestRegisterEditors::init()
{
    window = new ListSerialNum();
}

void TestRegisterEditors::cleanup()
{
    delete window;
    window = nullptr;
}

// The window is made active before any editor opens, because the key clicks and focus moves the
// tests use need a focused window.
void TestRegisterEditors::showWith(const SerialNumberMap &map)
{
    window->setSerialNumbers(map);
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
}

// keys are typed into an emptied address editor, text is what the editor must then show, and
// complete is whether it holds acceptable input. A digit that would leave 1-128 is dropped, so 129
// keeps 12 and 135 keeps 13, and 05 keeps only 5 because a leading 0 is refused.
void TestRegisterEditors::addressEditor_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("complete");

    QTest::newRow("1") << "1"
                       << "1" << true;
    QTest::newRow("9") << "9"
                       << "9" << true;
    QTest::newRow("10") << "10"
                        << "10" << true;
    QTest::newRow("99") << "99"
                        << "99" << true;
    QTest::newRow("100") << "100"
                         << "100" << true;
    QTest::newRow("109") << "109"
                         << "109" << true;
    QTest::newRow("119") << "119"
                         << "119" << true;
    QTest::newRow("128") << "128"
                         << "128" << true;
    QTest::newRow("0 refused") << "0"
                               << "" << false;
    QTest::newRow("leading zero refused") << "05"
                                          << "5" << true;
    QTest::newRow("129 refused") << "129"
                                 << "12" << true;
    QTest::newRow("fourth digit refused") << "1280"
                                          << "128" << true;
    QTest::newRow("13 and a digit refused") << "135"
                                            << "13" << true;
    QTest::newRow("empty") << ""
                           << "" << false;
}

void TestRegisterEditors::addressEditor()
{
    QFETCH(QString, keys);
    QFETCH(QString, text);
    QFETCH(bool, complete);
    // One row at address 5 supplies the old text that an incomplete edit must leave in place.
    showWith(registerOf(1, 5));
    RegisterTable t(window);
    QLineEdit *editor = t.open(0, 0);
    QVERIFY(editor);
    // Selecting all and deleting clears the 5, so the keys start from an empty field.
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Delete);
    QTest::keyClicks(editor, keys);
    QCOMPARE(editor->text(), text);
    QCOMPARE(editor->hasAcceptableInput(), complete);
    QCOMPARE(editor->styleSheet(), complete ? QString() : kRed);
    QCOMPARE(editor->toolTip(), complete ? QString() : QStringLiteral("Допустимый диапазон: 1-128"));
    // The attribute lets the range tooltip show even while the window is not active.
    QVERIFY(editor->testAttribute(Qt::WA_AlwaysShowToolTips));
    // Focus moving away writes a complete text and keeps the old one otherwise.
    t.quit()->setFocus();
    QVERIFY(t.closed(0, 0));
    QCOMPARE(t.text(0, 0), complete ? text : QStringLiteral("5"));
}

// Serial editors take up to 16 hex digits, upper-case them and group them in fours with spaces,
// and only all 16 digits count as complete. Typed spaces and non-hex characters are dropped, so
// 12g4 gives 124, and a 17th digit is refused.
void TestRegisterEditors::serialEditor_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("complete");

    QTest::newRow("16 digits regrouped") << "0123456789abcdef"
                                         << "0123 4567 89AB CDEF" << true;
    QTest::newRow("shorter keeps red") << "0123456789abcde"
                                       << "0123 4567 89AB CDE" << false;
    QTest::newRow("one digit") << "a"
                               << "A" << false;
    QTest::newRow("17th digit refused") << "0123456789ABCDEF0"
                                        << "0123 4567 89AB CDEF" << true;
    QTest::newRow("typed spaces dropped") << "0123 4567 "
                                          << "0123 4567" << false;
    QTest::newRow("no hex refused") << "12g4"
                                    << "124" << false;
}

void TestRegisterEditors::serialEditor()
{
    QFETCH(QString, keys);
    QFETCH(QString, text);
    QFETCH(bool, complete);
    // An empty register leaves only the entry row, at row 0.
    showWith({});
    RegisterTable t(window);
    const int entry = t.entryRow();
    QCOMPARE(entry, 0);
    QLineEdit *editor = t.open(entry, 1);
    QVERIFY(editor);
    QCOMPARE(editor->placeholderText(), QStringLiteral("Введите серийный номер"));
    // An untouched editor shows no red, even though its empty text is not yet complete.
    QCOMPARE(editor->styleSheet(), QString());
    QTest::keyClicks(editor, keys);
    QCOMPARE(editor->text(), text);
    QCOMPARE(editor->styleSheet(), complete ? QString() : kRed);

    // Return writes a complete serial; an incomplete one keeps the editor open.
    QTest::keyClick(editor, Qt::Key_Return);
    if (complete) {
        QVERIFY(t.closed(entry, 1));
        QCOMPARE(t.text(entry, 1), text);
    } else {
        // The short wait lets a close that was only queued take effect before the check that the
        // same editor still sits in the cell.
        QTest::qWait(50);
        QCOMPARE(t.table()->indexWidget(t.table()->model()->index(entry, 1)), editor);
        QTest::keyClick(editor, Qt::Key_Escape);
        QVERIFY(t.closed(entry, 1));
        QCOMPARE(t.text(entry, 1), QStringLiteral("<none>"));
    }
}

void TestRegisterEditors::escapeWritesNothing()
{
    showWith(registerOf(2));
    RegisterTable t(window);
    // The spies count the delegate's start and finish signals; Escape still counts as one finished
    // edit, reported with the edited row.
    QSignalSpy started(t.delegate(), &CustomDelegate::editingStarted);
    QSignalSpy finished(t.delegate(), &CustomDelegate::editingFinished);
    const QString before = t.text(1, 1);
    QLineEdit *editor = t.open(1, 1);
    QVERIFY(editor);
    QTest::keyClicks(editor, QStringLiteral("FFFF"));
    QTest::keyClick(editor, Qt::Key_Escape);
    QVERIFY(t.closed(1, 1));
    QCOMPARE(t.text(1, 1), before);
    QCOMPARE(started.count(), 1);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toModelIndex().row(), 1);
    // Apply comes on after any finished edit that leaves no duplicate.
    QVERIFY(t.apply()->isEnabled());
}

void TestRegisterEditors::entryRowGetsSmallestFreeAddress()
{
    // Addresses 1, 2 and 4 fill rows 0 to 2, so the entry row is row 3, and 3 is the smallest free
    // address it takes once a serial is typed.
    showWith({{1, 0x11}, {2, 0x22}, {4, 0x44}});
    RegisterTable t(window);
    QCOMPARE(t.entryRow(), 3);
    QVERIFY(t.type(3, 1, QStringLiteral("00000000000000AB")));
    QCOMPARE(t.text(3, 0), QStringLiteral("3"));
    // Once filled, the row behaves as a register row, with an editable address, a centred serial
    // and a delete button in column 2, while the new entry row 4 has an address cell that cannot
    // be edited.
    QVERIFY(t.table()->item(3, 0)->flags() & Qt::ItemIsEditable);
    QCOMPARE(t.table()->item(3, 1)->textAlignment(), int(Qt::AlignCenter));
    auto *button = qobject_cast<QPushButton *>(t.table()->cellWidget(3, 2));
    QVERIFY(button);
    QCOMPARE(button->toolTip(), QStringLiteral("Удалить строку"));
    QCOMPARE(t.entryRow(), 4);
    QVERIFY(!(t.table()->item(4, 0)->flags() & Qt::ItemIsEditable));
    QVERIFY(t.apply()->isEnabled());
}

void TestRegisterEditors::duplicatesMarkedAndCleared()
{
    // Addresses 1 to 3 with distinct serials: setting row 2's address to 1 marks both rows holding
    // 1 and turns Apply off, and changing it to 7 clears both marks.
    showWith(registerOf(3));
    RegisterTable t(window);
    QVERIFY(t.type(2, 0, QStringLiteral("1")));
    QVERIFY(marked(t.table()->item(0, 0)));
    QVERIFY(marked(t.table()->item(2, 0)));
    QVERIFY(!marked(t.table()->item(1, 0)));
    QVERIFY(!t.apply()->isEnabled());
    QVERIFY(t.type(2, 0, QStringLiteral("7")));
    QVERIFY(!marked(t.table()->item(0, 0)));
    QVERIFY(!marked(t.table()->item(2, 0)));
    QVERIFY(t.apply()->isEnabled());

    // The same serial in two rows.
    QVERIFY(t.type(1, 1, t.text(0, 1).remove(QLatin1Char(' '))));
    QVERIFY(marked(t.table()->item(0, 1)));
    QVERIFY(marked(t.table()->item(1, 1)));
    QVERIFY(!t.apply()->isEnabled());
    // Removing one of the pair leaves row 0 unique, so its mark goes and Apply comes back on.
    QVERIFY(t.remove(1));
    QVERIFY(!marked(t.table()->item(0, 1)));
    QVERIFY(t.apply()->isEnabled());
}

// Sizes around the 128-address limit: below it the table has one entry row after the register
// rows, and at 128 it has none and entryRow is -1.
void TestRegisterEditors::entryRowFollowsRowCount_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("empty") << 0;
    QTest::newRow("127") << 127;
    QTest::newRow("128") << 128;
}

void TestRegisterEditors::entryRowFollowsRowCount()
{
    QFETCH(int, count);
    showWith(registerOf(count));
    RegisterTable t(window);
    QCOMPARE(t.table()->rowCount(), count < 128 ? count + 1 : 128);
    QCOMPARE(t.entryRow(), count < 128 ? count : -1);
    QVERIFY(!t.apply()->isEnabled());
    if (count == 0)
        return;
    // At 128 a removal frees an address, so the count stays 128 and the last row becomes the entry
    // row; below 128 the count drops by one with the entry row last, so 127 gives 127 rows and
    // entry row 126.
    QVERIFY(t.remove(0));
    QCOMPARE(t.table()->rowCount(), count);
    QCOMPARE(t.entryRow(), count - 1);
    QVERIFY(t.apply()->isEnabled());

    // Each showing refills the table from the register.
    window->hide();
    window->show();
    QCOMPARE(t.table()->rowCount(), count < 128 ? count + 1 : 128);
    // Apply is off again because the removal was never applied, and the refill shows the register
    // as it was given.
    QVERIFY(!t.apply()->isEnabled());
}

void TestRegisterEditors::hangingEditorClosed()
{
    showWith(registerOf(2));
    RegisterTable t(window);
    QLineEdit *editor = t.open(0, 0);
    QVERIFY(editor);
    // The typed digit must not reach the cell: address 1 is expected to remain after the editor
    // closes.
    QTest::keyClicks(editor, QStringLiteral("9"));
    // The focus leaves without the delegate noticing, as when the editor
    // opened in a window that was not active.
    QSignalSpy finished(t.delegate(), &CustomDelegate::editingFinished);
    // With the delegate's event filter removed it never sees the focus-out, yet the editor must
    // still close, editingFinished must come exactly once and the delete button must stay.
    editor->removeEventFilter(t.delegate());
    t.quit()->setFocus();
    QVERIFY(!editor->hasFocus());
    QVERIFY(t.closed(0, 0));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(t.text(0, 0), QStringLiteral("1"));
    QVERIFY(t.table()->cellWidget(0, 2));
}

void TestRegisterEditors::unreadRowsKeptOutOfEdits()
{
    // 3 is in the register (serial 0): it is no unread row.
    window->setUnreadAddresses({4, 2, 3});
    showWith({{1, 0x11}, {3, 0}});
    RegisterTable t(window);
    // Register addresses 1 and 3 plus unread addresses 2 and 4 give rows in the address order 1,
    // 2, 3, 4, followed by the entry row, so the unread addresses sit at rows 1 and 3.
    QCOMPARE(t.table()->rowCount(), 5);
    for (int row : {1, 3}) {
        QVERIFY(t.unread(row));
        QVERIFY(!(t.table()->item(row, 0)->flags() & Qt::ItemIsEditable));
        QVERIFY(!t.table()->cellWidget(row, 2));
        QVERIFY(!t.open(row, 1));
    }
    QCOMPARE(t.text(1, 0), QStringLiteral("2"));
    // Serial 0 shows as an empty cell.
    QCOMPARE(t.text(2, 1), QString());
    QCOMPARE(t.entryRow(), 4);

    // Neither each other's nor serial 0's duplicates; a new row passes them by.
    QVERIFY(t.type(4, 1, QStringLiteral("00000000000000AB")));
    // The new row gets 5 because addresses 2 and 4 stay taken by unread rows, even though those
    // rows hold no serial.
    QCOMPARE(t.text(4, 0), QStringLiteral("5"));
    for (int row = 0; row < 5; ++row) {
        QVERIFY(!marked(t.table()->item(row, 0)));
        QVERIFY(!marked(t.table()->item(row, 1)));
    }
    QVERIFY(t.apply()->isEnabled());
    // Each addRequest carries one request, hex-dumped so the expected list reads as bytes. Only
    // the request for the new row at address 5 names a serial, so the unread rows and the serial-0
    // row send none.
    QSignalSpy sent(window, &ListSerialNum::addRequest);
    QTest::mouseClick(t.apply(), Qt::LeftButton);
    QStringList have;
    for (const QList<QVariant> &args : sent)
        have << QString::fromLatin1(args.at(0).toByteArray().toHex(' ').toUpper());
    QCOMPARE(have, (QStringList{"E3 05 00 00 00 00 00 00 00 AB", "D2 05 00", "E6 00 00", "DC 00 00"}));
}

void TestRegisterEditors::fullTableEndingInUnreadRow()
{
    // 127 register rows plus unread address 128 fill all 128 rows, leaving no place for an entry
    // row.
    window->setUnreadAddresses({128});
    showWith(registerOf(127));
    RegisterTable t(window);
    QCOMPARE(t.table()->rowCount(), 128);
    QVERIFY(t.unread(127));
    QCOMPARE(t.entryRow(), -1);
    // Removing row 0 moves the unread row up to 126 and frees the last row for an entry row, so
    // the count stays at 128.
    QVERIFY(t.remove(0));
    QCOMPARE(t.table()->rowCount(), 128);
    QCOMPARE(t.entryRow(), 127);
    QVERIFY(t.unread(126));
}

// The edit puts two rows at address 2, and a third row holds serial 0, with row 1 selected, so the
// picture shows duplicate marks, a selection and an empty serial. The picture is written only when
// the variable names a directory, which is created first.
void TestRegisterEditors::picture()
{
    // ORVENK_SCREENSHOT_DIR=<dir> keeps a picture of the window.
    const QString shots = qEnvironmentVariable("ORVENK_SCREENSHOT_DIR");
    showWith({{1, 0x0102030405060708ULL}, {2, 0xA1B2C3D4E5F60718ULL}, {4, 0}});
    RegisterTable t(window);
    QVERIFY(t.type(0, 0, QStringLiteral("2")));
    t.table()->selectRow(1);
    if (!shots.isEmpty()) {
        QDir().mkpath(shots);
        QVERIFY(window->grab().save(shots + QStringLiteral("/register.png")));
    }
}

QTEST_MAIN(TestRegisterEditors)
#include "tst_register_editors.moc"
