/*
 * A group editor with a lights table (address, group) and a groups table (number, alarm time 1-300
 * s). It keeps the groups as received and an edited copy, each a list of entries {group,
 * addresses...}, plus received and edited alarm times indexed by group - 1. Clicks move addresses
 * between edited entries, so apply can send only what differs from the received data. Qt::UserRole
 * holds 1 on the chosen group's cell, whether a light is marked on its address cell, and the group
 * to return to on its group cell.
 */
#include "groupform.h"
#include "ui_groupform.h"

#include "logger.h"
#include "qptablewidgetitem.h"
#include "ssoicmd.h"
#include "tableheaderstyle.h"

#include <QHash>
#include <QHeaderView>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QSpinBox>

namespace {

constexpr int kGroups = 128;
// After apply, alarm times are read back in this many banks.
constexpr int kBanks = 16;

const QFont &markedFont()
{
    static const QFont font(QStringLiteral("Segoe UI"), 11, QFont::Bold);
    return font;
}

const QFont &plainFont()
{
    static const QFont font(QStringLiteral("Segoe UI"), 9, QFont::Normal);
    return font;
}

QString noGroup()
{
    return QStringLiteral("Нет группы");
}

QString groupCellText(int group)
{
    // Group 0 is shown as a label rather than a number; cellNumber cannot parse that label, so it
    // reads back as 0.
    return group == 0 ? noGroup() : QString::number(group);
}

// A cell's text as a whole decimal number; anything else reads 0.
int cellNumber(const QTableWidgetItem *item)
{
    return item ? item->text().toInt(nullptr, 10) : 0;
}

int roleNumber(const QTableWidgetItem *item)
{
    return item ? item->data(Qt::UserRole).toInt() : 0;
}

void setRowFont(QTableWidget *table, int row, bool marked)
{
    const QFont &font = marked ? markedFont() : plainFont();
    for (int c = 0; c < table->columnCount(); ++c) {
        QTableWidgetItem *item = table->item(row, c);
        // Items that already have the font are skipped, so rows whose look is unchanged are not
        // updated.
        if (item && item->font() != font)
            item->setFont(font);
    }
}

QTableWidgetItem *centred(QTableWidgetItem *item)
{
    item->setTextAlignment(Qt::AlignCenter);
    return item;
}

// Removes the first occurrence of an address; the group number is not one.
void removeAddress(QList<int> &entry, int address)
{
    // The search starts at index 1, so the group number at index 0 is never removed; removing 5
    // from {5, 3, 5} gives {5, 3}.
    const int at = entry.indexOf(address, 1);
    if (at > 0)
        entry.removeAt(at);
}

// [command, a, 0]
QByteArray shortRequest(SSOI_CMD_t_m command, int a)
{
    QByteArray request(3, '\0');
    request[0] = char(command);
    request[1] = char(a & 0xFF);
    return request;
}

} // namespace

GroupForm::GroupForm(QWidget *parent) : QDialog(parent), ui(new Ui::GroupForm)
{
    ui->setupUi(this);
    for (QTableWidget *table : {ui->tableWidget_lights, ui->tableWidget_groups}) {
        QHeaderView *header = table->horizontalHeader();
        header->setStyleSheet(tableHeaderStyleSheet());
        header->setSectionResizeMode(QHeaderView::Stretch);
        header->setSectionsClickable(false);
    }
    // Both lists start with 129 zero times, so lookups by group - 1 are in range before
    // setAlarmTimes runs.
    for (int i = 0; i <= kGroups; ++i) {
        receivedAlarmTimes.append(0);
        editedAlarmTimes.append(0);
    }
}

GroupForm::~GroupForm()
{
    delete ui;
}

void GroupForm::clearTables()
{
    for (QTableWidget *table : {ui->tableWidget_groups, ui->tableWidget_lights}) {
        table->clearContents();
        table->setRowCount(0);
    }
}

