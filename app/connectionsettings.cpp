/*
 * A settings window where the operator picks a serial port, a rate and a controller address, and
 * connects or disconnects with one toggle button. Port lists come from the system's ports plus
 * those named in an environment variable. A port is kept only if it can be opened at that moment,
 * and the list is sorted with runs of digits compared by value. The button's text is the
 * connection state that the other methods read, so showConnected and showDisconnected keep it
 * right. Clicks emit connectClicked or disconnectClicked, and the link flag set from outside
 * decides whether a failure report is shown.
 */
#include "connectionsettings.h"
#include "ui_connectionsettings.h"

#include "logger.h"
#include "statetexts.h"

#include <QAbstractItemView>
#include <QCollator>
#include <QFontMetrics>
#include <QMessageBox>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QStyle>
#include <algorithm>

namespace {

// The connect button's text is compared with these two strings to tell the connected look from the
// disconnected one.
const QString kConnect = state::connectText();
const QString kDisconnect = state::disconnectText();

// Compares runs of digits by value and everything else by character code.
int naturalCompare(const QString &a, const QString &b)
{
    // Example: "COM2" against "COM10" matches up to index 3. The digit runs "2" and "10" then
    // differ in length, so the result is -1. Leading zeros are skipped, so "COM02" and "COM2"
    // compare equal.
    int i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            int si = i, sj = j;
            while (si < a.size() && a.at(si) == QLatin1Char('0'))
                ++si;
            while (sj < b.size() && b.at(sj) == QLatin1Char('0'))
                ++sj;
            int ei = si, ej = sj;
            while (ei < a.size() && a.at(ei).isDigit())
                ++ei;
            while (ej < b.size() && b.at(ej).isDigit())
                ++ej;
            // With leading zeros gone, the longer run is the larger number, so length decides
            // first. No conversion to an integer is done, so runs of any length cannot overflow.
            if (ei - si != ej - sj)
                return (ei - si) < (ej - sj) ? -1 : 1;
            // For runs of equal length, comparing the characters orders them by value: "19" sorts
            // before "21".
            const int c = QStringView(a).mid(si, ei - si).compare(QStringView(b).mid(sj, ej - sj));
            if (c != 0)
                return c;
            i = ei;
            j = ej;
            continue;
        }
        // Other characters compare by UTF-16 code unit, so case matters: 'a' sorts after 'Z'.
        if (a.at(i) != b.at(j))
            return a.at(i) < b.at(j) ? -1 : 1;
        ++i;
        ++j;
    }
    // One string ran out while the other still has characters, so the longer one sorts last.
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

// Opens the port for reading and writing and closes it again at once. A port that is held
// elsewhere or refuses access returns false and is left out of the list.
bool portCanBeOpened(const QString &name)
{
    QSerialPort port;
    port.setPortName(name);
    if (!port.open(QIODevice::ReadWrite))
        return false;
    port.close();
    return true;
}

} // namespace

// ui is created here and deleted in the destructor. The window flags leave only a close button.
ConnectionSettings::ConnectionSettings(QWidget *parent) : QWidget(parent), ui(new Ui::ConnectionSettings)
{
    ui->setupUi(this);
    setWindowFlags(Qt::WindowCloseButtonHint);
    ui->pushButton_REFRESH->setToolTip(QStringLiteral("Обновить список портов"));
    ui->comboBox_COMPORTS->setToolTip(QStringLiteral("COM-порт"));
    ui->comboBox_BAUDRATE->setToolTip(QStringLiteral("Скорость обмена"));
    ui->spinBox_ADDR->setToolTip(QStringLiteral("Адрес контроллера (1-255)\n0 - широковещательный запрос "));
    ui->pushButton_QUIT->setToolTip(QStringLiteral("Закрыть окно"));
}

ConnectionSettings::~ConnectionSettings()
{
    delete ui;
}

QStringList ConnectionSettings::candidatePorts()
{
    QStringList names;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        names << info.portName();
    // Pieces are split on ':' and empty ones are dropped. A path that is already listed, whether
    // by the system or earlier in the variable, is not added again.
    const QString extra = qEnvironmentVariable("ORVENK_EXTRA_PORTS");
    const QStringList paths = extra.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &path : paths) {
        if (!names.contains(path))
            names << path;
    }
    return names;
}

