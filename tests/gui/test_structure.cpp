// The new-table dialog and the structure editor through their widgets (the spinner, the lists laid over the
// cells and what they write back, the row buttons at their limits), and the New and Table Configuration
// commands end to end from the main window with scripted prompts, refusals that keep the document included.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <functional>
#include <memory>

#include "app/editor.h"
#include "dialogs/grid_rows.h"
#include "widgets/data_grid.h"
#include "widgets/prompts.h"
#include "window_fixture.h"

namespace {

// Rows 1 ... N of a field grid, each row's cells joined by "|".
QStringList GridRows(const QTableWidget* grid) {
    QStringList rows;
    for (int row = 1; row < grid->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < grid->columnCount(); ++column) cells << GridCell(grid, column, row);
        rows << cells.join('|');
    }
    return rows;
}

// Picks an item of a drop-down list as the user does: the list's selection moves and it reports the pick.
void Pick(QComboBox* list, const QString& text) {
    const int item = list->findText(text);
    QVERIFY(item >= 0);
    list->setCurrentIndex(item);
    emit list->activated(item);
}

// Types a text into the grid's current cell and confirms it.
void TypeIntoCell(QTableWidget* grid, const QString& text) {
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_F2);
    auto* editor = grid->findChild<QLineEdit*>();
    QVERIFY(editor);
    editor->selectAll();
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();  // the item delegate commits the text through a queued call
}

// The shared session with the table's field names and values, and the structure dialogs run from it.
struct Session : WindowSession {
    QStringList Names() const {
        QStringList names;
        for (int f = 0; f < Table().FieldCount(); ++f)
            names << QString::fromStdString(Table().Fields(f).FieldName());
        return names;
    }
    QStringList Column(int field) const {
        QStringList texts;
        for (int r = 0; r < Table().RecordCount(); ++r)
            texts << (Table().IsNullAt(r, field) ? QString("<null>")
                                                 : QString::fromStdString(Table().AsStringAt(r, field)));
        return texts;
    }
    // The sample opened, sorted by Name, on its second record: the document a refused or cancelled
    // structure change must leave as it was. Returns the path.
    QString OpenSorted(const QString& path) {
        Open(path);
        form.cbSort->setCurrentIndex(1);
        Table().MoveTo(1);
        return path;
    }
    // That document still current in the first table object, bound, sorted and on its record.
    void CheckSortedKept(const QString& path) {
        QCOMPARE(form.CurrentTable, &editor.dm1.cdsZDS1);
        QVERIFY(form.TableShown());
        QCOMPARE(Names(), (QStringList{"Name", "Price", "Paid"}));
        QCOMPARE(Table().RecordCount(), 3);
        QCOMPARE(Table().IndexName(), std::string("NameIndex"));
        QCOMPARE(form.cbSort->currentText(), QStringLiteral("Name"));
        QCOMPARE(Table().RecNo(), 1);
        QCOMPARE(form.CurrentFileName, path);
    }

    // Modal windows a failed check left open; each fails the test.
    int leftOpen = 0;
    ~Session() {
        if (leftOpen) QTest::qFail("a modal window was left open", __FILE__, __LINE__);
    }

    // Runs the action while `during` works its modal dialog; `during` closes it.
    void Run(QAction* action, const std::function<void()>& during) {
        const auto script = WhenModal(leftOpen, [during](QWidget*) { during(); });
        action->trigger();
    }
};

}  // namespace

class TestStructure : public WindowTest {
    Q_OBJECT

