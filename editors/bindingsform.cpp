/*
 * An editor for the bindings of eight inputs: each input has a list of bound groups and two combo
 * boxes for the reactions to a short circuit and to a break, while unbound groups wait in a
 * BindingsAddGroup picker. setBindings fills everything and clears every edit flag; updateBindings
 * refreshes only the inputs not edited yet, and changes made while filling is set do not count as
 * edits. Add and delete move groups between an input's list and the picker. Apply sends one
 * CMD_SET_BINDING request per edited input, then one flash-write request.
 */
#include "bindingsform.h"
#include "ui_bindingsform.h"

#include "logger.h"
#include "ssoicmd.h"

#include <QMessageBox>
#include <QSet>

namespace {
// The count of groups travels in one byte.
constexpr int kMaxGroups = 255;

QString itemText(int group)
{
    return QStringLiteral("Группа %1").arg(group);
}

int itemGroup(QString text)
{
    return text.remove(QStringLiteral("Группа ")).toInt();
}

// Maps a mode value to its combo index; any other value gives -1, which leaves the box with no
// current item. For example, ModeAlarm (100) gives 2.
int boxIndex(int mode)
{
    switch (mode) {
    case ModeOff:
        return 0;
    case ModeStandby:
        return 1;
    case ModeAlarm:
        return 2;
    default:
        return -1;
    }
}

// This is the inverse used for sending: index 1 and 2 give standby and alarm, while index 0 and no
// selection (-1) both give ModeOff.
int boxMode(const QComboBox *box)
{
    switch (box->currentIndex()) {
    case 1:
        return ModeStandby;
    case 2:
        return ModeAlarm;
    default:
        return ModeOff;
    }
}

// Without two values the input's binding has not been read yet.
bool entryRead(const QList<int> &entry)
{
    return entry.size() >= 2;
}
} // namespace

BindingsForm::BindingsForm(QWidget *parent) : QDialog(parent), ui(new Ui::BindingsForm)
{
    ui->setupUi(this);
    // The widgets are gathered into arrays so the per-input methods can work by index 0-7; the
    // order of these initialisers decides which widget belongs to which input.
    QGroupBox *const b[8] = {ui->groupBox,   ui->groupBox_2, ui->groupBox_3, ui->groupBox_4,
                             ui->groupBox_5, ui->groupBox_7, ui->groupBox_8, ui->groupBox_9};
    QListWidget *const l[8] = {ui->listWidget_1, ui->listWidget_2, ui->listWidget_3, ui->listWidget_4,
                               ui->listWidget_5, ui->listWidget_6, ui->listWidget_7, ui->listWidget_8};
    QComboBox *const sc[8] = {ui->comboBox_SC1, ui->comboBox_SC2, ui->comboBox_SC3, ui->comboBox_SC4,
                              ui->comboBox_SC5, ui->comboBox_SC6, ui->comboBox_SC7, ui->comboBox_SC8};
    QComboBox *const op[8] = {ui->comboBox_OPEN1, ui->comboBox_OPEN2, ui->comboBox_OPEN3, ui->comboBox_OPEN4,
                              ui->comboBox_OPEN5, ui->comboBox_OPEN6, ui->comboBox_OPEN7, ui->comboBox_OPEN8};
    for (int i = 0; i < 8; ++i) {
        boxes[i] = b[i];
        lists[i] = l[i];
        shortBoxes[i] = sc[i];
        breakBoxes[i] = op[i];
        QListWidget *list = l[i];
        // The list is captured by value, so each lambda bolds only its own list's selection.
        connect(list, &QListWidget::itemSelectionChanged, this, [this, list] { highlightSelection(list); });
    }
    // Groups picked in the dialog come back here, with a 1-based input number.
    connect(&addGroupDialog, &BindingsAddGroup::addGroupsToBind, this, &BindingsForm::addGroupToInputList);
}

BindingsForm::~BindingsForm()
{
    delete ui;
}

