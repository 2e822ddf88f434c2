#pragma once

#include <QString>

// What the desktop lends the program's looks: named theme icons and the
// fonts that stand in for a requested family the system lacks.
namespace desktoplook {

// Call once the application object exists, before any window is built.
void apply();

// The icon theme the windows' theme icons come from; empty if none.
QString iconTheme();

} // namespace desktoplook