void GroupForm::setGroups(const QList<QList<int>> &groups)
{
    // Both copies start equal, so apply sees no moved light until the operator changes something.
    editedGroups = groups;
    receivedGroups = groups;
    refreshTables();
}

void GroupForm::mergeGroups(const QList<QList<int>> &groups)
{
    // The received copy is replaced, but edited entries are kept; only groups the edited copy
    // lacks are appended whole, so an edited group's members are not overwritten.
    receivedGroups = groups;
    QSet<int> known;
    for (const QList<int> &entry : qAsConst(editedGroups)) {
        if (!entry.isEmpty())
            known.insert(entry.first());
    }
    for (const QList<int> &entry : groups) {
        if (!entry.isEmpty() && !known.contains(entry.first())) {
            known.insert(entry.first());
            editedGroups.append(entry);
        }
    }
    // Hidden, the next feeding fills the tables.
    if (isVisible())
        mergeShownLights();
}

void GroupForm::setAlarmTimes(const QList<int> &seconds)
{
    receivedAlarmTimes = seconds;
    editedAlarmTimes = seconds;
}

void GroupForm::setSerialNumbers(QMap<int, QString> serials)
{
    serialTexts = std::move(serials);
}

void GroupForm::refreshAlarmTimes()
{
    QTableWidget *table = ui->tableWidget_groups;
    for (int row = 1; row < table->rowCount(); ++row) {
        const int g = cellNumber(table->item(row, 0));
        auto *spin = qobject_cast<QSpinBox *>(table->cellWidget(row, 1));
        if (g < 1 || !spin || g > receivedAlarmTimes.size() || g > editedAlarmTimes.size())
            continue;
        // A time that differs from the received one was edited and is left alone; only unedited
        // spin boxes take the new value.
        if (receivedAlarmTimes.at(g - 1) != editedAlarmTimes.at(g - 1))
            continue;
        // The controller's own time is not an edit.
        const QSignalBlocker blocker(spin);
        spin->setValue(receivedAlarmTimes.at(g - 1));
    }
}

void GroupForm::refreshTables()
{
    // selectedGroup reads the current mark before the tables change, so the refilled lights of
    // that group come out bold.
    fillLightsTable(selectedGroup());
    fillGroupsTable();
}

int GroupForm::selectedGroup() const
{
    const QTableWidget *table = ui->tableWidget_groups;
    // Returns -1 when no row carries the mark, and the last marked row if several do.
    int group = -1;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *item = table->item(row, 0);
        if (roleNumber(item) == 1)
            group = cellNumber(item);
    }
    return group;
}

void GroupForm::appendLightRow(int address, int group, bool marked)
{
    QTableWidget *table = ui->tableWidget_lights;
    const int row = table->rowCount();
    table->insertRow(row);
    auto *addressCell = centred(new QpTableWidgetItem(QString::number(address)));
    // The serial text becomes the address tooltip and is taken out of serialTexts.
    addressCell->setToolTip(serialTexts.take(address));
    auto *groupCell = centred(new QpTableWidgetItem(groupCellText(group)));
    // The group cell's role starts as its own group; a move replaces the cell, and the new cell's
    // role holds the group to return to.
    groupCell->setData(Qt::UserRole, group);
    const QFont &font = marked ? markedFont() : plainFont();
    addressCell->setFont(font);
    groupCell->setFont(font);
    table->setItem(row, 0, addressCell);
    table->setItem(row, 1, groupCell);
}

void GroupForm::fillLightsTable(int selected)
{
    QTableWidget *table = ui->tableWidget_lights;
    // The table is rebuilt from the received groups with signals blocked, and touchedLights is
    // emptied because every row now shows controller data again.
    const QSignalBlocker blocker(table);
    table->setRowCount(0);
    // Sorting is off while inserting, so rows stay where insertRow put them; a single sort by
    // address follows.
    table->setSortingEnabled(false);
    touchedLights.clear();
    for (const QList<int> &entry : qAsConst(receivedGroups)) {
        if (entry.size() < 2)
            continue;
        const int g = entry.first();
        for (int i = 1; i < entry.size(); ++i)
            appendLightRow(entry.at(i), g, g == selected);
    }
    table->sortItems(0, Qt::AscendingOrder);
}