void BindingsForm::setBindings(const QList<QList<int>> &bindings)
{
    // filling is set first because setting the combo indexes fires their change slots, which would
    // otherwise mark every input modified and enable apply.
    filling = true;
    for (QListWidget *list : lists)
        list->clear();
    for (int i = 0; i < 8; ++i)
        fillInput(i, bindings.value(i));
    // Entry 8 becomes the picker's pool; value() yields an empty list when it is absent, so with
    // only eight entries the picker is emptied.
    addGroupDialog.setGroupList(bindings.value(8));
    setReactions(bindings);
    for (int i = 0; i < 8; ++i)
        setInputRead(i, entryRead(bindings.value(i)));
    filling = false;
    ui->pushButton_apply->setEnabled(false);
    // The flags are cleared after filling, so nothing loaded here counts as an edit.
    std::fill(std::begin(inputModified), std::end(inputModified), false);
}

void BindingsForm::updateBindings(const QList<QList<int>> &bindings)
{
    // With no edit pending, a full refill gives the same result.
    if (std::none_of(std::begin(inputModified), std::end(inputModified), [](bool m) { return m; })) {
        setBindings(bindings);
        return;
    }
    filling = true;
    for (int i = 0; i < 8; ++i) {
        if (inputModified[i])
            continue;
        const QList<int> entry = bindings.value(i);
        lists[i]->clear();
        fillInput(i, entry);
        const bool read = entryRead(entry);
        // An entry ends with the two reactions. For example, {5, 7, 30, 100} binds groups 5 and 7,
        // with standby (index 1) on a short circuit and alarm (index 2) on a break.
        shortBoxes[i]->setCurrentIndex(read ? boxIndex(entry.at(entry.size() - 2)) : -1);
        breakBoxes[i]->setCurrentIndex(read ? boxIndex(entry.last()) : -1);
        setInputRead(i, read);
    }
    // Offered: what is unbound now or was handed back, unless a list shows it.
    QSet<int> shown;
    for (int i = 0; i < 8; ++i) {
        const QList<int> groups = listedGroups(i);
        shown.unite(QSet<int>(groups.begin(), groups.end()));
    }
    QList<int> pool;
    // The new pool merges the freshly read unbound groups with what the picker already holds,
    // including groups handed back from edited inputs. It drops any group shown in an input list
    // and keeps only the first copy of each number.
    for (int g : bindings.value(8) + addGroupDialog.groupList()) {
        if (!shown.contains(g) && !pool.contains(g))
            pool.append(g);
    }
    addGroupDialog.setGroupList(pool);
    filling = false;
}

void BindingsForm::fillInput(int index, const QList<int> &entry)
{
    // The last two values are reactions, so only positions below size - 2 are groups; an entry of
    // two values or fewer adds nothing.
    for (int k = 0; k + 2 < entry.size(); ++k)
        lists[index]->addItem(itemText(entry.at(k)));
}

void BindingsForm::setInputRead(int index, bool read)
{
    // A locked input is disabled and its title marked, and addClicked and delClicked refuse to act
    // on it.
    readInputs[index] = read;
    boxes[index]->setEnabled(read);
    boxes[index]->setTitle(read ? QStringLiteral("Вход %1").arg(index + 1)
                                : QStringLiteral("Вход %1 (не прочитан)").arg(index + 1));
}

void BindingsForm::setReactions(const QList<QList<int>> &bindings)
{
    for (int i = 0; i < 8; ++i) {
        const QList<int> entry = bindings.value(i);
        shortBoxes[i]->setCurrentIndex(entryRead(entry) ? boxIndex(entry.at(entry.size() - 2)) : -1);
    }
    for (int i = 0; i < 8; ++i) {
        const QList<int> entry = bindings.value(i);
        breakBoxes[i]->setCurrentIndex(entryRead(entry) ? boxIndex(entry.last()) : -1);
    }
}

QList<int> BindingsForm::listedGroups(int index) const
{
    QList<int> groups;
    for (int k = 0; k < lists[index]->count(); ++k)
        groups.append(itemGroup(lists[index]->item(k)->text()));
    return groups;
}

