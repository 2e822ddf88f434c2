#pragma once

#include <QString>

// Decides whether the USB-RS485 adapter behind a port is still there.
//
// A port that the system lists keeps the vendor-identifier rule: a vendor
// identifier of 0 (or a port no longer listed) means the adapter has gone.
// A device path the system does not list (a pseudo-terminal, say) counts as
// present while its device node exists.
//
// begin() does the one full port listing of a connection; present() is the
// per-cycle check and avoids listing the ports again where the system allows.
class AdapterPresence
{
public:
    void begin(const QString &portName);
    bool present() const;

private:
    enum class Kind { Unlisted, ListedUsb, ListedWithoutVendor };
    Kind kind = Kind::Unlisted;
    QString portName;
    QString nodePath;
};