int GroupForm::groupRow(int group) const
{
    const QTableWidget *table = ui->tableWidget_groups;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 0) && cellNumber(table->item(row, 0)) == group)
            return row;
    }
    return -1;
}

void GroupForm::appendGroupRow(int group)
{
    QTableWidget *table = ui->tableWidget_groups;
    const int row = table->rowCount();
    table->insertRow(row);
    auto *cell = centred(new QpTableWidgetItem(groupCellText(group)));
    // The cell starts unmarked; the selection handler sets 1 on the chosen group.
    cell->setData(Qt::UserRole, 0);
    cell->setFont(plainFont());
    table->setItem(row, 0, cell);
    // Groups above 128 have no alarm time to edit.
    if (group < 1 || group > kGroups)
        return;
    auto *spin = new QSpinBox();
    spin->setRange(1, 300);
    spin->setSingleStep(1);
    spin->setAlignment(Qt::AlignCenter);
    // Set before the connection: the received time is not an edit.
    spin->setValue(receivedAlarmTimes.value(group - 1));
    // The lambda captures the group, so each spin box reports its own group number.
    connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), this,
            [this, group](int seconds) { onAlarmTimeChanged(group, seconds); });
    table->setCellWidget(row, 1, spin);
}

void GroupForm::fillGroupsTable()
{
    QTableWidget *table = ui->tableWidget_groups;
    // Only groups without a row are appended, so existing rows and their spin boxes survive a
    // refill.
    QSet<int> shown;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 0))
            shown.insert(cellNumber(table->item(row, 0)));
    }
    bool hasNoGroupEntry = false;
    for (const QList<int> &entry : qAsConst(editedGroups)) {
        if (entry.isEmpty())
            continue;
        const int g = entry.first();
        hasNoGroupEntry = hasNoGroupEntry || g == 0;
        if (shown.contains(g))
            continue;
        shown.insert(g);
        appendGroupRow(g);
    }
    // A no-group row and a {0} edited entry are always ensured, so group 0 can be selected and has
    // an entry to collect addresses.
    if (!shown.contains(0))
        appendGroupRow(0);
    if (!hasNoGroupEntry)
        editedGroups.append(QList<int>{0});
    table->sortItems(0, Qt::AscendingOrder);
}

int GroupForm::firstFreeGroup() const
{
    QSet<int> taken;
    for (const QList<int> &entry : editedGroups) {
        if (!entry.isEmpty())
            taken.insert(entry.first());
    }
    // Returns the lowest number 1-128 not used by an edited entry, or -1 when all 128 are taken.
    for (int g = 1; g <= kGroups; ++g) {
        if (!taken.contains(g))
            return g;
    }
    return -1;
}

void GroupForm::addGroup(int group)
{
    editedGroups.append(QList<int>{group});
    fillGroupsTable();
}

int GroupForm::groupLightCount(int group) const
{
    for (const QList<int> &entry : editedGroups) {
        if (!entry.isEmpty() && entry.first() == group)
            return int(entry.size()) - 1;
    }
    return 0;
}

void GroupForm::onAlarmTimeChanged(int group, int seconds)
{
    if (group < 1 || group > editedAlarmTimes.size())
        return;
    editedAlarmTimes[group - 1] = seconds;
    bool found = false;
    for (const QList<int> &entry : qAsConst(editedGroups))
        found = found || (!entry.isEmpty() && entry.first() == group);
    // A group changed only through its time still gets an edited entry, so apply considers it.
    if (!found)
        editedGroups.append(QList<int>{group});
    // A time change on a group with no lights does not enable apply by itself, since apply would
    // stop at the empty-group check.
    if (groupLightCount(group) != 0)
        ui->pushButton_APPLY->setEnabled(true);
}

