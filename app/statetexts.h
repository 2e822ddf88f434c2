#pragma once

#include <QString>

// Texts that the program shows and later reads back to decide what to do.
namespace state {

// The connect button: "Подключиться" while no connection runs.
inline QString connectText()
{
    return QStringLiteral("Подключиться");
}
inline QString disconnectText()
{
    return QStringLiteral("Отключиться");
}

// The connection status.
inline QString idleStatus()
{
    return QStringLiteral("...");
}
inline QString lostStatus()
{
    return QStringLiteral("Нет связи");
}
inline QString establishedPrefix()
{
    return QStringLiteral("Связь установлена");
}
inline QString establishedStatus(int baud)
{
    return QStringLiteral("Связь установлена на скорости %1").arg(baud);
}

// A value label that holds nothing yet.
inline QString noValue()
{
    return QStringLiteral("-");
}

// An input or sensor whose state has not been read yet.
inline QString unknownState()
{
    return QStringLiteral("неизвестно");
}

} // namespace state