  private slots:
    void startUpTexts() {
        ScriptedPrompts prompts;
        Editor editor(prompts);
        QCOMPARE(editor.UnplacedTexts, QStringList());
        TfmNewTable& n = editor.fmNewTable;
        QCOMPARE(n.windowTitle(), QStringLiteral("Create New Table"));
        QCOMPARE(n.lFieldCount->text(), QStringLiteral("Number of fields"));
        QCOMPARE(n.bbCancel->text(), QStringLiteral("Cancel"));
        QCOMPARE(
            GridCell(n.sgFields, 0, 0) + "|" + GridCell(n.sgFields, 1, 0) + "|" + GridCell(n.sgFields, 2, 0),
            QStringLiteral("Name|Data type|Size"));
        QCOMPARE(GridRows(n.sgFields), QStringList{"Field1|String|32"});
        QCOMPARE(n.leFieldCount->text(), QStringLiteral("1"));
        TfmEditTable& e = editor.fmEditTable;
        QCOMPARE(e.windowTitle(), QStringLiteral("Table configuration"));
        QStringList headers;
        for (int c = 0; c < 4; ++c) headers << GridCell(e.sgFields, c, 0);
        QCOMPARE(headers, (QStringList{"Old field name", "New field name", "Data type", "Size"}));
        QCOMPARE(e.sbRowUp->toolTip(), QStringLiteral("Move row up"));
        QCOMPARE(e.sbRowDown->toolTip(), QStringLiteral("Move Row Down"));
        QCOMPARE(e.sbRowInsert->toolTip(), QStringLiteral("Row insert"));
        QCOMPARE(e.sbRowDelete->toolTip(), QStringLiteral("Row Delete"));
        QCOMPARE(e.bbCancel->text(), QStringLiteral("Cancel"));
    }

    void fieldCountSpinner() {
        TfmNewTable d;
        UpDown* ud = d.udFieldCount;
        ud->btDown->click();  // not below 1
        QCOMPARE(d.leFieldCount->text(), QStringLiteral("1"));
        QCOMPARE(d.sgFields->rowCount(), 2);
        ud->btUp->click();
        QTest::keyClick(d.leFieldCount, Qt::Key_Up);  // the arrow keys in the edit step too
        QCOMPARE(GridRows(d.sgFields),
                 (QStringList{"Field1|String|32", "Field2|String|32", "Field3|String|32"}));
        // Raising keeps the rows as edited; lowering resets the row that becomes the last.
        SetGridCell(d.sgFields, 0, 3, "Mine");
        SetGridCell(d.sgFields, 1, 3, "Number");
        SetGridCell(d.sgFields, 2, 3, "-----");
        ud->btUp->click();
        QCOMPARE(GridRows(d.sgFields).at(2), QStringLiteral("Mine|Number|-----"));
        QTest::keyClick(d.leFieldCount, Qt::Key_Down);
        QCOMPARE(GridRows(d.sgFields).at(2), QStringLiteral("Field3|String|32"));
        // Up to 1000 step by step, then no further and no wrap.
        for (int i = 3; i < 1001; ++i) ud->btUp->click();
        QCOMPARE(d.leFieldCount->text(), QStringLiteral("1000"));
        QCOMPARE(d.sgFields->rowCount(), 1001);
        QCOMPARE(GridRows(d.sgFields).at(999), QStringLiteral("Field1000|String|32"));
        QCOMPARE(d.Rows().size(), std::size_t{1000});
        // The count cannot be typed.
        QVERIFY(d.leFieldCount->isReadOnly());
    }

