/*
 * Edits the controller's register of light serial numbers in a three-column table of address,
 * serial and delete button. serialNumbers holds the register as received, and fillTable shows it
 * together with the unread addresses, which cannot be edited. Each finished edit gives new rows a
 * free address, marks duplicates, adds delete buttons and keeps one empty entry row at the bottom.
 * Apply reads the rows into editedSerialNumbers, and planRegisterChange turns the difference into
 * ordered requests, checked by replaying them on RegisterModel before any is sent.
 * registerStepInverse builds the request that undoes a single register step.
 */
#include "listserialnum.h"
#include "ui_listserialnum.h"

#include "customdelegate.h"
#include "logger.h"
#include "qptablewidgetitem.h"
#include "ssoicmd.h"
#include "tableheaderstyle.h"

#include <QBitArray>
#include <QCoreApplication>
#include <QHash>
#include <QHeaderView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTimer>

#include <algorithm>

namespace {
// Addresses run from 1 to 128, and the table never grows past 128 rows, the entry row included.
constexpr int kMaxRows = 128;
constexpr int kAddressColumn = 0;
constexpr int kSerialColumn = 1;
constexpr int kButtonColumn = 2;
// Marks the serial cell of a row whose light's serial has not been read.
constexpr int kUnreadRole = Qt::UserRole + 1;

QString translated(const char *text)
{
    return QCoreApplication::translate("ListSerialNum", text);
}

// An address cell as a number; 0 when it does not read.
int addressValue(const QTableWidgetItem *item)
{
    bool ok = false;
    const int value = item->text().toInt(&ok, 10);
    return ok ? value : 0;
}

// A serial cell as a number, spaces ignored; 0 when it does not read.
quint64 serialValue(const QTableWidgetItem *item)
{
    QString digits = item->text();
    digits.remove(QLatin1Char(' '));
    bool ok = false;
    // Parsed as hex, so "0000 0000 0000 00FF" gives 255; a non-hex character gives 0, which the
    // duplicate check counts like any other 0.
    const quint64 value = digits.toULongLong(&ok, 16);
    return ok ? value : 0;
}

bool markedDuplicate(const QTableWidgetItem *item, const QColor &color)
{
    // Only the solid brush of exactly this color set by checkDuplicates counts; a cleared cell has
    // the default brush, which is not solid.
    const QBrush brush = item->background();
    return brush.style() == Qt::SolidPattern && brush.color() == color;
}

void appendSerial(QByteArray &request, quint64 serial)
{
    // Big-endian: 0x0102030405060708 appends the bytes 01 02 03 04 05 06 07 08 in that order.
    for (int shift = 56; shift >= 0; shift -= 8)
        request.append(char((serial >> shift) & 0xFF));
}

QByteArray request(quint8 code, std::initializer_list<int> bytes, std::initializer_list<quint64> serials = {})
{
    // The command byte comes first, then the low byte of each int, then 8 bytes per serial; an add
    // with one address and one serial is 1 + 1 + 8 = 10 bytes.
    QByteArray r(1, char(code));
    for (int b : bytes)
        r.append(char(b & 0xFF));
    for (quint64 s : serials)
        appendSerial(r, s);
    return r;
}

// The 8 serial bytes of a request from `from` on, most significant first.
quint64 serialAt(const QByteArray &r, int from)
{
    quint64 s = 0;
    // Callers pass only requests long enough to hold these 8 bytes after `from`.
    for (int i = 0; i < 8; ++i)
        s = (s << 8) | quint8(r.at(from + i));
    return s;
}

// The length of each register change request.
int changeLength(quint8 command)
{
    // The lengths follow request(): a delete is the command plus a serial (9), an add also has an
    // address (10), an address change has two addresses (11), and a serial change has an address
    // and two serials (18). Any other command gives 0.
    switch (command) {
    case CMD_DEL_SERIAL_NUM:
        return 9;
    case CMD_ADD_SERIAL_NUM:
        return 10;
    case CMD_CHANGE_ADDR_SERIAL_NUM:
        return 11;
    case CMD_CHANGE_ONLY_SERIAL:
        return 18;
    default:
        return 0;
    }
}

// The register as a controller keeps it, for checking a plan before it is
// sent; a request that cannot apply fails the whole plan.
class RegisterModel
{
public:
    // `held` are the unread addresses; no add or move may target them.
    RegisterModel(const SerialNumberMap &start, const QList<int> &held) : lights(start), held(held) { }