void GroupForm::on_tableWidget_groups_itemSelectionChanged()
{
    QTableWidget *groups = ui->tableWidget_groups;
    QTableWidget *lights = ui->tableWidget_lights;
    // Every group's mark and bold font are cleared first, then only the current row is marked.
    for (int row = 0; row < groups->rowCount(); ++row) {
        if (QTableWidgetItem *item = groups->item(row, 0)) {
            if (roleNumber(item) != 0)
                item->setData(Qt::UserRole, 0);
        }
        setRowFont(groups, row, false);
    }
    markedCount = 0;
    const int current = groups->currentRow();
    if (current < 0 || !groups->item(current, 0)) {
        // No group to compare with: nothing is marked.
        ui->pushButton_DELGROUP->setEnabled(false);
        for (int row = 0; row < lights->rowCount(); ++row) {
            if (QTableWidgetItem *address = lights->item(row, 0))
                address->setData(Qt::UserRole, 0);
            setRowFont(lights, row, false);
        }
        ui->label_info->setText(QStringLiteral("-"));
        return;
    }
    QTableWidgetItem *selected = groups->item(current, 0);
    setRowFont(groups, current, true);
    selected->setData(Qt::UserRole, 1);
    // Deletion is disabled for row 0, and on_pushButton_DELGROUP_clicked also refuses group 0.
    ui->pushButton_DELGROUP->setEnabled(current != 0);

    const int g = cellNumber(selected);
    for (int row = 0; row < lights->rowCount(); ++row) {
        QTableWidgetItem *address = lights->item(row, 0);
        const QTableWidgetItem *group = lights->item(row, 1);
        if (!group)
            continue;
        // Membership compares the displayed group, so with group 0 selected every light showing
        // the no-group label is marked.
        const bool member = cellNumber(group) == g;
        if (address && roleNumber(address) != int(member))
            address->setData(Qt::UserRole, int(member));
        setRowFont(lights, row, member);
        if (member)
            ++markedCount;
    }
    if (selected->text() != noGroup())
        ui->label_info->setText(tr("В Группе %1 светильников: %2 шт").arg(g).arg(markedCount));
    else
        ui->label_info->setText(tr("Нет группы у светильников: %1 шт").arg(markedCount));
}

void GroupForm::on_tableWidget_lights_cellClicked(int row, int column)
{
    Q_UNUSED(column);
    const int s = selectedGroup();
    if (s == -1)
        return;
    QTableWidget *lights = ui->tableWidget_lights;
    QTableWidgetItem *addressCell = lights->item(row, 0);
    QTableWidgetItem *groupCell = lights->item(row, 1);
    if (!addressCell || !groupCell)
        return;
    const int a = cellNumber(addressCell);
    const int g = roleNumber(groupCell);
    const int m = roleNumber(addressCell);
    // Recording the address keeps mergeShownLights from overwriting this row with controller data.
    touchedLights.insert(a);

    // A marked light returns to the group stored in its group cell; otherwise it moves into the
    // selected group, and with both groups 0 it stays in group 0. Example: light 12 shows group 3
    // and group 5 is selected. The first click shows 5, marks 12, stores 3 in the cell, and moves
    // 12 from entry 3 to entry 5. A second click reverses this.
    if (m != 0 && !(g == 0 && s == 0)) {
        // Back to its return group.
        addressCell->setData(Qt::UserRole, 0);
        groupCell->setText(groupCellText(g));
        setRowFont(lights, row, false);
        for (QList<int> &entry : editedGroups) {
            if (entry.isEmpty())
                continue;
            if (entry.first() == s)
                removeAddress(entry, a);
            if (entry.first() == g)
                entry.append(a);
        }
        // markedCount counts the members of the selected group; for group 0 it is recounted from
        // the table below instead.
        if (s != 0)
            --markedCount;
    } else {
        // Into the selected group; it returns to the group it showed.
        addressCell->setData(Qt::UserRole, 1);
        const int o = cellNumber(groupCell);
        auto *moved = centred(new QpTableWidgetItem(groupCellText(s)));
        moved->setData(Qt::UserRole, o);
        lights->setItem(row, 1, moved);
        setRowFont(lights, row, true);
        if (s != 0)
            ++markedCount;
        for (QList<int> &entry : editedGroups) {
            if (entry.isEmpty())
                continue;
            if (entry.first() == s)
                entry.append(a);
            if (entry.first() == o)
                removeAddress(entry, a);
        }
    }

    ui->pushButton_APPLY->setEnabled(true);
    if (s != 0) {
        ui->label_info->setText(tr("В группе %1 светильников: %2").arg(s).arg(markedCount));
    } else {
        markedCount = 0;
        for (int r = 0; r < lights->rowCount(); ++r) {
            if (lights->item(r, 1) && lights->item(r, 1)->text() == noGroup())
                ++markedCount;
        }
        ui->label_info->setText(tr("Нет группы у светильников: %1 шт").arg(markedCount));
    }
}

