#include "adapterpresence.h"

#include <QFileInfo>
#include <QSerialPortInfo>

namespace {

bool listed(const QString &portName, QSerialPortInfo *found)
{
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports) {
        if (info.portName() == portName || info.systemLocation() == portName) {
            *found = info;
            return true;
        }
    }
    return false;
}

} // namespace

void AdapterPresence::begin(const QString &name)
{
    portName = name;
    QSerialPortInfo info;
    if (!listed(name, &info)) {
        kind = Kind::Unlisted;
        nodePath = name;
        return;
    }
    nodePath = info.systemLocation();
    kind = info.vendorIdentifier() != 0 ? Kind::ListedUsb : Kind::ListedWithoutVendor;
}

bool AdapterPresence::present() const
{
    switch (kind) {
    case Kind::ListedWithoutVendor:
        return false;
    case Kind::ListedUsb:
#ifdef Q_OS_WIN
    {
        // COM ports have no device node to look at: list them again.
        QSerialPortInfo info;
        return listed(portName, &info) && info.vendorIdentifier() != 0;
    }
#else
        // A USB serial device leaves the system's list exactly when its
        // node goes, so the node decides without a full listing.
        return QFileInfo::exists(nodePath);
#endif
    case Kind::Unlisted:
        return QFileInfo::exists(nodePath);
    }
    return false;
}