    bool apply(const QByteArray &r)
    {
        const auto byte = [&](int i) { return int(quint8(r.at(i))); };
        const auto serial = [&](int from) { return serialAt(r, from); };
        switch (quint8(r.at(0))) {
        case CMD_DEL_SERIAL_NUM: {
            // The serial must sit at exactly one address; none or several fails.
            const QList<quint8> holders = lights.keys(serial(1));
            if (holders.size() != 1)
                return false;
            lights.remove(holders.first());
            return true;
        }
        case CMD_CHANGE_ADDR_SERIAL_NUM: {
            const int from = byte(1), to = byte(2);
            const quint64 s = serial(3);
            // The serial must be at `from`, and `to` must differ from it, be usable and be empty.
            if (!lights.contains(quint8(from)) || lights.value(quint8(from)) != s || !usable(to) || from == to
                || lights.contains(quint8(to)))
                return false;
            lights.remove(quint8(from));
            lights.insert(quint8(to), s);
            return true;
        }
        case CMD_CHANGE_ONLY_SERIAL: {
            const quint8 a = quint8(byte(1));
            const quint64 was = serial(2), now = serial(10);
            // The old serial must be at `a`, the new one must differ from it, and no address may
            // already hold the new one.
            if (!lights.contains(a) || lights.value(a) != was || was == now || serialHeld(now))
                return false;
            lights.insert(a, now);
            return true;
        }
        case CMD_ADD_SERIAL_NUM: {
            const int a = byte(1);
            const quint64 s = serial(2);
            if (!usable(a) || lights.contains(quint8(a)) || serialHeld(s))
                return false;
            lights.insert(quint8(a), s);
            return true;
        }
        default:
            // Requests that do not change the register, such as the read-backs, pass without a
            // check.
            return true;
        }
    }
    // Public so that the caller can compare the final state with the edited register.
    SerialNumberMap lights;

private:
    bool usable(int address) const { return address >= 1 && address <= kMaxRows && !held.contains(address); }
    bool serialHeld(quint64 s) const { return std::find(lights.cbegin(), lights.cend(), s) != lights.cend(); }
    QList<int> held;
};

// One light to move, from its received address to its edited one; `from` changes when the light is
// parked on the way.
struct Move {
    int from;
    int to;
    quint64 serial;
};

// A delete button in column 2 of the row; a click deletes the row that holds it then.
template <typename DeleteRow>
void placeDeleteButton(QTableWidget *table, int row, QObject *context, DeleteRow deleteRow)
{
    auto *button = new QPushButton();
    button->setIcon(QIcon::fromTheme(QStringLiteral("edit-delete")));
    button->setToolTip(QStringLiteral("Удалить строку"));
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("text-align: left;"));
    // The row is looked up when the button is clicked, because removing rows above shifts this
    // one; a row index captured now would delete the wrong row.
    QObject::connect(button, &QPushButton::clicked, context, [table, button, deleteRow] {
        for (int r = 0; r < table->rowCount(); ++r) {
            if (table->cellWidget(r, kButtonColumn) == button) {
                deleteRow(r);
                return;
            }
        }
    });
    table->setCellWidget(row, kButtonColumn, button);
}
} // namespace

