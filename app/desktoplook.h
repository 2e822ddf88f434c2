#pragma once

#include <QString>

// What the desktop lends the program's looks: named theme icons, the
// fonts that stand in for a requested family the system lacks, and the
// Russian names of file kinds that Qt's own catalogue leaves out of its
// file dialog.
namespace desktoplook {

// Call once the application object exists, before any window is built.
// Qt's file dialogs get the Russian locale, and their size, kind and date
// columns in Russian; the rest of the program keeps its locale.
void apply();

// The icon theme the windows' theme icons come from; empty if none.
QString iconTheme();

} // namespace desktoplook