    // The lists over the type and size cells, and what picking writes back; the same in both dialogs with the
    // columns shifted by one.
    void listsOverCells_data() {
        QTest::addColumn<bool>("editor");
        QTest::newRow("new-table dialog") << false;
        QTest::newRow("structure editor") << true;
    }
    void listsOverCells() {
        QFETCH(bool, editor);
        TfmNewTable newTable;
        TfmEditTable editTable;
        FieldGridDialog& d = editor ? static_cast<FieldGridDialog&>(editTable) : newTable;
        if (editor)
            editTable.Fill({{"A", "A", "String", "40"}, {"B", "B", "Integer", "-----"}});
        else
            newTable.udFieldCount->SetPosition(2);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QTableWidget* g = d.sgFields;
        const int name = d.NameColumn(), type = d.TypeColumn(), size = d.SizeColumn();

        g->setCurrentCell(1, type);
        QVERIFY(d.cbTypes->isVisible());
        QVERIFY(d.CellEditing());
        // The list covers the cell.
        const QRect cell = g->visualRect(g->model()->index(1, type));
        QCOMPARE(d.cbTypes->mapToGlobal(QPoint(0, 0)), g->viewport()->mapToGlobal(cell.topLeft()));
        QCOMPARE(d.cbTypes->width(), cell.width());
        Pick(d.cbTypes, "Number");
        QCOMPARE(GridCell(g, type, 1), QStringLiteral("Number"));
        QCOMPARE(GridCell(g, size, 1), QStringLiteral("-----"));
        // The size cell of a row that is no String: dashes, no list, no typing.
        g->setCurrentCell(1, size);
        QVERIFY(!d.cbSize->isVisible());
        QVERIFY(!d.CellEditing());
        g->setCurrentCell(1, type);
        Pick(d.cbTypes, "String");
        QCOMPARE(GridCell(g, size, 1), QStringLiteral("32"));
        // A typed size the list lacks: no item selected, the text kept; a picked one is written.
        SetGridCell(g, size, 1, "37");
        g->setCurrentCell(1, size);
        QVERIFY(d.cbSize->isVisible());
        QVERIFY(d.CellEditing());
        QCOMPARE(d.cbSize->currentIndex(), -1);
        QCOMPARE(GridCell(g, size, 1), QStringLiteral("37"));
        Pick(d.cbSize, "4096");
        QCOMPARE(GridCell(g, size, 1), QStringLiteral("4096"));
        QVERIFY(!d.cbTypes->isVisible());
        // Dashes in a String row's size cell become "32" when it is selected.
        SetGridCell(g, size, 1, "-----");
        g->setCurrentCell(1, name);
        QVERIFY(!d.cbTypes->isVisible() && !d.cbSize->isVisible());
        g->setCurrentCell(1, size);
        QCOMPARE(GridCell(g, size, 1), QStringLiteral("32"));
        QCOMPARE(d.cbSize->currentText(), QStringLiteral("32"));
        // A type the list lacks ("Integer" from the table, or typed) shows "String" selected; the cell keeps
        // it.
        SetGridCell(g, type, 2, "Integer");
        g->setCurrentCell(2, type);
        QCOMPARE(d.cbTypes->currentIndex(), 0);
        QCOMPARE(GridCell(g, type, 2), QStringLiteral("Integer"));
        // Typing into a type cell is allowed; what is typed stays.
        TypeIntoCell(g, "Date");
        QCOMPARE(GridCell(g, type, 2), QStringLiteral("Date"));
        // Picking a size for a row that is no String writes dashes.
        g->setCurrentCell(2, size);
        SetGridCell(g, type, 2, "Boolean");
        Pick(d.cbSize, "8");
        QCOMPARE(GridCell(g, size, 2), QStringLiteral("-----"));
    }

    void structureEditorRows() {
        TfmEditTable d;
        d.Fill({{"A", "A", "String", "40"}, {"B", "B", "Number", "-----"}, {"C", "C", "Boolean", "-----"}});
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QTableWidget* g = d.sgFields;
        QCOMPARE(g->currentColumn(), 1);  // showing moves the selection to the new name
        QCOMPARE(g->currentRow(), 1);
        QCOMPARE(GridRows(g), (QStringList{"A|A|String|40", "B|B|Number|-----", "C|C|Boolean|-----"}));
        // The old name is fixed: never current, never edited.
        QCOMPARE(g->item(1, 0)->flags(), Qt::NoItemFlags);

        d.sbRowUp->click();  // row 1: nothing
        g->setCurrentCell(3, 1);
        d.sbRowDown->click();  // last row: nothing
        QCOMPARE(GridRows(g), (QStringList{"A|A|String|40", "B|B|Number|-----", "C|C|Boolean|-----"}));
        d.sbRowUp->click();  // moves the old name with the row
        QCOMPARE(g->currentRow(), 2);
        QCOMPARE(GridRows(g), (QStringList{"A|A|String|40", "C|C|Boolean|-----", "B|B|Number|-----"}));
        d.sbRowDown->click();
        QCOMPARE(g->currentRow(), 3);

        // Inserts number the new rows by the row count at the time.
        g->setCurrentCell(2, 1);
        d.sbRowInsert->click();
        d.sbRowInsert->click();
        QCOMPARE(g->currentRow(), 2);
        QCOMPARE(GridRows(g), (QStringList{"A|A|String|40", "|Feld5|String|32", "|Feld4|String|32",
                                           "B|B|Number|-----", "C|C|Boolean|-----"}));
        QCOMPARE(g->item(5, 0)->flags(),
                 Qt::NoItemFlags);  // the grid's new last row is fixed in column 0 too

        // Delete stops at one row.
        for (int i = 0; i < 6; ++i) d.sbRowDelete->click();
        QCOMPARE(g->rowCount(), 2);
        QCOMPARE(d.Rows().size(), std::size_t{1});
        d.reject();
    }

