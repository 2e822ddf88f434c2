#include "desktoplook.h"

#include <QIcon>

namespace desktoplook {

// Windows has "Segoe UI" and no icon themes: a theme icon shows nothing, as intended.
void apply()
{ }

QString iconTheme()
{
    return QIcon::themeName();
}

} // namespace desktoplook