void GroupForm::on_pushButton_ADDGROUP_clicked()
{
    // The button's signals stay blocked while the group is added and are unblocked before the new
    // row is selected.
    QSignalBlocker blocker(ui->pushButton_ADDGROUP);
    const int g = firstFreeGroup();
    if (g < 0)
        return;
    addGroup(g);
    blocker.unblock();
    QTableWidget *table = ui->tableWidget_groups;
    const int row = groupRow(g);
    if (row < 0)
        return;
    // Making the new row current fires the selection handler, which marks the new group.
    table->setCurrentCell(row, 0);
    table->setFocus();
    table->scrollToItem(table->item(row, 0));
}

void GroupForm::on_pushButton_DELGROUP_clicked()
{
    const int current = ui->tableWidget_groups->currentRow();
    if (current < 0 || !ui->tableWidget_groups->item(current, 0))
        return;
    const int g = cellNumber(ui->tableWidget_groups->item(current, 0));
    if (g == 0)
        return;
    deleteGroup(g);
}

void GroupForm::deleteGroup(int group)
{
    QTableWidget *groups = ui->tableWidget_groups;
    QTableWidget *lights = ui->tableWidget_lights;
    {
        // The selection steps run once, at the end.
        const QSignalBlocker blocker(groups);
        for (int i = 0; i < editedGroups.size(); ++i) {
            if (!editedGroups.at(i).isEmpty() && editedGroups.at(i).first() == group) {
                // Only the first edited entry with this number is removed.
                editedGroups.removeAt(i);
                break;
            }
        }
        // Rows are walked backwards so removeRow does not shift rows not yet visited.
        for (int row = groups->rowCount() - 1; row >= 0; --row) {
            if (groups->item(row, 0) && cellNumber(groups->item(row, 0)) == group)
                groups->removeRow(row);
        }
        // The refill restores the no-group row if it was missing.
        fillGroupsTable();
    }

    for (int row = 0; row < lights->rowCount(); ++row) {
        QTableWidgetItem *groupCell = lights->item(row, 1);
        if (!groupCell)
            continue;
        groupCell->setData(Qt::UserRole, 0);
        if (cellNumber(groupCell) != group)
            continue;
        groupCell->setText(noGroup());
        setRowFont(lights, row, false);
        ui->pushButton_APPLY->setEnabled(true);
        // Lights of the deleted group move to group 0 and count as touched, so a later merge keeps
        // them there.
        const int a = cellNumber(lights->item(row, 0));
        touchedLights.insert(a);
        bool placed = false;
        for (QList<int> &entry : editedGroups) {
            if (!entry.isEmpty() && entry.first() == 0) {
                entry.append(a);
                placed = true;
                break;
            }
        }
        if (!placed)
            editedGroups.append(QList<int>{0, a});
    }
    // Selection signals were blocked during deletion, so the handler runs once here to redo marks
    // and counts.
    on_tableWidget_groups_itemSelectionChanged();
}