QString serialNumberText(quint64 serial)
{
    // Zero-padded to 16 upper-case hex digits in four groups of four, so 0x1A gives "0000 0000
    // 0000 001A".
    const QString d = QStringLiteral("%1").arg(serial, 16, 16, QLatin1Char('0')).toUpper();
    return d.mid(0, 4) + QLatin1Char(' ') + d.mid(4, 4) + QLatin1Char(' ') + d.mid(8, 4) + QLatin1Char(' ')
        + d.mid(12, 4);
}

// Addresses that leave the register are deleted or moved; an address that
// stays with a serial the register did not hold gets that serial in place
// (and the serial it held, when shown elsewhere, is added there); other
// serials move, through a free address when they go round in a cycle.
RegisterPlan planRegisterChange(const SerialNumberMap &received, const SerialNumberMap &edited, const QList<int> &held)
{
    RegisterPlan plan;
    for (auto it = edited.cbegin(); it != edited.cend(); ++it) {
        // Keys are quint8, so an address of 0 or 129-255 stops the plan before anything is
        // compared.
        if (it.key() < 1 || it.key() > kMaxRows) {
            plan.ok = false;
            plan.error = QStringLiteral("Серийный номер %1 не получил адреса 1-128. "
                                        "Освободите адрес или удалите строку и повторите.")
                             .arg(serialNumberText(it.value()));
            return plan;
        }
    }

    // Reverse lookups from serial to address; a serial seen twice keeps the last address iterated.
    QHash<quint64, int> receivedAt, editedAt;
    for (auto it = received.cbegin(); it != received.cend(); ++it)
        receivedAt.insert(it.value(), it.key());
    for (auto it = edited.cbegin(); it != edited.cend(); ++it)
        editedAt.insert(it.value(), it.key());
    // isNew means that the register never held the serial; replacedInPlace means that an address
    // stays in the edited map but now holds such a new serial.
    const auto isNew = [&](quint64 s) { return !receivedAt.contains(s); };
    const auto replacedInPlace = [&](int a) { return edited.contains(quint8(a)) && isNew(edited.value(quint8(a))); };

    QList<QByteArray> deletions, changes, additions, readBacks;
    QList<Move> moves;
    QSet<int> freed;

    // The first pass goes over the received entries. Unchanged entries and addresses replaced in
    // place are left to the second pass, a serial that shows up at another address becomes a move,
    // and the rest are deleted, which frees their address.
    for (auto it = received.cbegin(); it != received.cend(); ++it) {
        const int a = it.key();
        const quint64 s = it.value();
        if (edited.contains(quint8(a)) && edited.value(quint8(a)) == s)
            continue;
        if (replacedInPlace(a))
            continue;
        // For example, received {1:A, 2:B} and edited {2:A}: A becomes the move 1→2, and B is
        // deleted, which frees address 2 for that move.
        const int b = editedAt.value(s, 0);
        if (b != 0 && b != a) {
            moves.append({a, b, s});
            plan.log.append({translated("Изменен адрес серийного номера"),
                             translated("Старый адрес: %1, Новый адрес: %2, Серийный номер: ").arg(a).arg(b)
                                 + serialNumberText(s)});
        } else {
            deletions.append(request(CMD_DEL_SERIAL_NUM, {}, {s}));
            freed.insert(a);
            plan.log.append({translated("Удален серийный номер"),
                             translated("Адрес: %1, Серийный номер: ").arg(a) + serialNumberText(s)});
        }
    }

    // The second pass goes over the edited entries, and each changed address gets a read-back. A
    // new serial at a received address is changed in place; at an empty address it is added.
    for (auto it = edited.cbegin(); it != edited.cend(); ++it) {
        const int a = it.key();
        const quint64 s = it.value();
        if (received.contains(quint8(a)) && received.value(quint8(a)) == s)
            continue;
        readBacks.append(request(CMD_GET_ADDR_DATA_ALL, {a, 0}));
        if (isNew(s)) {
            if (received.contains(quint8(a))) {
                const quint64 was = received.value(quint8(a));
                changes.append(request(CMD_CHANGE_ONLY_SERIAL, {a}, {was, s}));
                plan.log.append({translated("Изменен серийный номер"),
                                 translated("Адрес: %1, Серийный номер: ").arg(a) + serialNumberText(was)});
            } else {
                additions.append(request(CMD_ADD_SERIAL_NUM, {a}, {s}));
                plan.log.append({translated("Добавлен серийный номер"),
                                 translated("Адрес: %1, Серийный номер: ").arg(a) + serialNumberText(s)});
            }
        } else if (replacedInPlace(receivedAt.value(s))) {
            // Its old address takes a new serial in place; the light comes back here.
            additions.append(request(CMD_ADD_SERIAL_NUM, {a}, {s}));
            plan.log.append({translated("Добавлен серийный номер"),
                             translated("Адрес: %1, Серийный номер: ").arg(a) + serialNumberText(s)});
        }
    }

    // Moves in an order that always finds the target free.
    QBitArray occupied(kMaxRows + 1);
    for (auto it = received.cbegin(); it != received.cend(); ++it)
        if (it.key() <= kMaxRows && !freed.contains(it.key()))
            occupied.setBit(it.key());
    for (int a : held)
        if (a >= 1 && a <= kMaxRows)
            occupied.setBit(a);
    QList<QByteArray> moveRequests;
    const auto doMove = [&](int from, int to, quint64 s) {
        moveRequests.append(request(CMD_CHANGE_ADDR_SERIAL_NUM, {from, to}, {s}));
        occupied.clearBit(from);
        occupied.setBit(to);
    };
    // Each round performs any move whose target is free. For received {1:A, 2:B} and edited {1:B,
    // 2:A} neither target is free, so A is parked at a free address such as 3; then B moves from 2
    // to 1 and A moves from 3 to 2.
    while (!moves.isEmpty()) {
        auto ready = std::find_if(moves.begin(), moves.end(), [&](const Move &m) { return !occupied.testBit(m.to); });
        if (ready != moves.end()) {
            doMove(ready->from, ready->to, ready->serial);
            moves.erase(ready);
            continue;
        }
        // Every target is held by a light that moves too: park one light of a cycle.
        auto cycle = std::find_if(moves.begin(), moves.end(), [&](const Move &m) {
            return std::any_of(moves.cbegin(), moves.cend(), [&](const Move &o) { return o.from == m.to; });
        });
        // A target blocked by a light that does not move ends the loop; the remaining moves are
        // not sent, so the replay below rejects the plan.
        if (cycle == moves.end())
            break;
        int parking = 0;
        // A free address that the edited register does not use is preferred, and any free one is
        // the fallback.
        for (int a = 1; a <= kMaxRows && parking == 0; ++a)
            if (!occupied.testBit(a) && !edited.contains(quint8(a)))
                parking = a;
        for (int a = 1; a <= kMaxRows && parking == 0; ++a)
            if (!occupied.testBit(a))
                parking = a;
        if (parking == 0) {
            plan.ok = false;
            plan.error = QStringLiteral("Серийные номера меняются местами, а свободного адреса для обмена нет: "
                                        "заняты все адреса 1-128. Удалите один серийный номер, примените, "
                                        "затем повторите обмен.");
            plan.log.clear();
            return plan;
        }
        doMove(cycle->from, parking, cycle->serial);
        // The move now starts from the parking address and is retried in a later round.
        cycle->from = parking;
    }

    // Deletions go first to free addresses and serials; changes go before additions so that a
    // serial replaced in place has left its address before it is added elsewhere; read-backs come
    // last.
    plan.requests = deletions + moveRequests + changes + additions + readBacks;

    // On the first request that cannot apply, the model becomes a map with key 0, which the range
    // check keeps out of edited, so the comparison below fails.
    RegisterModel model(received, held);
    for (const QByteArray &r : plan.requests) {
        if (!model.apply(r)) {
            model.lights.clear();
            model.lights.insert(0, 0);
            break;
        }
    }
    if (model.lights != edited) {
        plan.ok = false;
        plan.error = QStringLiteral("Не удалось составить запросы, которые дают показанный реестр. "
                                    "Изменения не отправлены.");
        plan.log.clear();
        plan.requests.clear();
    }
    return plan;
}