void ConnectionSettings::refreshPorts()
{
    // While connected, this program holds the port, so portCanBeOpened would reject it. The port
    // is therefore put back by name first, and its candidate entry is skipped.
    const QString remembered = ui->comboBox_COMPORTS->currentText();
    const bool connected = ui->pushButton_CONNECT->text() == kDisconnect;
    ui->comboBox_COMPORTS->clear();
    if (connected)
        ui->comboBox_COMPORTS->addItem(remembered);
    const QStringList candidates = candidatePorts();
    for (const QString &name : candidates) {
        if (connected && name == remembered)
            continue;
        if (portCanBeOpened(name))
            ui->comboBox_COMPORTS->addItem(name);
    }
    sortPorts();
    if (connected)
        ui->comboBox_COMPORTS->setCurrentText(remembered);
    else
        ui->comboBox_COMPORTS->setCurrentIndex(ui->comboBox_COMPORTS->count() > 0 ? 0 : -1);
    ui->pushButton_CONNECT->setEnabled(ui->comboBox_COMPORTS->count() > 0);
}

void ConnectionSettings::listReleasedPort(const QString &name)
{
    QComboBox *box = ui->comboBox_COMPORTS;
    // Only acts while the window is visible, shows the connect text, the name is new to the list
    // and the port opens.
    if (!isVisible() || ui->pushButton_CONNECT->text() != kConnect || name.isEmpty() || box->findText(name) >= 0
        || !portCanBeOpened(name))
        return;
    const QString chosen = box->currentText();
    box->addItem(name);
    sortPorts();
    // Sorting refills the box and loses the selection, so the former choice is found again by its
    // text. With no former choice, the first entry is taken.
    box->setCurrentIndex(chosen.isEmpty() ? 0 : box->findText(chosen));
    ui->pushButton_CONNECT->setEnabled(true);
}