QByteArray BindingsForm::bindingData(int input)
{
    const QList<int> groups = listedGroups(input);
    const int onShort = boxMode(shortBoxes[input]);
    const int onBreak = boxMode(breakBoxes[input]);
    QByteArray data;
    // Layout: count, the group numbers, short reaction, break reaction, each cut to one byte by
    // char(). For example, groups {5, 7} with standby and alarm give 02 05 07 1E 64; the one-byte
    // count is why apply caps lists at kMaxGroups.
    data.append(char(groups.size()));
    QString details = QStringLiteral("Вход %1, групп %2:").arg(input + 1).arg(groups.size());
    for (int g : groups) {
        data.append(char(g));
        details += QStringLiteral(" %1,").arg(g);
    }
    data.append(char(onShort));
    data.append(char(onBreak));
    // The normal and alarm rows are the controller's fixed modes.
    details
        += QStringLiteral("при КЗ: %1, при НОРМА: %2, при ТРЕВОГА: %3").arg(onShort).arg(ModeStandby).arg(ModeAlarm);
    Logger::instance()->logUserAction(QStringLiteral("Реддактирование привязки"), details, QString());
    return data;
}

void BindingsForm::markInputModified(int index)
{
    // Changes made during filling and indices outside 0-7 are ignored; addGroupToInputList passes
    // its 1-based input minus one.
    if (filling || index < 0 || index > 7)
        return;
    ui->pushButton_apply->setEnabled(true);
    inputModified[index] = true;
}

void BindingsForm::on_pushButton_apply_clicked()
{
    // Every input is checked before any request is emitted, so one oversized list sends nothing at
    // all.
    for (int i = 0; i < 8; ++i) {
        const int count = lists[i]->count();
        if (inputModified[i] && count > kMaxGroups) {
            QMessageBox::warning(
                this, QStringLiteral("Ошибка"),
                QStringLiteral("Вход %1: групп в списке %2, а передать можно не более %3. Привязки не отправлены.")
                    .arg(i + 1)
                    .arg(count)
                    .arg(kMaxGroups));
            return;
        }
    }
    for (int i = 0; i < 8; ++i) {
        if (!inputModified[i])
            continue;
        QByteArray request;
        // Request: command byte, 0-based input index, then the bytes from bindingData.
        request.append(char(CMD_SET_BINDING));
        request.append(char(i));
        request.append(bindingData(i));
        emit addRequest(request);
    }
    // The flash-write request is a command byte and two zero bytes. It goes after all bindings and
    // is sent even when no input was edited.
    QByteArray commit(3, char(0));
    commit[0] = char(CMD_SET_FLASH_WRITE_FLAG);
    emit addRequest(commit);
    close();
}

void BindingsForm::closeWithPicker()
{
    // The picker is rejected first, since addClicked may be running its modal loop on top of this
    // dialog.
    addGroupDialog.reject();
    reject();
}

void BindingsForm::on_pushButton_quit_clicked()
{
    close();
}

void BindingsForm::addClicked(int index)
{
    if (!readInputs[index])
        return;
    // The pool is sorted and deselected before each showing, so the picker opens in numeric order
    // with nothing bold left from the last use; setInputNum tells it which input the result is
    // for.
    addGroupDialog.sortGroupList();
    addGroupDialog.clearSelection();
    addGroupDialog.setInputNum(index);
    // exec blocks until the picker closes, and its apply signal reaches addGroupToInputList during
    // this call.
    addGroupDialog.exec();
}

void BindingsForm::delClicked(int index)
{
    QListWidget *list = lists[index];
    if (!readInputs[index] || list->count() == 0 || list->selectedItems().isEmpty())
        return;
    // Only the first selected item moves; the picker takes the number back only if it is 1-128,
    // and the item is deleted here either way.
    QListWidgetItem *item = list->selectedItems().first();
    addGroupDialog.addGroupToList(itemGroup(item->text()));
    delete item;
    markInputModified(index);
}