    void newCommand() {
        Session s;
        TfmNewTable& d = s.editor.fmNewTable;
        // Cancel: nothing happens (no table shown, so no save-first question).
        s.Run(s.form.actNew, [&] { d.bbCancel->click(); });
        QVERIFY(!s.form.TableShown());

        s.Run(s.form.actNew, [&] {
            d.udFieldCount->SetPosition(3);
            SetGridCell(d.sgFields, 0, 1, "Name");
            SetGridCell(d.sgFields, 2, 1, "37");
            SetGridCell(d.sgFields, 1, 2, "Integer");
            SetGridCell(d.sgFields, 1, 3, "Number");
            d.BitBtn1->click();
        });
        QCOMPARE(s.prompts.Problems(), QStringList());
        QVERIFY(s.form.TableShown());
        QCOMPARE(s.form.CurrentTable, &s.editor.dm1.cdsZDS1);
        QCOMPARE(s.Names(), (QStringList{"Name", "Field2", "Field3"}));
        QCOMPARE(s.Table().Fields(0).Size(), 37);
        QCOMPARE(s.Table().Fields(1).DataType(), zds::ftInteger);
        QCOMPARE(s.Table().Fields(2).DataType(), zds::ftFloat);
        QCOMPARE(s.Table().RecordCount(), 0);
        QCOMPARE(s.form.windowTitle(), QStringLiteral("ZDS Editor 1.5"));
        QVERIFY(!s.form.actSave->isEnabled());
        QVERIFY(s.form.actChangeTableStructure->isEnabled());
        QCOMPARE(s.form.cbSort->count(), 4);

        // The dialog keeps its rows for the next New.
        s.prompts.ExpectQuestion(false);  // save first? No
        s.Run(s.form.actNew, [&] {
            QCOMPARE(GridRows(d.sgFields).at(0), QStringLiteral("Name|String|37"));
            d.reject();
        });
        QCOMPARE(s.prompts.Problems(), QStringList());
    }

