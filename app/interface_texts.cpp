/*
 * Puts the English texts of the fixed table kTexts into the given windows, one row at a time. Each
 * row is matched to a window by object name, and to a component by a search that stays inside that
 * window. The row's Property decides where the text lands: a caption, tool tip, navigator hint,
 * visibility, grid cell, buddy label or the main form's NoSortText value. Navigator hints from all
 * rows are first collected per navigator, starting from the hints it already has, and then set in
 * one call at the end, so each row changes only its own position. Any row that finds no place
 * comes back as "window.component".
 */
#include "app/interface_texts.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QTableWidget>
#include <QWidget>

#include <map>

#include "app/main.h"
#include "dialogs/grid_rows.h"
#include "widgets/db_navigator.h"

namespace {

// Says how a row's text is put in. ApplyInterfaceTexts switches on it, and a row whose kind does
// not suit the component it finds counts as unplaced.
enum class Property {
    Caption,  // window title, menu title, item, button or label text
    Hint,     // tool tip: the part before "|" (the long hint after it is never displayed)
    NavHint,  // navigator hint number `index`, in button-kind order whether or not the button is shown
    Hidden,   // the component is hidden; its texts stay
    Value,    // a text value of the window that is no component (NoSortText)
    Cell,     // text of a string grid's cell: column `index`, row `row`
    Label,    // caption of the label that names the component (its buddy)
};

// One row of the table. `index` is the hint position for NavHint and the column for Cell, and is
// otherwise unused; `row` defaults to 0, so rows that are not cells may leave it out.
struct InterfaceText {
    const char* window;
    const char* component;
    Property property;
    int index;
    const char* text;
    int row = 0;  // Cell
};

// Window by window, row by row. Texts that stay as designed have no row: the encoding label and choices, the
// OK buttons, "Import CSV", "Export CSV", "I&nfo...", the handbook item's texts, the about box.
constexpr InterfaceText kTexts[] = {
    {"MainForm", "FileMenu", Property::Caption, 0, "File"},
    {"MainForm", "EditMenu", Property::Caption, 0, "Edit"},
    {"MainForm", "HelpMenu", Property::Caption, 0, "Help"},
    {"MainForm", "FileNewItem", Property::Caption, 0, "&New"},
    {"MainForm", "FileNewItem", Property::Hint, 0, "Create New File"},
    {"MainForm", "FileOpenItem", Property::Caption, 0, "Open"},
    {"MainForm", "FileOpenItem", Property::Hint, 0, "Open Existing File"},
    {"MainForm", "FileSaveItem", Property::Caption, 0, "&Save"},
    {"MainForm", "FileSaveItem", Property::Hint, 0, "File Save"},
    {"MainForm", "FileSaveAsItem", Property::Caption, 0, "Save As..."},
    {"MainForm", "FileSaveAsItem", Property::Hint, 0, "File Save As"},
    {"MainForm", "FileCSVImportItem", Property::Hint, 0, "Import CSV file"},
    {"MainForm", "FileCSVExportItem", Property::Hint, 0, "Export CSV file"},
    {"MainForm", "FileExitItem", Property::Caption, 0, "Exit"},
    {"MainForm", "FileExitItem", Property::Hint, 0, "Exit ZDS Editor"},
    {"MainForm", "TabStructureItem", Property::Caption, 0, "&Table Configuration..."},
    {"MainForm", "TabStructureItem", Property::Hint, 0, "Table Configuration"},
    {"MainForm", "HelpAboutItem", Property::Hint, 0, "Program Info"},
    {"MainForm", "HandbookItem", Property::Hidden, 0, ""},
    // The four file buttons take their hints from one list; each ends with the bar.
    {"MainForm", "sbNew", Property::Hint, 0, "New|"},
    {"MainForm", "sbOpen", Property::Hint, 0, "Open|"},
    {"MainForm", "sbSave", Property::Hint, 0, "Save|"},
    {"MainForm", "sbSaveAs", Property::Hint, 0, "Save As...|"},
    {"MainForm", "sbEditTable", Property::Hint, 0, "Table Configuration..."},
    {"MainForm", "sbDirAsc", Property::Hint, 0, "Ascending"},
    {"MainForm", "sbDirDesc", Property::Hint, 0, "Descending"},
    {"MainForm", "DBNTable", Property::NavHint, 0, "First Record"},
    {"MainForm", "DBNTable", Property::NavHint, 1, "Prior Record"},
    {"MainForm", "DBNTable", Property::NavHint, 2, "Next Record"},
    {"MainForm", "DBNTable", Property::NavHint, 3, "Last Record"},
    {"MainForm", "DBNTable", Property::NavHint, 4, "Insert Record"},
    {"MainForm", "DBNTable", Property::NavHint, 5, "Delete Record"},
    {"MainForm", "DBNTable", Property::NavHint, 6, "Edit Record"},
    {"MainForm", "DBNTable", Property::NavHint, 7, "Transfer"},
    {"MainForm", "DBNTable", Property::NavHint, 8, "Edit Cancel"},
    {"MainForm", "DBNTable", Property::NavHint, 9, "Refresh Data"},
    {"MainForm", "lSort", Property::Caption, 0, "         Sort:"},  // nine leading blanks
    {"MainForm", "NoSortText", Property::Value, 0, "[None]"},

    {"fmEditTable", "fmEditTable", Property::Caption, 0, "Table configuration"},
    {"fmEditTable", "sbRowUp", Property::Hint, 0, "Move row up"},
    {"fmEditTable", "sbRowDown", Property::Hint, 0, "Move Row Down"},
    {"fmEditTable", "sbRowInsert", Property::Hint, 0, "Row insert"},
    {"fmEditTable", "sbRowDelete", Property::Hint, 0, "Row Delete"},
    {"fmEditTable", "sgFields", Property::Cell, 0, "Old field name", 0},
    {"fmEditTable", "sgFields", Property::Cell, 1, "New field name", 0},
    {"fmEditTable", "sgFields", Property::Cell, 2, "Data type", 0},
    {"fmEditTable", "sgFields", Property::Cell, 3, "Size", 0},
    {"fmEditTable", "bbCancel", Property::Caption, 0, "Cancel"},

    {"fmNewTable", "fmNewTable", Property::Caption, 0, "Create New Table"},
    {"fmNewTable", "leFieldCount", Property::Label, 0, "Number of fields"},
    {"fmNewTable", "sgFields", Property::Cell, 1, "Data type", 0},
    {"fmNewTable", "sgFields", Property::Cell, 2, "Size", 0},
    {"fmNewTable", "sgFields", Property::Cell, 0, "Field1", 1},
    {"fmNewTable", "bbCancel", Property::Caption, 0, "Cancel"},

    {"fmCSVExport", "fmCSVExport", Property::Caption, 0, "Export settings"},
    {"fmCSVExport", "cbWithColumns", Property::Caption, 0, "Save headers"},
    {"fmCSVExport", "lSeperator", Property::Caption, 0, "   Seperator:"},  // three leading blanks, spelled so
    {"fmCSVExport", "cbAlwaysQuotes", Property::Caption, 0, "All fields in quotation marks"},
    {"fmCSVExport", "cbQuoteEmptyCells", Property::Caption, 0, "Empty fields in quotation marks"},
    {"fmCSVExport", "cbMultiLine", Property::Caption, 0, "With line break"},
    {"fmCSVExport", "lCoding", Property::Caption, 0, "Coding"},
    {"fmCSVExport", "bbCancel", Property::Caption, 0, "Cancel"},

    {"fmTextInput", "chkbWordWrap", Property::Caption, 0, "Virtual line break"},
    {"fmTextInput", "btCancel", Property::Caption, 0, "Cancel"},
};

// The component of that name inside the window, not looking into other windows (dialogs owned by the main
// window are its children and reuse names such as "Panel1").
QObject* FindComponent(QObject* parent, const QString& name) {
    // Searches depth first in child order, so the first match wins. A top-level widget is skipped
    // with its whole subtree, except a QMenu: a menu is a top-level popup, yet it and its items
    // must be found.
    for (QObject* child : parent->children()) {
        if (auto* widget = qobject_cast<QWidget*>(child);
            widget && widget->isWindow() && !qobject_cast<QMenu*>(widget))
            continue;
        if (child->objectName() == name) return child;
        if (QObject* found = FindComponent(child, name)) return found;
    }
    return nullptr;
}

// QMenu is tested before the window case: a menu is a top-level widget and would otherwise get a
// window title instead of its menu title. A component of none of these types returns false and is
// reported.
bool SetCaption(QObject* component, const QString& text) {
    if (auto* menu = qobject_cast<QMenu*>(component)) {
        menu->setTitle(text);
    } else if (auto* action = qobject_cast<QAction*>(component)) {
        action->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(component)) {
        button->setText(text);
    } else if (auto* label = qobject_cast<QLabel*>(component)) {
        label->setText(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(component)) {
        group->setTitle(text);
    } else if (auto* widget = qobject_cast<QWidget*>(component); widget && widget->isWindow()) {
        widget->setWindowTitle(text);
    } else {
        return false;
    }
    return true;
}

bool SetHint(QObject* component, const QString& hint) {
    // Keeps only the text before the first "|": "New|" gives "New", and a hint without a bar stays
    // whole.
    const QString shortHint = hint.section(QLatin1Char('|'), 0, 0);
    if (auto* action = qobject_cast<QAction*>(component)) {
        action->setToolTip(shortHint);
    } else if (auto* widget = qobject_cast<QWidget*>(component)) {
        widget->setToolTip(shortHint);
    } else {
        return false;
    }
    return true;
}

}  // namespace

QStringList ApplyInterfaceTexts(const QList<QWidget*>& windows) {
    QStringList unplaced;
    // Keyed by navigator, so that several NavHint rows for one navigator end in a single SetHints
    // call holding all their changes.
    std::map<DBNavigator*, QStringList> navigatorHints;
    // Rows are applied in table order, so a later row for the same component and property would
    // overwrite an earlier one.
    for (const InterfaceText& row : kTexts) {
        const QString windowName = QLatin1String(row.window);
        const QString componentName = QLatin1String(row.component);
        QWidget* window = nullptr;
        // The last window with a matching name wins; null entries are passed over.
        for (QWidget* candidate : windows)
            if (candidate && candidate->objectName() == windowName) window = candidate;
        // A row for a window that is not in the list is skipped and never reported as unplaced.
        if (!window) continue;
        const QString text = QString::fromUtf8(row.text);

        bool placed = false;
        // Value rows name no component. NoSortText on the main form is the only one handled; any
        // other Value row is reported unplaced.
        if (row.property == Property::Value) {
            if (auto* form = qobject_cast<TMainForm*>(window);
                form && componentName == QLatin1String("NoSortText")) {
                form->NoSortText = text;
                placed = true;
            }
        } else {
            // A component named like its window means the window itself, as for the dialog titles
            // of "fmEditTable" and "fmNewTable".
            QObject* component = componentName == windowName ? window : FindComponent(window, componentName);
            if (component) {
                switch (row.property) {
                    case Property::Caption:
                        placed = SetCaption(component, text);
                        break;
                    case Property::Hint:
                        placed = SetHint(component, text);
                        break;
                    // Only visibility changes; the component's caption and hint are left as they
                    // are.
                    case Property::Hidden:
                        if (auto* action = qobject_cast<QAction*>(component)) {
                            action->setVisible(false);
                            placed = true;
                        } else if (auto* widget = qobject_cast<QWidget*>(component)) {
                            widget->setVisible(false);
                            placed = true;
                        }
                        break;
                    case Property::NavHint:
                        if (auto* navigator = qobject_cast<DBNavigator*>(component)) {
                            // try_emplace copies the navigator's current hints only on its first
                            // row, so positions the table does not name keep their text. The list
                            // is padded with empty strings up to `index`: index 9 on a list of 3
                            // appends 7 entries, then position 9 takes the text.
                            QStringList& hints =
                                navigatorHints.try_emplace(navigator, navigator->Hints()).first->second;
                            while (hints.size() <= row.index) hints.append(QString());
                            hints[row.index] = text;
                            placed = true;
                        }
                        break;
                    case Property::Cell:
                        // A cell outside the grid's present rows or columns is reported unplaced
                        // instead of growing the grid. SetGridCell takes the column before the
                        // row.
                        if (auto* grid = qobject_cast<QTableWidget*>(component);
                            grid && row.row < grid->rowCount() && row.index < grid->columnCount()) {
                            SetGridCell(grid, row.index, row.row, text);
                            placed = true;
                        }
                        break;
                    case Property::Label:
                        // Every label in the window whose buddy is the component gets the text; if
                        // no label names it, the row stays unplaced.
                        for (QLabel* label : window->findChildren<QLabel*>()) {
                            if (label->buddy() == component) {
                                label->setText(text);
                                placed = true;
                            }
                        }
                        break;
                    // Handled before the switch; listed here so that every kind appears.
                    case Property::Value:
                        break;
                }
            }
        }
        // Reported the same way whether the window lacked the component or the component did not
        // suit the property.
        if (!placed) unplaced.append(windowName + QLatin1Char('.') + componentName);
    }
    // Applied only after all rows, so each navigator gets its finished list once.
    for (auto& [navigator, hints] : navigatorHints) navigator->SetHints(hints);
    return unplaced;
}