bool isRegisterChange(quint8 command)
{
    return changeLength(command) != 0;
}

// Returns the request that undoes one register step, given the register before it: a move goes
// back, a serial change swaps the old and new serials, an add becomes a delete, and a delete
// re-adds the serial at its old address. An empty, unknown or wrong-length step gives an empty
// request.
QByteArray registerStepInverse(const SerialNumberMap &before, const QByteArray &step)
{
    if (step.isEmpty())
        return {};
    const quint8 command = quint8(step.at(0));
    if (!isRegisterChange(command) || step.size() != changeLength(command))
        return {};
    const int a = quint8(step.at(1));
    switch (command) {
    case CMD_CHANGE_ADDR_SERIAL_NUM:
        return request(command, {quint8(step.at(2)), a}, {serialAt(step, 3)});
    case CMD_CHANGE_ONLY_SERIAL:
        return request(command, {a}, {serialAt(step, 10), serialAt(step, 2)});
    case CMD_ADD_SERIAL_NUM:
        return request(CMD_DEL_SERIAL_NUM, {}, {serialAt(step, 2)});
    default: {
        // Re-adding needs the serial at exactly one address of `before`; otherwise there is no
        // inverse.
        const quint64 s = serialAt(step, 1);
        const QList<quint8> holders = before.keys(s);
        if (holders.size() != 1)
            return {};
        return request(CMD_ADD_SERIAL_NUM, {holders.first()}, {s});
    }
    }
}

