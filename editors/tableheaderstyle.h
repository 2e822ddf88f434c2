#pragma once

#include <QString>

// The column-header style sheet shared by the lights table, the group
// editor's two tables and the register window's table.
inline QString tableHeaderStyleSheet()
{
    return QStringLiteral(
        "QHeaderView::section {    border: 1px solid #c8c8c8;    border-left: none;    border-top: none;"
        "    background-color: #f0f0f0;    padding: 4px;}QHeaderView::section:first {"
        "    border-left: 1px solid #c8c8c8;}QHeaderView::section:last {    border-right: 1px solid #c8c8c8;}");
}