    // A refused New keeps the document: file name, caption, binding, records, sort and current record.
    void newRefusedKeepsDocument_data() {
        QTest::addColumn<QString>("name2");
        QTest::addColumn<QString>("size1");
        QTest::addColumn<QString>("message");
        QTest::newRow("repeated name") << "FIELD1"
                                       << "32"
                                       << "Doppelter Name 'FIELD1' in TFieldDefs.";
        QTest::newRow("empty name") << ""
                                    << "32"
                                    << "cdsZDS1: Feld 2 hat keinen Namen.";
        QTest::newRow("size of letters") << "B"
                                         << "abc"
                                         << "'abc' ist kein gültiger Integerwert.";
        QTest::newRow("negative size") << "B"
                                       << "-1"
                                       << "cdsZDS1: Ungültige Größe -1 für das Feld 'Field1'";
        QTest::newRow("size beyond 32 bits") << "B"
                                             << "99999999999"
                                             << "'99999999999' ist kein gültiger Integerwert.";
    }
    void newRefusedKeepsDocument() {
        QFETCH(QString, name2);
        QFETCH(QString, size1);
        QFETCH(QString, message);
        Session s;
        const QString path = dir_->Copy("people.zds");
        s.Open(path);
        s.form.cbSort->setCurrentIndex(1);  // sorted by Name
        s.Table().MoveTo(2);
        const QString title = s.form.windowTitle();
        TfmNewTable& d = s.editor.fmNewTable;
        s.prompts.ExpectQuestion(false);  // save first? No
        s.prompts.ExpectMessage();
        s.Run(s.form.actNew, [&] {
            d.udFieldCount->SetPosition(2);
            SetGridCell(d.sgFields, 0, 1, "Field1");
            SetGridCell(d.sgFields, 2, 1, size1);
            SetGridCell(d.sgFields, 0, 2, name2);
            d.accept();
        });
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.prompts.LastCall().text, message);
        QCOMPARE(s.form.CurrentFileName, path);
        QCOMPARE(s.form.windowTitle(), title);
        QVERIFY(s.form.TableShown());
        QVERIFY(s.form.dbgZDS->isVisible());
        QCOMPARE(s.Names(), (QStringList{"Name", "Price", "Paid"}));
        QCOMPARE(s.Table().IndexName(), std::string("NameIndex"));
        QCOMPARE(s.Table().RecNo(), 2);
        QVERIFY(s.form.actSave->isEnabled());
    }

    void structureChangeCommand() {
        Session s;
        s.Open(dir_->Copy("people.zds"));
        // Sorted by Price, descending: Cläre 1500, Ann 2.5, Bob null.
        s.form.cbSort->setCurrentIndex(2);
        s.form.sbDirDesc->click();
        TfmEditTable& d = s.editor.fmEditTable;

        // Cancel changes nothing.
        s.Run(s.form.actChangeTableStructure, [&] {
            QCOMPARE(GridRows(d.sgFields), (QStringList{"Name|Name|String|21", "Price|Price|Number|-----",
                                                        "Paid|Paid|Boolean|-----"}));
            d.reject();
        });
        QCOMPARE(s.form.CurrentTable, &s.editor.dm1.cdsZDS1);

        // Name cut to 3 characters, Price to Integer and renamed, Paid dropped, a field inserted. The loss is
        // asked about: No shows the editor again with the rows as left, Yes changes the structure.
        const QStringList edited{"Name|Name|String|3", "Price|Cost|Integer|-----", "|Feld3|String|32"};
        s.prompts.ExpectQuestion(false);
        s.prompts.ExpectQuestion(true);
        s.Run(s.form.actChangeTableStructure, [&] {
            SetGridCell(d.sgFields, 3, 1, "3");
            SetGridCell(d.sgFields, 1, 2, "Cost");
            SetGridCell(d.sgFields, 2, 2, "Integer");
            d.sgFields->setCurrentCell(3, 1);
            d.sbRowDelete->click();  // the last row: the selection moves up to the new last row
            d.sbRowInsert->click();
            d.sbRowDown->click();
            QCOMPARE(GridRows(d.sgFields), edited);
            d.accept();
            QTimer::singleShot(0, &d, [&] {
                QCOMPARE(GridRows(d.sgFields), edited);
                d.accept();
            });
        });
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.prompts.Calls().size(), 3);  // open, the question twice
        const QString question = s.prompts.LastCall().text;
        QVERIFY2(question.contains("Name: 1 text is cut to 3 characters, e.g. 'Cläre'"),
                 qPrintable(question));
        QVERIFY2(question.contains("Cost: 1 number is rounded to a whole number, e.g. 2.5"),
                 qPrintable(question));
        QVERIFY2(question.contains("Paid: 2 values are dropped with the field, e.g. true, false"),
                 qPrintable(question));

        // The other table object is current now; the sorted order became the natural order.
        QCOMPARE(s.form.CurrentTable, &s.editor.dm1.cdsZDS2);
        QVERIFY(!s.editor.dm1.cdsZDS1.Active());
        QCOMPARE(s.Names(), (QStringList{"Name", "Cost", "Feld3"}));
        QCOMPARE(s.Column(0), (QStringList{"Clä", "Ann", "Bob"}));
        QCOMPARE(s.Column(1), (QStringList{"1500", "3", "<null>"}));
        QCOMPARE(s.Column(2), (QStringList{"<null>", "<null>", "<null>"}));
        QVERIFY(s.Table().IndexName().empty());
        QCOMPARE(s.form.cbSort->currentText(), QStringLiteral("[None]"));
        QCOMPARE(s.form.cbSort->count(), 4);
        QCOMPARE(s.Table().RecNo(), 2);
        QVERIFY(s.form.TableShown());

        // The next change goes back into cdsZDS1.
        s.Run(s.form.actChangeTableStructure, [&] { d.accept(); });
        QCOMPARE(s.form.CurrentTable, &s.editor.dm1.cdsZDS1);
        QCOMPARE(s.Column(1), (QStringList{"1500", "3", "<null>"}));
        QCOMPARE(s.prompts.Problems(), QStringList());
    }

    // A refused structure change keeps the shown table current, bound and sorted, on its current record.
    void structureChangeRefusedKeepsDocument_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty name") << 1 << 2 << ""
                                    << "cdsZDS2: Feld 2 hat keinen Namen.";
        QTest::newRow("name repeated in other letter case") << 1 << 2 << "NAME"
                                                            << "Doppelter Name 'NAME' in TFieldDefs.";
        QTest::newRow("size of letters") << 3 << 1 << "abc"
                                         << "'abc' ist kein gültiger Integerwert.";
        QTest::newRow("dashes on a String row") << 3 << 1 << "-----"
                                                << "'-----' ist kein gültiger Integerwert.";
        QTest::newRow("negative size") << 3 << 1 << "-1"
                                       << "cdsZDS2: Ungültige Größe -1 für das Feld 'Name'";
    }
    void structureChangeRefusedKeepsDocument() {
        QFETCH(int, column);
        QFETCH(int, row);
        QFETCH(QString, text);
        QFETCH(QString, message);
        Session s;
        const QString path = s.OpenSorted(dir_->Copy("people.zds"));
        TfmEditTable& d = s.editor.fmEditTable;
        s.prompts.ExpectMessage();
        s.Run(s.form.actChangeTableStructure, [&] {
            SetGridCell(d.sgFields, column, row, text);
            d.accept();
        });
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.prompts.LastCall().text, message);
        s.CheckSortedKept(path);
    }

    // Cancel while the values are checked or carried leaves the shown table current, bound, sorted and on its
    // record, with no message; the same change then goes through.
    void cancelledChangeKeepsDocument_data() {
        QTest::addColumn<QString>("step");
        QTest::newRow("check") << "Checking the values";
        QTest::newRow("carry") << "Changing the structure";
    }
    void cancelledChangeKeepsDocument() {
        QFETCH(QString, step);
        Session s;
        const QString path = s.OpenSorted(dir_->Copy("people.zds"));
        s.prompts.ClearCalls();
        s.form.ProgressDelayMs = 0;
        // Cancel is pressed on the named step only; an earlier step goes through.
        QStringList seen;
        QTimer watch;
        watch.setInterval(0);
        connect(&watch, &QTimer::timeout, &s.form, [&] {
            auto* label = s.form.findChild<QLabel*>(QStringLiteral("lProgress"));
            auto* cancel = s.form.findChild<QPushButton*>(QStringLiteral("btProgressCancel"));
            if (!label || !cancel || (!seen.isEmpty() && seen.last() == label->text())) return;
            seen << label->text();
            if (label->text() == step) QTest::mouseClick(cancel, Qt::LeftButton);
        });
        watch.start();
        TfmEditTable& d = s.editor.fmEditTable;
        s.Run(s.form.actChangeTableStructure, [&] {
            SetGridCell(d.sgFields, 1, 2, "Feld");
            d.accept();
        });
        watch.stop();
        QVERIFY2(seen.contains(step), qPrintable(seen.join(',')));
        QCOMPARE(s.prompts.Calls().size(), 0);
        s.CheckSortedKept(path);
        if (QTest::currentTestFailed()) return;
        QVERIFY(!s.editor.dm1.cdsZDS2.Active());
        QVERIFY(!s.form.findChild<QPushButton*>(QStringLiteral("btProgressCancel")));

        s.Run(s.form.actChangeTableStructure, [&] {
            SetGridCell(d.sgFields, 1, 2, "Feld");
            d.accept();
        });
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.form.CurrentTable, &s.editor.dm1.cdsZDS2);
        QCOMPARE(s.Names(), (QStringList{"Name", "Feld", "Paid"}));
    }

    // Cancel after a pending cell edit: the edit is posted, nothing else changes.
    void cancelPostsPendingEdit() {
        Session s;
        s.Open(dir_->Copy("people.zds"));
        s.Table().MoveTo(0);
        s.Table().Edit();
        s.Table().Fields(0).SetAsString("Anna");
        s.Run(s.form.actChangeTableStructure, [&] { s.editor.fmEditTable.reject(); });
        QCOMPARE(s.Table().State(), zds::dsBrowse);
        QCOMPARE(s.Column(0).at(0), QStringLiteral("Anna"));
        QCOMPARE(s.form.CurrentTable, &s.editor.dm1.cdsZDS1);
    }
};

QTEST_MAIN(TestStructure)
#include "test_structure.moc"
