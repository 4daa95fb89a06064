// The English interface texts that start-up puts in place of the windows' designed German ones.
#pragma once

#include <QList>
#include <QStringList>

class QWidget;

// Applies the text table to the given top-level windows (found by object name: "MainForm", "fmTextInput",
// "fmCSVExport", ...), row by row in table order. Rows of a window that is not given are skipped. Returns the
// rows whose component was not found in a given window, as "window.component" (empty when every row found its
// place).
QStringList ApplyInterfaceTexts(const QList<QWidget*>& windows);