QStringList ConnectionSettings::sortedPortNames(QStringList names)
{
    // If the collator does not put COM2 before COM10, its numeric mode is not working, and
    // naturalCompare is used instead.
    QCollator collator;
    collator.setNumericMode(true);
    // Without a real locale the collator compares plain code points.
    const bool collatorIsNumeric = collator.compare(QStringLiteral("COM2"), QStringLiteral("COM10")) < 0;
    if (collatorIsNumeric) {
        std::sort(names.begin(), names.end(),
                  [&collator](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
    } else {
        std::sort(names.begin(), names.end(),
                  [](const QString &a, const QString &b) { return naturalCompare(a, b) < 0; });
    }
    return names;
}

void ConnectionSettings::sortPorts()
{
    QStringList names;
    // The items are read out, sorted and refilled. Clearing drops the current index, so callers
    // set it again afterwards.
    for (int i = 0; i < ui->comboBox_COMPORTS->count(); ++i)
        names << ui->comboBox_COMPORTS->itemText(i);
    names = sortedPortNames(names);
    ui->comboBox_COMPORTS->clear();
    ui->comboBox_COMPORTS->addItems(names);
    showWholeNames();
}

void ConnectionSettings::showWholeNames()
{
    QComboBox *box = ui->comboBox_COMPORTS;
    QAbstractItemView *view = box->view();
    const QFontMetrics metrics(view->font());
    int widest = 0;
    for (int i = 0; i < box->count(); ++i) {
        const QString name = box->itemText(i);
        box->setItemData(i, name, Qt::ToolTipRole);
        widest = std::max(widest, metrics.horizontalAdvance(name));
    }
    // The popup may be wider than the box; the box keeps its own width.
    const int margins = 2 * view->frameWidth() + view->style()->pixelMetric(QStyle::PM_ScrollBarExtent)
        + 4 * view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 16;
    // The popup's minimum width is the widest name plus both frame sides, a scroll bar, four focus
    // margins and 16 extra pixels.
    view->setMinimumWidth(widest + margins);
}

void ConnectionSettings::showConnected()
{
    // The inputs are locked while connected. setChecked is called only when the state differs, and
    // it does not emit clicked, so the click slot does not run again.
    ui->pushButton_REFRESH->setEnabled(false);
    ui->comboBox_COMPORTS->setEnabled(false);
    ui->comboBox_BAUDRATE->setEnabled(false);
    ui->spinBox_ADDR->setEnabled(false);
    ui->pushButton_CONNECT->setText(kDisconnect);
    if (!ui->pushButton_CONNECT->isChecked())
        ui->pushButton_CONNECT->setChecked(true);
}

void ConnectionSettings::showDisconnected()
{
    ui->pushButton_REFRESH->setEnabled(true);
    ui->comboBox_COMPORTS->setEnabled(true);
    ui->comboBox_BAUDRATE->setEnabled(true);
    ui->spinBox_ADDR->setEnabled(true);
    ui->pushButton_CONNECT->setText(kConnect);
    if (ui->pushButton_CONNECT->isChecked())
        ui->pushButton_CONNECT->setChecked(false);
}

void ConnectionSettings::setStatus(const QString &text)
{
    ui->label_STATUS->setText(text);
    // A status carrying the established prefix closes the window, but only while it is the active
    // window.
    if (text.contains(state::establishedPrefix()) && isActiveWindow())
        close();
}

int ConnectionSettings::baudRate() const
{
    bool ok = false;
    const int baud = ui->comboBox_BAUDRATE->currentText().toInt(&ok, 10);
    // Returns 0 when the rate text is not a decimal number.
    return ok ? baud : 0;
}

void ConnectionSettings::setBaudIndex(int index)
{
    ui->comboBox_BAUDRATE->setCurrentIndex(index);
}

void ConnectionSettings::selectNextBaud()
{
    const int count = ui->comboBox_BAUDRATE->count();
    if (count == 0)
        return;
    // Wraps around: with four rates, index 3 goes to 0, and no selection (-1) goes to 0.
    ui->comboBox_BAUDRATE->setCurrentIndex((ui->comboBox_BAUDRATE->currentIndex() + 1) % count);
}

void ConnectionSettings::selectBaud(int baud)
{
    const int index = ui->comboBox_BAUDRATE->findText(QString::number(baud));
    if (index >= 0)
        ui->comboBox_BAUDRATE->setCurrentIndex(index);
}

int ConnectionSettings::address() const
{
    return ui->spinBox_ADDR->value();
}

void ConnectionSettings::setAddress(int address)
{
    ui->spinBox_ADDR->setValue(address);
}

QString ConnectionSettings::connectButtonText() const
{
    return ui->pushButton_CONNECT->text();
}

void ConnectionSettings::setLinkEstablished(bool established)
{
    linkEstablished = established;
}

void ConnectionSettings::operatorDisconnect()
{
    Logger::instance()->logConnection(QStringLiteral("Нажата кнопка Отключиться"), QString(), QString());
    // The address is reset to 0, the broadcast address, and the link flag is cleared before the
    // signal goes out.
    ui->spinBox_ADDR->setValue(0);
    linkEstablished = false;
    emit disconnectClicked();
}

void ConnectionSettings::reportConnectionFailed()
{
    // Once the link has been established, a later failure report is ignored.
    if (linkEstablished)
        return;
    // The button still shows the disconnect text: it is unchecked and a disconnect is emitted
    // before the modal message blocks until it is closed.
    if (ui->pushButton_CONNECT->text() == kDisconnect) {
        ui->pushButton_CONNECT->setChecked(false);
        operatorDisconnect();
    }
    setStatus(QStringLiteral("Связь не установлена"));
    Logger::instance()->logConnection(QStringLiteral("Связь не установлена"), QString(), QString());
    QMessageBox::information(
        this, QStringLiteral("Ошибка подключения"),
        QStringLiteral("Связь не установлена. Проверьте параметры подключения, линию связи и состояние контроллера. "
                       "На процессорной плате Орвен-К с помощью DIP-переключателей установите адрес контроллера, "
                       "отличный от 0. Используйте широковещательный запрос для поиска адреса контроллера "
                       "(0 в поле «Адрес»)."));
}

void ConnectionSettings::on_pushButton_REFRESH_clicked()
{
    // Refresh stays disabled during the rescan, which opens every candidate port.
    ui->pushButton_REFRESH->setEnabled(false);
    refreshPorts();
    ui->pushButton_REFRESH->setEnabled(true);
}

void ConnectionSettings::on_pushButton_CONNECT_clicked(bool checked)
{
    ui->pushButton_CONNECT->setEnabled(false);
    if (checked) {
        setStatus(state::idleStatus());
        const QString port = ui->comboBox_COMPORTS->currentText();
        const int baud = baudRate();
        // The address is passed as the spin box's text, not its numeric value.
        const QString addr = ui->spinBox_ADDR->text();
        Logger::instance()->logConnection(QStringLiteral("Нажата кнопка Подключиться"),
                                          QStringLiteral("Порт: ") + port + QStringLiteral(", скорость: %1").arg(baud)
                                              + QStringLiteral(", адрес: ") + addr,
                                          QString());
        // Whether the controller answers is told anew in every connection.
        linkEstablished = false;
        emit connectClicked(port, baud, addr);
    } else {
        operatorDisconnect();
    }
    ui->pushButton_CONNECT->setEnabled(true);
}

void ConnectionSettings::on_pushButton_QUIT_clicked()
{
    close();
}