void GroupForm::on_pushButton_APPLY_clicked()
{
    GroupList work;
    // The returned pointer points into work and is used at once, before work grows again.
    auto workEntry = [&work](int g) -> QList<int> * {
        for (QList<int> &entry : work) {
            if (entry.first() == g)
                return &entry;
        }
        return nullptr;
    };

    // Lights that moved, gathered under the group they moved into.
    for (const QList<int> &entry : qAsConst(editedGroups)) {
        if (entry.isEmpty())
            continue;
        const int g = entry.first();
        if (entry.size() == 1) {
            // An entry without lights is kept as a bare group number; it is sent only if a changed
            // alarm time is attached below.
            work.append(QList<int>{g});
            continue;
        }
        for (int i = 1; i < entry.size(); ++i) {
            const int a = entry.at(i);
            // from is the received group that holds the address, or -1 if none does.
            int from = -1;
            for (const QList<int> &received : qAsConst(receivedGroups)) {
                if (received.indexOf(a, 1) > 0) {
                    from = received.first();
                    break;
                }
            }
            // A light counts as moved when its received group differs from its edited one; a light
            // not received at all counts unless it sits in group 0. For example, address 12
            // received in group 3 and now in group 5 is sent under 5, and left in 3 it is skipped.
            const bool moved = from >= 0 ? from != g : g != 0;
            if (!moved)
                continue;
            if (QList<int> *w = workEntry(g))
                w->append(a);
            else
                work.append(QList<int>{g, a});
        }
    }

    // An empty group other than 0 stops apply before any request is emitted, and every edit is
    // kept.
    for (const QList<int> &entry : qAsConst(editedGroups)) {
        if (entry.size() == 1 && entry.first() != 0) {
            QMessageBox::information(
                this, QStringLiteral("Обнаружена пустая группа"),
                tr("В группе %1 не назначено ни одного адреса. Назначьте адреса или удалите группу.")
                    .arg(entry.first()),
                QMessageBox::Ok);
            return;
        }
    }

    // Each work entry ends with its group's alarm time. A changed time is always added, creating
    // {group, time} if needed; an unchanged time is added only to groups that carry moved lights.
    // Example: only group 7 changed from 60 to 90 s, giving {7, 90}.
    for (int g = 1; g <= kGroups && g <= editedAlarmTimes.size() && g <= receivedAlarmTimes.size(); ++g) {
        const int t = editedAlarmTimes.at(g - 1);
        if (receivedAlarmTimes.at(g - 1) != t) {
            if (QList<int> *w = workEntry(g))
                w->append(t);
            else
                work.append(QList<int>{g, t});
            continue;
        }
        for (QList<int> &w : work) {
            if (w.first() == g && w.size() > 1) {
                w.append(t);
                break;
            }
        }
    }
    // Group 0 gets time 0 as its last value, so its entry has the same shape as the others.
    if (QList<int> *w = workEntry(0))
        w->append(0);

    Logger *logger = Logger::instance();
    for (const QList<int> &w : qAsConst(work)) {
        const int g = w.first();
        // Only groups 0-128 exist in the controller.
        if (w.size() < 2 || g > kGroups)
            continue;
        // The last value is the time and everything between it and the group number is addresses:
        // {5, 12, 14, 90} sends addresses 12 and 14 with 90 s.
        const int t = w.last();
        const QList<int> addresses = w.mid(1, w.size() - 2);

        QString details = tr("Группа %1, ").arg(g) + tr("добавлены адреса: ");
        QByteArray request;
        request.append(char(CMD_SET_ADDRS_GROUP));
        request.append(char(g));
        request.append(char(addresses.size() & 0xFF));
        for (int a : addresses) {
            details += tr("%1, ").arg(a);
            request.append(char(a & 0xFF));
        }
        details += tr("время %1с").arg(t);
        // The time goes out as two bytes, low byte first, so 90 s is 5A 00.
        const quint16 seconds = quint16(t);
        request.append(char(seconds & 0xFF));
        request.append(char(seconds >> 8));
        logger->logUserAction(QStringLiteral("Редактирование группы"), details, QString());
        emit addRequest(request);
        // Each moved address is read back after its group request.
        for (int a : addresses)
            emit addRequest(shortRequest(CMD_GET_ADDR_DATA_ALL, a));
    }
    // The flash write follows every group request, then all 16 alarm-time banks are read again.
    emit addRequest(shortRequest(CMD_SET_FLASH_WRITE_FLAG, 0));
    for (int bank = 0; bank < kBanks; ++bank)
        emit addRequest(shortRequest(CMD_GET_ALARM_TIME_BANK, bank));

    // The edited copy is emptied; the next setGroups starts again from controller data.
    editedGroups.clear();
    endShowing();
}