ListSerialNum::ListSerialNum(QWidget *parent) : QWidget(parent), ui(new Ui::ListSerialNum)
{
    ui->setupUi(this);
    QTableWidget *table = ui->tableWidget;
    table->horizontalHeader()->setStyleSheet(tableHeaderStyleSheet());
    delegate = new CustomDelegate(this);
    table->setItemDelegate(delegate);
    connect(delegate, &CustomDelegate::editingStarted, this, &ListSerialNum::onEditingStarted);
    connect(delegate, &CustomDelegate::editingFinished, this, &ListSerialNum::onEditingFinished);
    // eventFilter opens editors on double-click itself.
    table->viewport()->installEventFilter(this);
    table->setColumnWidth(kAddressColumn, 80);
    table->setColumnWidth(kSerialColumn, 260);
    table->setColumnWidth(kButtonColumn, 30);
    table->horizontalHeaderItem(kAddressColumn)->setToolTip(QStringLiteral("Адрес (1-128)\nУникальное значение"));
    table->horizontalHeaderItem(kSerialColumn)
        ->setToolTip(QStringLiteral("Серийный номер (16 hex-символов)\nФормат: XXXX XXXX XXXX XXXX"));
    table->setSortingEnabled(false);
    table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                           | QAbstractItemView::AnyKeyPressed);
    // Every 500 ms, editors that have lost focus are closed by closeHangingEditors.
    hangingEditorTimer = new QTimer(this);
    hangingEditorTimer->setInterval(500);
    connect(hangingEditorTimer, &QTimer::timeout, this, &ListSerialNum::closeHangingEditors);
    hangingEditorTimer->start();
}

ListSerialNum::~ListSerialNum()
{
    // Stopped first, so that no timeout walks the table while ui is being deleted.
    hangingEditorTimer->stop();
    // An editor still open closes while the widgets go, after the form.
    disconnect(delegate, nullptr, this, nullptr);
    delete ui;
}

void ListSerialNum::setSerialNumbers(SerialNumberMap serialByAddress)
{
    // The register as received; it is shown at the next fillTable, which runs on each showEvent.
    serialNumbers = serialByAddress;
}