void BindingsForm::addGroupToInputList(QList<int> groups, int i)
{
    // An empty pick changes nothing and does not mark the input modified.
    if (groups.isEmpty() || i < 1 || i > 8)
        return;
    markInputModified(i - 1);
    for (int g : groups)
        lists[i - 1]->addItem(itemText(g));
}

void BindingsForm::highlightSelection(QListWidget *list)
{
    for (int k = 0; k < list->count(); ++k) {
        QListWidgetItem *item = list->item(k);
        QFont font = item->font();
        font.setWeight(item->isSelected() ? QFont::Bold : QFont::Normal);
        item->setFont(font);
    }
}

// Each button forwards its 0-based input index to the shared handler.
void BindingsForm::on_pushButton_add1_clicked()
{
    addClicked(0);
}
void BindingsForm::on_pushButton_add2_clicked()
{
    addClicked(1);
}
void BindingsForm::on_pushButton_add3_clicked()
{
    addClicked(2);
}
void BindingsForm::on_pushButton_add4_clicked()
{
    addClicked(3);
}
void BindingsForm::on_pushButton_add5_clicked()
{
    addClicked(4);
}
void BindingsForm::on_pushButton_add6_clicked()
{
    addClicked(5);
}
void BindingsForm::on_pushButton_add7_clicked()
{
    addClicked(6);
}
void BindingsForm::on_pushButton_add8_clicked()
{
    addClicked(7);
}
void BindingsForm::on_pushButton_del1_clicked()
{
    delClicked(0);
}
void BindingsForm::on_pushButton_del2_clicked()
{
    delClicked(1);
}
void BindingsForm::on_pushButton_del3_clicked()
{
    delClicked(2);
}
void BindingsForm::on_pushButton_del4_clicked()
{
    delClicked(3);
}
void BindingsForm::on_pushButton_del5_clicked()
{
    delClicked(4);
}
void BindingsForm::on_pushButton_del6_clicked()
{
    delClicked(5);
}
void BindingsForm::on_pushButton_del7_clicked()
{
    delClicked(6);
}
void BindingsForm::on_pushButton_del8_clicked()
{
    delClicked(7);
}
void BindingsForm::on_comboBox_SC1_currentIndexChanged()
{
    markInputModified(0);
}
void BindingsForm::on_comboBox_SC2_currentIndexChanged()
{
    markInputModified(1);
}
void BindingsForm::on_comboBox_SC3_currentIndexChanged()
{
    markInputModified(2);
}
void BindingsForm::on_comboBox_SC4_currentIndexChanged()
{
    markInputModified(3);
}
void BindingsForm::on_comboBox_SC5_currentIndexChanged()
{
    markInputModified(4);
}
void BindingsForm::on_comboBox_SC6_currentIndexChanged()
{
    markInputModified(5);
}
void BindingsForm::on_comboBox_SC7_currentIndexChanged()
{
    markInputModified(6);
}
void BindingsForm::on_comboBox_SC8_currentIndexChanged()
{
    markInputModified(7);
}
void BindingsForm::on_comboBox_OPEN1_currentIndexChanged(int)
{
    markInputModified(0);
}
void BindingsForm::on_comboBox_OPEN2_currentIndexChanged(int)
{
    markInputModified(1);
}
void BindingsForm::on_comboBox_OPEN3_currentIndexChanged(int)
{
    markInputModified(2);
}
void BindingsForm::on_comboBox_OPEN4_currentIndexChanged(int)
{
    markInputModified(3);
}
void BindingsForm::on_comboBox_OPEN5_currentIndexChanged(int)
{
    markInputModified(4);
}
void BindingsForm::on_comboBox_OPEN6_currentIndexChanged(int)
{
    markInputModified(5);
}
void BindingsForm::on_comboBox_OPEN7_currentIndexChanged(int)
{
    markInputModified(6);
}
void BindingsForm::on_comboBox_OPEN8_currentIndexChanged(int)
{
    markInputModified(7);
}