void GroupForm::on_pushButton_QUIT_clicked()
{
    endShowing();
}

void GroupForm::endShowing()
{
    // Apply is disabled, both tables cleared and touched lights forgotten before closing, so the
    // next showing starts fresh.
    ui->pushButton_APPLY->setEnabled(false);
    clearTables();
    touchedLights.clear();
    ui->label_info->setText(QStringLiteral("-"));
    close();
}

// Makes this group the edited entry that holds the address: the first entry of the group gets it
// once, and every other entry loses one copy. When the group has no entry, {group, address} is
// appended.
void GroupForm::placeLight(int address, int group)
{
    bool placed = false;
    for (QList<int> &entry : editedGroups) {
        if (entry.isEmpty())
            continue;
        if (entry.first() == group && !placed) {
            if (entry.indexOf(address, 1) < 0)
                entry.append(address);
            placed = true;
            continue;
        }
        removeAddress(entry, address);
    }
    if (!placed)
        editedGroups.append(QList<int>{group, address});
}

// While the dialog is shown: new lights get their rows and untouched rows
// take the group just read; rows the operator changed stay as they are.
void GroupForm::mergeShownLights()
{
    QTableWidget *lights = ui->tableWidget_lights;
    const int selected = selectedGroup();
    QHash<int, int> rowOf;
    // Maps each shown address to its row, so received lights are found without scanning the table
    // again.
    for (int row = 0; row < lights->rowCount(); ++row) {
        if (lights->item(row, 0))
            rowOf.insert(cellNumber(lights->item(row, 0)), row);
    }
    bool added = false;
    {
        const QSignalBlocker blocker(lights);
        for (const QList<int> &entry : qAsConst(receivedGroups)) {
            if (entry.size() < 2)
                continue;
            const int g = entry.first();
            const bool marked = g == selected;
            for (int i = 1; i < entry.size(); ++i) {
                const int a = entry.at(i);
                const int row = rowOf.value(a, -1);
                if (row < 0) {
                    appendLightRow(a, g, marked);
                    // appendLightRow sets only fonts, so the mark role is set here and markedCount
                    // follows it.
                    lights->item(lights->rowCount() - 1, 0)->setData(Qt::UserRole, int(marked));
                    rowOf.insert(a, lights->rowCount() - 1);
                    markedCount += int(marked);
                    placeLight(a, g);
                    added = true;
                    continue;
                }
                QTableWidgetItem *groupCell = lights->item(row, 1);
                // Rows the operator touched, and rows already showing the received group, keep
                // their state.
                if (touchedLights.contains(a) || !groupCell || cellNumber(groupCell) == g)
                    continue;
                QTableWidgetItem *addressCell = lights->item(row, 0);
                // The count changes by the difference in mark: +1 when a light becomes marked, -1
                // when it stops.
                markedCount += int(marked) - roleNumber(addressCell);
                addressCell->setData(Qt::UserRole, int(marked));
                groupCell->setText(groupCellText(g));
                groupCell->setData(Qt::UserRole, g);
                setRowFont(lights, row, marked);
                placeLight(a, g);
            }
        }
        // Rows are re-sorted by address only when rows were appended.
        if (added)
            lights->sortItems(0, Qt::AscendingOrder);
    }
    // Groups-table signals are blocked, so the rows fillGroupsTable adds do not fire the selection
    // handler.
    const QSignalBlocker blocker(ui->tableWidget_groups);
    fillGroupsTable();
}