void ListSerialNum::setUnreadAddresses(const QList<int> &addresses)
{
    unreadAddresses = addresses;
}

// The unread addresses that the register does not hold with a serial.
QList<int> ListSerialNum::heldUnread() const
{
    QList<int> held;
    for (int a : unreadAddresses)
        if (a >= 1 && a <= kMaxRows && !serialNumbers.contains(quint8(a)) && !held.contains(a))
            held.append(a);
    std::sort(held.begin(), held.end());
    return held;
}

bool ListSerialNum::unreadRow(int row) const
{
    const QTableWidgetItem *serial = ui->tableWidget->item(row, kSerialColumn);
    // Only fillTable sets this role, on rows of unread addresses.
    return serial && serial->data(kUnreadRole).toBool();
}

void ListSerialNum::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The table is rebuilt on every show, and Apply stays disabled until an edit passes
    // checkDuplicates.
    fillTable();
    ui->pushButton_APPLY->setEnabled(false);
}

void ListSerialNum::fillTable()
{
    QTableWidget *table = ui->tableWidget;
    // Editors closed by the refill belong to the rows it drops.
    const QSignalBlocker blocker(delegate);
    table->setRowCount(0);
    ui->pushButton_APPLY->setEnabled(false);

    const Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
    // Rows in address order; an unread light's row can be neither edited nor deleted.
    QList<int> addresses;
    for (auto it = serialNumbers.cbegin(); it != serialNumbers.cend(); ++it)
        addresses.append(it.key());
    addresses += heldUnread();
    std::sort(addresses.begin(), addresses.end());
    // For example, a register holding addresses 2 and 7 plus the held address 5 gives rows 2, 5
    // and 7, then the entry row.
    table->setRowCount(int(addresses.size()));
    for (int row = 0; row < int(addresses.size()); ++row) {
        const int a = addresses.at(row);
        const bool known = serialNumbers.contains(quint8(a));
        const quint64 value = serialNumbers.value(quint8(a));
        auto *address = new QpTableWidgetItem(QString::number(a));
        // An unread address shows "не прочитан", and a zero serial shows empty text.
        auto *serial = new QTableWidgetItem(!known           ? QStringLiteral("не прочитан")
                                                : value == 0 ? QString()
                                                             : serialNumberText(value));
        for (QTableWidgetItem *item : {static_cast<QTableWidgetItem *>(address), serial}) {
            // Unread rows can be neither edited nor deleted, and the role marks them for
            // checkDuplicates and Apply.
            item->setFlags(known ? flags : flags & ~Qt::ItemIsEditable);
            item->setTextAlignment(Qt::AlignCenter);
        }
        table->setItem(row, kAddressColumn, address);
        table->setItem(row, kSerialColumn, serial);
        if (known)
            placeDeleteButton(table, row, this, [this](int r) { deleteRow(r); });
        else
            serial->setData(kUnreadRole, true);
    }
    if (table->rowCount() < kMaxRows)
        appendEntryRow();
}

void ListSerialNum::initEntryRow(int row)
{
    // Only the address cell is created, and it is not editable; editing the serial cell creates
    // that cell, and onEditingFinished then fills in a free address.
    auto *item = new QTableWidgetItem(QString());
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    ui->tableWidget->setItem(row, kAddressColumn, item);
}

void ListSerialNum::appendEntryRow()
{
    QTableWidget *table = ui->tableWidget;
    if (table->rowCount() >= kMaxRows)
        return;
    const int row = table->rowCount();
    table->insertRow(row);
    initEntryRow(row);
}

bool ListSerialNum::eventFilter(QObject *watched, QEvent *event)
{
    QTableWidget *table = ui->tableWidget;
    if (watched == table->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const QModelIndex index = table->indexAt(mouse->position().toPoint());
        // A double-click on any cell outside the button column opens its editor and consumes the
        // event.
        if (index.isValid() && index.column() != kButtonColumn) {
            table->edit(index);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ListSerialNum::closeHangingEditors()
{
    QTableWidget *table = ui->tableWidget;
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = 0; column < table->columnCount(); ++column) {
            // Empty cells cannot hold an open editor, so they are skipped.
            if (!table->item(row, column))
                continue;
            const QModelIndex index = table->model()->index(row, column);
            QWidget *editor = table->indexWidget(index);
            // The delete buttons are cell widgets, not editors.
            if (editor && !qobject_cast<QPushButton *>(editor) && !editor->hasFocus())
                emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
        }
    }
}

void ListSerialNum::onEditingStarted(QModelIndex index)
{
    Q_UNUSED(index);
}

void ListSerialNum::onEditingFinished(QModelIndex index)
{
    QTableWidget *table = ui->tableWidget;
    const int rows = table->rowCount();

    // Smallest free address for every row that has a serial but no address.
    QBitArray taken(kMaxRows + 1);
    QList<int> needing;
    for (int row = 0; row < rows; ++row) {
        const QTableWidgetItem *address = table->item(row, kAddressColumn);
        if (address) {
            bool ok = false;
            const int value = address->text().toInt(&ok, 10);
            if (ok && value >= 1 && value <= kMaxRows)
                taken.setBit(value);
        }
        // A row with a serial but an empty address is a filled entry row that still needs an
        // address.
        if (table->item(row, kSerialColumn) && address && address->text().isEmpty())
            needing.append(row);
    }
    // For example, with addresses 1, 2 and 4 taken, two new rows get 3 and 5.
    int next = 1;
    for (int row : needing) {
        while (next <= kMaxRows && taken.testBit(next))
            ++next;
        // When all 128 addresses are taken, the remaining rows keep an empty address.
        if (next > kMaxRows)
            break;
        taken.setBit(next);
        QTableWidgetItem *address = table->item(row, kAddressColumn);
        address->setText(QString::number(next));
        address->setTextAlignment(Qt::AlignCenter);
        // Once assigned, the address can be edited like any other.
        address->setFlags(address->flags() | Qt::ItemIsEditable);
    }

    checkDuplicates();

    const int row = index.row();
    // The delete button is added once both cells have text and the row has none yet.
    if (row >= 0 && row < table->rowCount() && !table->cellWidget(row, kButtonColumn)) {
        const QTableWidgetItem *address = table->item(row, kAddressColumn);
        const QTableWidgetItem *serial = table->item(row, kSerialColumn);
        if (serial && address && !address->text().trimmed().isEmpty() && !serial->text().trimmed().isEmpty()) {
            placeDeleteButton(table, row, this, [this](int r) { deleteRow(r); });
        }
    }

    // A new entry row is added when the last row has text in its address or serial, unless 128
    // rows are reached.
    if (table->rowCount() > 0 && table->rowCount() < kMaxRows) {
        const int last = table->rowCount() - 1;
        bool filled = false;
        for (int column = 0; column < kButtonColumn; ++column) {
            const QTableWidgetItem *item = table->item(last, column);
            if (item && !item->text().isEmpty())
                filled = true;
        }
        if (filled) {
            appendEntryRow();
            table->scrollToBottom();
        }
    }
    table->viewport()->update();
}

void ListSerialNum::checkDuplicates()
{
    QTableWidget *table = ui->tableWidget;
    const int rows = table->rowCount();
    QHash<int, int> addressCount;
    QHash<quint64, int> serialCount;
    QList<int> addresses(rows, -1);
    QList<quint64> serials(rows, 0);
    for (int row = 0; row < rows; ++row) {
        // An unread row's address is kept from new rows, not checked here.
        const bool counted = !unreadRow(row);
        if (QTableWidgetItem *address = table->item(row, kAddressColumn)) {
            address->setBackground(QBrush());
            addresses[row] = addressValue(address);
            if (counted)
                ++addressCount[addresses[row]];
        }
        if (QTableWidgetItem *serial = table->item(row, kSerialColumn)) {
            serial->setTextAlignment(Qt::AlignCenter);
            serial->setBackground(QBrush());
            serials[row] = serialValue(serial);
            if (counted)
                ++serialCount[serials[row]];
        }
    }
    // An empty table has nothing to clash with, so Apply is enabled.
    if (rows == 0) {
        ui->pushButton_APPLY->setEnabled(true);
        return;
    }
    bool duplicate = false;
    const QBrush mark(duplicateColor, Qt::SolidPattern);
    for (int row = 0; row < rows; ++row) {
        if (unreadRow(row))
            continue;
        QTableWidgetItem *address = table->item(row, kAddressColumn);
        if (address && addressCount.value(addresses[row]) > 1) {
            address->setBackground(mark);
            duplicate = true;
        }
        QTableWidgetItem *serial = table->item(row, kSerialColumn);
        if (serial && serialCount.value(serials[row]) > 1) {
            serial->setBackground(mark);
            duplicate = true;
        }
    }
    // Apply is enabled only when no counted row clashes.
    ui->pushButton_APPLY->setEnabled(!duplicate);
}

void ListSerialNum::deleteRow(int row)
{
    QTableWidget *table = ui->tableWidget;
    if (row < 0 || row >= table->rowCount())
        return;
    // The selection and current index are cleared before removal, and the scroll position is
    // restored afterwards.
    table->clearSelection();
    table->setCurrentIndex(QModelIndex());
    const int scroll = table->verticalScrollBar()->value();
    table->removeRow(row);
    const int last = table->rowCount() - 1;
    // If no entry row is left, because the table is empty or its last row is complete or unread,
    // one is added.
    if (last < 0 || qobject_cast<QPushButton *>(table->cellWidget(last, kButtonColumn)) || unreadRow(last))
        appendEntryRow();
    table->verticalScrollBar()->setValue(scroll);
    checkDuplicates();
}

void ListSerialNum::on_pushButton_QUIT_clicked()
{
    // Apply is disabled on leaving, so the next show starts with it off.
    ui->pushButton_APPLY->setEnabled(false);
    close();
}

void ListSerialNum::on_pushButton_APPLY_clicked()
{
    QTableWidget *table = ui->tableWidget;
    editedSerialNumbers.clear();
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *address = table->item(row, kAddressColumn);
        const QTableWidgetItem *serial = table->item(row, kSerialColumn);
        // Unread and incomplete rows are left out, which removes nothing from the register: unread
        // addresses stay held and the entry row has no serial cell.
        if (!address || !serial || unreadRow(row))
            continue;
        // Rows marked as duplicates are left out of the edited register, and each address goes in
        // as its low byte.
        if (markedDuplicate(address, duplicateColor) || markedDuplicate(serial, duplicateColor))
            continue;
        editedSerialNumbers.insert(quint8(addressValue(address) & 0xFF), serialValue(serial));
    }

    const RegisterPlan plan = planRegisterChange(serialNumbers, editedSerialNumbers, heldUnread());
    if (!plan.ok) {
        QMessageBox::warning(this, QStringLiteral("Ошибка"), plan.error);
        return;
    }
    Logger *logger = Logger::instance();
    // Each log line is a title and a detail.
    for (const auto &line : plan.log)
        logger->logUserAction(line.first, line.second, QString());
    for (const QByteArray &r : plan.requests)
        emit addRequest(r);
    // After the plan, all addresses in memory are requested and the flash write flag is set.
    emit addRequest(request(CMD_GET_ALL_ADDR_IN_MEM, {0, 0}));
    emit addRequest(request(CMD_SET_FLASH_WRITE_FLAG, {0, 0}));
    close();
    ui->pushButton_APPLY->setEnabled(false);
}
