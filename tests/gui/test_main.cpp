// The editor as the user meets it: start-up texts, the document commands through scripted prompts, cell texts
// typed into the grid, the text dialog, sorting, the CSV export, the close query and the column fitting.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <functional>
#include <memory>

#include "../file_limit.h"
#include "app/editor.h"
#include "csv/csv_import.h"
#include "table/table_budget.h"
#include "widgets/data_grid.h"
#include "widgets/data_source.h"
#include "widgets/db_navigator.h"
#include "widgets/prompts.h"
#include "window_fixture.h"

namespace {

const QString kConfirm = QStringLiteral("Bestätigen");

// Once the progress of the work named `work` ("Opening") shows, runs `meanwhile` and clicks Cancel. Only
// that work's progress: a save asked for first, or a sort, has its own. Keep the result while the command
// runs.
[[nodiscard]] std::unique_ptr<QTimer> CancelWhenShown(QWidget* window, const QString& work,
                                                      std::function<void()> meanwhile = {}) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(0);
    QTimer* watch = timer.get();
    QObject::connect(watch, &QTimer::timeout, watch, [watch, window, work, meanwhile = std::move(meanwhile)] {
        auto* label = window->findChild<QLabel*>(QStringLiteral("lProgress"));
        if (!label || label->text() != work) return;
        watch->stop();
        if (meanwhile) meanwhile();
        // Through the window system, as a user's click comes.
        if (auto* cancel = window->findChild<QPushButton*>(QStringLiteral("btProgressCancel"))) {
            QWidget* top = cancel->window();
            QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {},
                              cancel->mapTo(top, cancel->rect().center()));
        }
    });
    timer->start();
    return timer;
}

// The shared session, brought to the front: the grid's keys need the active window.
struct Session : WindowSession {
    Session() {
        form.activateWindow();
        if (!QTest::qWaitForWindowActive(&form)) qWarning("main window not active");
    }

    QStringList Column(int column) const {
        QStringList texts;
        for (int row = 0; row < Model()->rowCount(); ++row) texts << Cell(row, column);
        return texts;
    }

    // Puts the grid's current cell on (row, column) and gives the grid the focus.
    void Select(int row, int column) {
        form.dbgZDS->setFocus();
        form.dbgZDS->setCurrentIndex(Model()->index(row, column));
    }
    // Opens the current cell's editor (F2) and types a text over its content, not confirmed. Returns the
    // editor, or null when no line editor opened.
    QLineEdit* TypePending(const QString& text) {
        QTest::keyClick(form.dbgZDS, Qt::Key_F2);
        auto* line = qobject_cast<QLineEdit*>(form.dbgZDS->CellEditor());
        if (!line) return nullptr;
        line->selectAll();
        if (text.isEmpty())
            QTest::keyClick(line, Qt::Key_Delete);
        else
            QTest::keyClicks(line, text);
        return line;
    }
    // Types a text into the current cell and confirms it with Enter.
    void Type(const QString& text) {
        QLineEdit* line = TypePending(text);
        QVERIFY(line);
        QTest::keyClick(line, Qt::Key_Return);
    }
};

}  // namespace

class TestMain : public WindowTest {
    Q_OBJECT

  private:
    // A copy of the sample opened, with "Anna" typed over its first name and not saved yet. Returns its path.
    QString OpenAndTypeAnna(Session& s) {
        const QString path = dir_->Copy(QStringLiteral("people.zds"));
        s.Open(path);
        s.Select(0, 0);
        s.Type(QStringLiteral("Anna"));
        return path;
    }
    // After a save that failed or was cancelled: the file has its old bytes, no temporary file is left, the
    // table stays shown with the typed text, and the next save goes through.
    void CheckFileKeptThenSaved(Session& s, const QString& path, const QByteArray& before) {
        QCOMPARE(ReadAll(path), before);
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{QStringLiteral("people.zds")});
        QVERIFY(s.form.dbgZDS->isVisible());
        QCOMPARE(s.Cell(0, 0), QStringLiteral("Anna"));
        s.form.actSave->trigger();
        QCOMPARE(s.prompts.Problems(), QStringList());
        QVERIFY(ReadAll(path).contains("\"Anna\""));
    }

  private slots:
    void startUpShowsEnglishTextsAndNoTable() {
        Session s;
        QCOMPARE(s.editor.UnplacedTexts, QStringList());
        TMainForm& f = s.form;
        QCOMPARE(f.windowTitle(), QStringLiteral("ZDS Editor 1.5"));
        QCOMPARE(f.FileMenu->title(), QStringLiteral("File"));
        QCOMPARE(f.EditMenu->title(), QStringLiteral("Edit"));
        QCOMPARE(f.HelpMenu->title(), QStringLiteral("Help"));
        QCOMPARE(f.FileNewItem->text(), QStringLiteral("&New"));
        QCOMPARE(f.FileOpenItem->text(), QStringLiteral("Open"));
        QCOMPARE(f.FileCSVExportItem->text(), QStringLiteral("Export CSV"));
        QCOMPARE(f.TabStructureItem->text(), QStringLiteral("&Table Configuration..."));
        QCOMPARE(f.HelpAboutItem->text(), QStringLiteral("I&nfo..."));
        QVERIFY(!f.HandbookItem->isVisible());
        QCOMPARE(f.sbNew->toolTip(), QStringLiteral("New"));  // the part before "|"
        QCOMPARE(f.sbSaveAs->toolTip(), QStringLiteral("Save As..."));
        QCOMPARE(f.sbEditTable->toolTip(), QStringLiteral("Table Configuration..."));
        QCOMPARE(f.sbDirDesc->toolTip(), QStringLiteral("Descending"));
        QCOMPARE(f.lSort->text(), QStringLiteral("         Sort:"));
        QCOMPARE(f.Label1->text(), QStringLiteral("Codierung: "));
        QCOMPARE(f.NoSortText, QStringLiteral("[None]"));
        QCOMPARE(f.DBNTable->Button(DBNavigator::nbLast)->toolTip(), QStringLiteral("Last Record"));
        QCOMPARE(f.DBNTable->Button(DBNavigator::nbPost)->toolTip(), QStringLiteral("Transfer"));
        QCOMPARE(f.DBNTable->Button(DBNavigator::nbCancel)->toolTip(), QStringLiteral("Edit Cancel"));
        QCOMPARE(s.editor.fmCSVExport.windowTitle(), QStringLiteral("Export settings"));
        QCOMPARE(s.editor.fmCSVExport.lSeperator->text(), QStringLiteral("   Seperator:"));
        QCOMPARE(s.editor.fmCSVExport.bbCancel->text(), QStringLiteral("Cancel"));
        QCOMPARE(s.editor.fmCSVExport.rbAnsi->text(), QStringLiteral("ANSI"));
        QCOMPARE(s.editor.fmTextInput.chkbWordWrap->text(), QStringLiteral("Virtual line break"));
        QCOMPARE(s.editor.fmTextInput.btCancel->text(), QStringLiteral("Cancel"));

        // Client area below the menu bar.
        QCOMPARE(f.centralWidget()->width(), 764);
        QCOMPARE(f.centralWidget()->height() + f.statusBar()->height(), 541);

        // Before any table: only New, Open, Import CSV, Exit and Info; navigator and sort controls disabled.
        for (QAction* a : {f.actNew, f.actOpen, f.actCSVImport, f.actExit, f.actHelp})
            QVERIFY(a->isEnabled());
        for (QAction* a : {f.actSave, f.actSaveAs, f.actCSVExport, f.actChangeTableStructure})
            QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
        QVERIFY(!f.FileSaveItem->isEnabled() && !f.TabStructureItem->isEnabled());
        QVERIFY(!f.sbSave->isEnabled() && !f.sbSaveAs->isEnabled() && !f.sbEditTable->isEnabled());
        QVERIFY(!f.cbSort->isEnabled() && !f.sbDirAsc->isEnabled() && !f.sbDirDesc->isEnabled());
        QVERIFY(f.sbDirAsc->isChecked());
        for (DBNavigator::NavigateBtn kind :
             {DBNavigator::nbFirst, DBNavigator::nbPrior, DBNavigator::nbNext, DBNavigator::nbLast,
              DBNavigator::nbInsert, DBNavigator::nbDelete, DBNavigator::nbPost, DBNavigator::nbCancel}) {
            QAbstractButton* button = f.DBNTable->Button(kind);
            QVERIFY2(button, qPrintable(QStringLiteral("navigator button %1 missing").arg(int(kind))));
            QVERIFY2(!button->isEnabled(), qPrintable(QStringLiteral("navigator button %1").arg(int(kind))));
        }
        QCOMPARE(f.dbgZDS->FieldCount(), 0);
        QCOMPARE(f.cbCoding->currentText(), QStringLiteral("UTF8"));

        // Hovering a menu item puts no hint on the status line.
        QStatusTipEvent tip(QStringLiteral("Create New File"));
        QApplication::sendEvent(&f, &tip);
        QCOMPARE(f.statusBar()->currentMessage(), QString());
    }

    void openShowsTheTable() {
        Session s;
        const QString path = dir_->Copy(QStringLiteral("people.zds"));
        s.form.cbCoding->setFocus();
        s.Open(path);
        // The grid takes the keyboard focus from the control that had it.
        QCOMPARE(QApplication::focusWidget(), s.form.dbgZDS);
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.prompts.Calls().size(), 1);
        QCOMPARE(s.prompts.LastCall().filter, QStringLiteral("Zorvan Data Sheet (*.zds);;Alle Dateien (*)"));
        TMainForm& f = s.form;
        QCOMPARE(f.CurrentTable, &s.editor.dm1.cdsZDS1);
        QCOMPARE(f.CurrentFileName, path);
        QCOMPARE(f.windowTitle(), path + QStringLiteral(" - ZDS Editor 1.5"));
        QCOMPARE(s.Column(0), (QStringList{"Ann", "Bob", "Cläre"}));
        QCOMPARE(s.Column(1), (QStringList{"2.5", "", "1500"}));
        QCOMPARE(s.Column(2), (QStringList{"true", "false", ""}));
        for (QAction* a : {f.actSave, f.actSaveAs, f.actCSVExport, f.actChangeTableStructure})
            QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
        QVERIFY(f.cbSort->isEnabled() && f.sbDirAsc->isEnabled() && f.sbDirDesc->isEnabled());
        QStringList entries;
        for (int i = 0; i < f.cbSort->count(); ++i) entries << f.cbSort->itemText(i);
        QCOMPARE(entries, (QStringList{"[None]", "Name", "Price", "Paid"}));
        QCOMPARE(f.cbSort->currentIndex(), 0);
        QVERIFY(f.dbgZDS->HasEllipsisButton(0));
        QVERIFY(!f.dbgZDS->HasEllipsisButton(1));
        QVERIFY(!f.dbgZDS->HasEllipsisButton(2));
        QVERIFY(f.dbgZDS->isVisible());

        // Navigator on the first record.
        auto enabled = [&](DBNavigator::NavigateBtn kind) { return f.DBNTable->Button(kind)->isEnabled(); };
        QVERIFY(!enabled(DBNavigator::nbFirst) && !enabled(DBNavigator::nbPrior));
        QVERIFY(enabled(DBNavigator::nbNext) && enabled(DBNavigator::nbLast));
        QVERIFY(enabled(DBNavigator::nbInsert) && enabled(DBNavigator::nbDelete));
        QVERIFY(!enabled(DBNavigator::nbPost) && !enabled(DBNavigator::nbCancel));
        f.DBNTable->BtnClick(DBNavigator::nbLast);
        QCOMPARE(s.Table().RecNo(), 2);
        QVERIFY(enabled(DBNavigator::nbFirst) && !enabled(DBNavigator::nbNext));
    }

    // A failed Open leaves the document as it was: the table shown and current, its file name, title and
    // commands; saving afterwards writes that table, not a partly built one.
    void failedOpenKeepsTheDocument_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("reason");  // the second line's start; %1: the path
        QTest::newRow("refused by the reader") << "refused.zds" << int(Prompts::Icon::None)
                                               << QStringLiteral("The text has no \"Array(\" header");
        QTest::newRow("building fails (duplicate names)")
            << "duplicate_names.zds" << int(Prompts::Icon::None)
            << QStringLiteral("Two fields have the name \"price\" (letter case aside).");
        QTest::newRow("not UTF-8") << "ansi.zds" << int(Prompts::Icon::Error)
                                   << QStringLiteral(
                                          "The file is not UTF-8 text: it may be an ANSI file. Choose ANSI "
                                          "in the \"Codierung\" box and open it again.");
        QTest::newRow("missing file") << "" << int(Prompts::Icon::Error) << QStringLiteral("Datei %1");
    }
    void failedOpenKeepsTheDocument() {
        QFETCH(QString, fixture);
        QFETCH(int, icon);
        QFETCH(QString, reason);
        Session s;
        const QString path = dir_->Copy(QStringLiteral("people.zds"));
        s.Open(path);
        // Other bytes in the file from here on: only a save of the table shown brings the sample's back.
        {
            QFile stale(path);
            QVERIFY(stale.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(stale.write("stale") == 5);
        }
        const QString bad =
            fixture.isEmpty() ? dir_->filePath(QStringLiteral("missing.zds")) : dir_->Copy(fixture);

        s.prompts.ExpectQuestion(false);
        s.prompts.ExpectOpen(bad);
        s.prompts.ExpectMessage();
        s.form.actOpen->trigger();
        QCOMPARE(s.prompts.Problems(), QStringList());
        const ScriptedPrompts::Call& box = s.prompts.LastCall();
        QCOMPARE(box.caption, QStringLiteral("ZDS Editor"));
        QCOMPARE(int(box.icon), icon);
        const QStringList lines = box.text.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("Error opening the file: ") + bad);
        const QString expected = reason.contains(QLatin1String("%1")) ? reason.arg(bad) : reason;
        QVERIFY2(lines[1].startsWith(expected), qPrintable(box.text));

        QCOMPARE(s.form.CurrentFileName, path);
        QCOMPARE(s.form.windowTitle(), path + QStringLiteral(" - ZDS Editor 1.5"));
        QVERIFY(s.form.TableShown());
        QVERIFY(s.form.dbgZDS->isVisible());
        QCOMPARE(s.Column(0), (QStringList{"Ann", "Bob", "Cläre"}));
        QVERIFY(s.form.actSave->isEnabled());
        s.form.actSave->trigger();
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(ReadAll(path), ReadAll(Fixture(QStringLiteral("people.zds"))));
    }

    // A file whose table the machine cannot hold is refused with its records, fields and estimate; the
    // table shown stays current and shown. It is changed, so that it stays in memory: a table its file
    // holds would be read again under the same small budget.
    void openBeyondTheMemoryKeepsTheDocument() {
        Session s;
        const QString path = dir_->Copy(QStringLiteral("people.zds"));
        s.Open(path);
        s.Select(0, 0);
        s.Type(QStringLiteral("Ann"));
        const int records = s.Table().RecordCount();
        const zds::ScopedTableBudget budget(100);
        s.prompts.ExpectQuestion(false);
        const QString again = dir_->Copy(QStringLiteral("people.zds"), QStringLiteral("again.zds"));
        s.prompts.ExpectOpen(again);
        s.prompts.ExpectMessage();
        s.form.actOpen->trigger();
        QCOMPARE(s.prompts.Problems(), QStringList());
        const ScriptedPrompts::Call& box = s.prompts.LastCall();
        QCOMPARE(int(box.icon), int(Prompts::Icon::Error));
        const QStringList texts = box.text.split(QLatin1Char('\n'));
        QCOMPARE(texts.size(), 2);
        QCOMPARE(texts[0], QStringLiteral("Error opening the file: ") + again);
        QVERIFY2(texts[1].startsWith(
                     QStringLiteral("Not enough memory for a table of %1 records and ").arg(records)),
                 qPrintable(box.text));
        QVERIFY2(texts[1].endsWith(QStringLiteral("but only 100 bytes can be used.")), qPrintable(box.text));
        QCOMPARE(s.form.CurrentFileName, path);
        QVERIFY(s.form.dbgZDS->isVisible());
        QCOMPARE(s.Column(0), (QStringList{"Ann", "Bob", "Cläre"}));
    }

    void openAsksToSaveFirst() {
        Session s;
        const QString path = dir_->Copy(QStringLiteral("people.zds"));
        s.Open(path);

        // Yes, then the open dialog cancelled: the table is saved and stays shown.
        s.Select(0, 0);
        s.Type(QStringLiteral("Anna"));
        s.prompts.ClearCalls();
        s.prompts.ExpectQuestion(true);
        s.prompts.ExpectOpen(std::nullopt);
        s.form.actOpen->trigger();
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.prompts.Calls().first().caption, kConfirm);
        QCOMPARE(s.prompts.Calls().first().text,
                 QStringLiteral("Save ZDS file first ") + path + QLatin1Char('?'));
        QVERIFY(ReadAll(path).contains("\"Anna\","));
        QCOMPARE(s.Cell(0, 0), QStringLiteral("Anna"));
        QCOMPARE(s.form.CurrentFileName, path);

        // No: the other file opens without saving.
        QCOMPARE(s.form.dbgZDS->currentIndex(),
                 s.Model()->index(2, 0));  // a save leaves the last record current
        s.Type(QStringLiteral("Zoe"));
        const QString other = dir_->Copy(QStringLiteral("people.zds"), QStringLiteral("other.zds"));
        s.prompts.ExpectQuestion(false);
        s.prompts.ExpectOpen(other);
        s.form.actOpen->trigger();
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.form.CurrentFileName, other);
        QVERIFY(!ReadAll(path).contains("Zoe"));
    }

    // A table without a file (New, CSV import): no name in the question; Yes asks Save As, and cancelling it
    // cancels the command. Save is disabled until Save As gives the table a file.
    void tableWithoutFile() {
        Session s;
        zds::Table& table = s.editor.dm1.cdsZDS1;
        zds::FieldDef& def = table.GetFieldDefs().AddFieldDef();
        def.SetName("Title");
        def.SetDataType(zds::ftString);
        table.CreateDataSet();
        table.Append();
        table.FieldByName("Title").SetAsString("Dune");
        table.Post();
        s.form.CurrentTable = &table;
        s.form.sbOpen->setFocus();
        s.form.ShowTable(TMainForm::ShowKind::New);
        QCOMPARE(QApplication::focusWidget(), s.form.dbgZDS);  // as after Open and the CSV import
        QCOMPARE(s.form.windowTitle(), QStringLiteral("ZDS Editor 1.5"));
        QVERIFY(!s.form.actSave->isEnabled());
        QVERIFY(s.form.actSaveAs->isEnabled());

        s.prompts.ExpectQuestion(true);
        s.prompts.ExpectSave(std::nullopt);
        s.form.actOpen->trigger();
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.prompts.Calls().size(), 2);  // no open dialog
        QCOMPARE(s.prompts.Calls().at(0).text, QStringLiteral("Save ZDS file first ?"));
        QCOMPARE(s.prompts.Calls().at(1).proposed, QString());
        QCOMPARE(s.prompts.Calls().at(1).defaultSuffix, QStringLiteral("zds"));

        const QString path = dir_->filePath(QStringLiteral("dune.zds"));
        s.prompts.ExpectSave(path);
        s.form.actSaveAs->trigger();
        QCOMPARE(s.prompts.Problems(), QStringList());
        QVERIFY(s.form.actSave->isEnabled());
        QCOMPARE(s.form.CurrentFileName, path);
        QCOMPARE(s.form.windowTitle(), path + QStringLiteral(" - ZDS Editor 1.5"));
        QVERIFY(ReadAll(path).contains("\"Dune\","));
    }

    // Open and save give the same bytes; ANSI drops the byte-order mark and writes Windows-1252; Save As
    // replaces an existing file without a question; after a save the last record is current.
    void saveWritesTheFile() {
        Session s;
        const QString path = dir_->Copy(QStringLiteral("people.zds"));
        s.Open(path);
        const QString copy = dir_->filePath(QStringLiteral("copy.zds"));
        QFile existing(copy);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("old content");
        existing.close();
        s.prompts.ExpectSave(copy);
        s.form.actSaveAs->trigger();
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.prompts.LastCall().proposed, path);
        QCOMPARE(ReadAll(copy), ReadAll(Fixture(QStringLiteral("people.zds"))));
        QCOMPARE(s.Table().RecNo(), 2);
        QVERIFY(s.form.dbgZDS->isVisible());

        s.form.cbCoding->setCurrentIndex(1);
        QCOMPARE(s.form.CurrentEncoding, zds::Encoding::ANSI);
        s.form.actSave->trigger();
        QCOMPARE(s.prompts.Problems(), QStringList());
        const QByteArray ansi = ReadAll(copy);
        QVERIFY(ansi.startsWith("/* Zorvan Data Sheet 1.0 */\r\n"));
        QVERIFY(ansi.contains("\"Cl\xe4re\",1500,null,\r\n"));
        QCOMPARE(s.Cell(2, 0), QStringLiteral("Cläre"));

        // The ANSI file reads back with ANSI chosen.
        s.prompts.ExpectQuestion(false);
        s.prompts.ExpectOpen(copy);
        s.form.actOpen->trigger();
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.Cell(2, 0), QStringLiteral("Cläre"));
    }

    // A disk that refuses the bytes part way: the error box names the file and the reason, the file keeps
    // its old bytes, no temporary file is left, and the table stays shown.
    void failedSaveKeepsTheFile() {
        Session s;
        const QString path = OpenAndTypeAnna(s);
        const QByteArray before = ReadAll(path);
        s.prompts.ExpectMessage();
        {
            FileSizeLimit limit(64);
            QVERIFY(limit.Ok());
            s.form.actSave->trigger();
        }
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(int(s.prompts.LastCall().icon), int(Prompts::Icon::Error));
        QCOMPARE(s.prompts.LastCall().text,
                 QStringLiteral("Datei \"") + path +
                     QStringLiteral("\" kann nicht erstellt werden. Die Datei ist zu groß."));
        CheckFileKeptThenSaved(s, path, before);
    }

    // Characters ANSI lacks: asked before anything is written. No writes nothing and changes nothing; Yes
    // writes them as "?". The CSV export asks the same.
    void ansiLossesAreAsked() {
        Session s;
        const QString path = dir_->Copy(QStringLiteral("people.zds"));
        s.Open(path);
        // The test's keyboard types Latin-1 only: the text goes in as the text dialog would put it.
        zds::Table& t = s.Table();
        t.MoveTo(1);
        t.Edit();
        t.Fields(0).SetAsString("\xe4\xb8\xad\xe6\x96\x87");
        t.Post();
        s.form.cbCoding->setCurrentIndex(1);
        const QByteArray before = ReadAll(path);
        s.prompts.ExpectQuestion(false);
        s.form.actSave->trigger();
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.prompts.LastCall().caption, QStringLiteral("ZDS Editor"));
        QCOMPARE(
            s.prompts.LastCall().text,
            QStringLiteral("2 characters cannot be written in ANSI and become \"?\": \"\u4e2d\" \"\u6587\"."
                           "\n\nSave anyway?"));
        QCOMPARE(ReadAll(path), before);
        QCOMPARE(s.Cell(1, 0), QStringLiteral("\u4e2d\u6587"));
        QCOMPARE(s.form.CurrentFileName, path);

        s.prompts.ExpectQuestion(true);
        s.form.actSave->trigger();
        QCOMPARE(s.prompts.Problems(), QStringList());
        QVERIFY(ReadAll(path).contains("\"??\",null,false,"));

        // Save As declined: no file, and the document keeps its name.
        const QString other = dir_->filePath(QStringLiteral("other.zds"));
        s.prompts.ExpectSave(other);
        s.prompts.ExpectQuestion(false);
        s.form.actSaveAs->trigger();
        QCOMPARE(s.prompts.Problems(), QStringList());
        QVERIFY(!QFile::exists(other));
        QCOMPARE(s.form.CurrentFileName, path);

        TfmCSVExport& dialog = s.editor.fmCSVExport;
        const QString csv = dir_->filePath(QStringLiteral("people.csv"));
        QTimer::singleShot(0, &dialog, [&] {
            dialog.rbAnsi->click();
            dialog.accept();
        });
        s.prompts.ExpectSave(csv);
        s.prompts.ExpectQuestion(false);
        s.form.actCSVExport->trigger();
        QCOMPARE(s.prompts.Problems(), QStringList());
        QVERIFY(s.prompts.LastCall().text.endsWith(QStringLiteral("Export anyway?")));
        QVERIFY(!QFile::exists(csv));
    }

    // A long save shows the progress bar with Cancel; while it shows, the window takes no other input, and
    // Cancel stops the save with the file as it was, no message and no temporary file.
    void cancelledSaveKeepsTheFile() {
        Session s;
        const QString path = OpenAndTypeAnna(s);
        const QByteArray before = ReadAll(path);
        s.prompts.ClearCalls();
        s.form.ProgressDelayMs = 0;
        bool shown = false;
        bool greyed = false;
        QWidget* focused = QApplication::focusWidget();
        QTimer::singleShot(0, &s.form, [&] {
            auto* cancel = s.form.findChild<QPushButton*>(QStringLiteral("btProgressCancel"));
            auto* bar = s.form.findChild<QProgressBar*>(QStringLiteral("pbProgress"));
            shown = cancel && bar && cancel->isVisible();
            if (!cancel) return;
            // The menu and the tool bar look out of use meanwhile.
            greyed = !s.form.SpeedBar->isEnabled() && !s.form.menuBar()->isEnabled() &&
                     s.form.actOpen->isEnabled();
            // Ignored while the save runs: it would start a second command.
            QTest::mouseClick(s.form.sbOpen, Qt::LeftButton);
            QTest::keyClick(&s.form, Qt::Key_O, Qt::ControlModifier);
            QTest::mouseClick(cancel, Qt::LeftButton);
        });
        s.form.actSave->trigger();
        QVERIFY(shown);
        QVERIFY(greyed);
        QVERIFY(s.form.SpeedBar->isEnabled());
        QVERIFY(s.form.menuBar()->isEnabled());
        QCOMPARE(QApplication::focusWidget(), focused);
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.prompts.Calls().size(), 0);
        QVERIFY(!s.form.findChild<QPushButton*>(QStringLiteral("btProgressCancel")));
        CheckFileKeptThenSaved(s, path, before);
    }

    // Cancel during an Open keeps the shown table, its file name and title, with no message.
    void cancelledOpenKeepsTheTable() {
        Session s;
        const QString path = dir_->Copy(QStringLiteral("people.zds"));
        s.Open(path);
        const QString other = dir_->Copy(QStringLiteral("people.zds"), QStringLiteral("other.zds"));
        s.prompts.ClearCalls();
        s.form.ProgressDelayMs = 0;
        bool shown = false;
        QTimer::singleShot(0, &s.form, [&] {
            auto* cancel = s.form.findChild<QPushButton*>(QStringLiteral("btProgressCancel"));
            shown = cancel && cancel->isVisible();
            if (cancel) QTest::mouseClick(cancel, Qt::LeftButton);
        });
        s.form.RunCommand([&] { s.form.OpenFile(other); });
        QVERIFY(shown);
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.prompts.Calls().size(), 0);
        QCOMPARE(s.form.CurrentFileName, path);
        QCOMPARE(s.form.windowTitle(), path + QStringLiteral(" - ZDS Editor 1.5"));
        QVERIFY(s.form.TableShown());
        QCOMPARE(s.Column(0), (QStringList{"Ann", "Bob", "Cläre"}));
        QVERIFY(!s.form.findChild<QPushButton*>(QStringLiteral("btProgressCancel")));
    }

    // A shown table that its file holds is let go while another file is read (so the two are never held
    // together) and read again when the Open is cancelled or fails: the same records in the same sort, the
    // same current record, file name, title and commands.
    void replacedTableComesBackFromItsFile_data() {
        QTest::addColumn<QString>("fixture");  // empty: the Open is cancelled
        QTest::newRow("cancelled") << QString();
        QTest::newRow("refused file") << QStringLiteral("refused.zds");
        QTest::newRow("missing file") << QStringLiteral("-");
    }
    void replacedTableComesBackFromItsFile() {
        QFETCH(QString, fixture);
        Session s;
        TMainForm& f = s.form;
        const QString path = dir_->Copy(QStringLiteral("people.zds"));
        s.Open(path);
        f.cbSort->setCurrentIndex(1);  // Name
        f.sbDirDesc->click();
        s.Select(1, 0);
        QCOMPARE(s.Column(0), (QStringList{"Cläre", "Bob", "Ann"}));
        const QString other = fixture.isEmpty()
                                  ? dir_->Copy(QStringLiteral("people.zds"), QStringLiteral("other.zds"))
                              : fixture == QLatin1String("-") ? dir_->filePath(QStringLiteral("missing.zds"))
                                                              : dir_->Copy(fixture);
        f.ProgressDelayMs = 0;
        bool released = false;
        std::unique_ptr<QTimer> cancel;
        if (fixture.isEmpty())
            cancel = CancelWhenShown(&f, QStringLiteral("Opening"), [&] {
                released = !f.TableShown() && s.editor.dm1.cdsZDS1.FieldCount() == 0 &&
                           s.editor.dm1.cdsZDS2.FieldCount() == 0;
            });
        s.prompts.ClearCalls();
        s.prompts.ExpectQuestion(false);
        s.prompts.ExpectOpen(other);
        if (!fixture.isEmpty()) s.prompts.ExpectMessage();
        f.actOpen->trigger();
        cancel.reset();
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.prompts.Pending(), 0);
        if (fixture.isEmpty()) QVERIFY(released);
        if (!fixture.isEmpty())
            QVERIFY2(s.prompts.LastCall().text.startsWith(QStringLiteral("Error opening the file: ") + other),
                     qPrintable(s.prompts.LastCall().text));

        QCOMPARE(f.CurrentFileName, path);
        QCOMPARE(f.windowTitle(), path + QStringLiteral(" - ZDS Editor 1.5"));
        QVERIFY(f.TableShown());
        QVERIFY(f.dbgZDS->isVisible());
        QVERIFY(f.actSave->isEnabled() && f.actSaveAs->isEnabled() && f.cbSort->isEnabled());
        QCOMPARE(s.Column(0), (QStringList{"Cläre", "Bob", "Ann"}));
        QCOMPARE(f.cbSort->currentText(), QStringLiteral("Name"));
        QVERIFY(f.sbDirDesc->isChecked());
        QCOMPARE(s.Table().RecNo(), 1);
        QCOMPARE(f.dbgZDS->currentIndex().row(), 1);
        // Brought back from its file, it can be let go again.
        released = false;
        cancel = CancelWhenShown(&f, QStringLiteral("Opening"), [&] { released = !f.TableShown(); });
        f.RunCommand(
            [&] { f.OpenFile(dir_->Copy(QStringLiteral("people.zds"), QStringLiteral("third.zds"))); });
        QVERIFY(released);
        QCOMPARE(s.Column(0), (QStringList{"Cläre", "Bob", "Ann"}));
        QCOMPARE(ReadAll(path), ReadAll(Fixture(QStringLiteral("people.zds"))));
    }

    // A shown table that is the only copy of the user's work stays in memory while another file is read:
    // changed and not saved (the save-first question answered No), or without a file. Once saved it is its
    // file's again and can be let go.
    void changedTableStaysWhileTheNextIsRead() {
        Session s;
        TMainForm& f = s.form;
        const QString path = dir_->Copy(QStringLiteral("people.zds"));
        s.Open(path);
        s.Select(0, 0);
        s.Type(QStringLiteral("Anna"));
        const QString other = dir_->Copy(QStringLiteral("people.zds"), QStringLiteral("other.zds"));
        f.ProgressDelayMs = 0;
        bool keptShown = false;
        const auto cancelOpen = [&](bool saveFirst) {
            keptShown = false;
            auto cancel = CancelWhenShown(&f, QStringLiteral("Opening"), [&] { keptShown = f.TableShown(); });
            s.prompts.ExpectQuestion(saveFirst);
            s.prompts.ExpectOpen(other);
            f.actOpen->trigger();
        };
        cancelOpen(false);
        QVERIFY(keptShown);
        QCOMPARE(s.Cell(0, 0), QStringLiteral("Anna"));
        QCOMPARE(f.CurrentFileName, path);

        cancelOpen(true);  // saved first: the file holds "Anna" now
        QVERIFY(!keptShown);
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.Cell(0, 0), QStringLiteral("Anna"));
        QCOMPARE(f.CurrentFileName, path);
        QVERIFY(ReadAll(path).contains("\"Anna\""));

        // A new table has no file to come back from.
        QTimer::singleShot(0, &s.editor.fmNewTable, [&] { s.editor.fmNewTable.accept(); });
        s.prompts.ExpectQuestion(false);
        f.actNew->trigger();
        const int fields = s.Table().FieldCount();
        cancelOpen(false);
        QVERIFY(keptShown);
        QCOMPARE(s.Table().FieldCount(), fields);
        QCOMPARE(f.CurrentFileName, QString());
        QCOMPARE(s.prompts.Problems(), QStringList());
    }

    // The file of a released table changed or went while another file was read: the window says so and
    // stays empty (what the file holds now is the user's to look at), and the next command asks nothing.
    void releasedTableWhoseFileChanged_data() {
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QString>("reason");
        QTest::newRow("rewritten") << false
                                   << QStringLiteral(
                                          "The file has changed since it was read. Open it again "
                                          "to see what it holds now.");
        QTest::newRow("removed") << true << QStringLiteral("The file is no longer there.");
    }
    void releasedTableWhoseFileChanged() {
        QFETCH(bool, removed);
        QFETCH(QString, reason);
        Session s;
        TMainForm& f = s.form;
        const QString path = dir_->Copy(QStringLiteral("people.zds"));
        s.Open(path);
        const QString other = dir_->Copy(QStringLiteral("people.zds"), QStringLiteral("other.zds"));
        f.ProgressDelayMs = 0;
        auto cancel = CancelWhenShown(&f, QStringLiteral("Opening"), [&] {
            if (removed) {
                QFile::remove(path);
            } else {
                QFile file(path);
                if (file.open(QIODevice::Append)) file.write("\n");
            }
        });
        s.prompts.ExpectQuestion(false);
        s.prompts.ExpectOpen(other);
        s.prompts.ExpectMessage();
        f.actOpen->trigger();
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.prompts.LastCall().text,
                 QStringLiteral("The table shown before could not be read again from its file: ") + path +
                     QLatin1Char('\n') + reason);
        QCOMPARE(int(s.prompts.LastCall().icon), int(Prompts::Icon::Error));
        QVERIFY(!f.TableShown());
        QCOMPARE(f.CurrentFileName, QString());
        QCOMPARE(f.windowTitle(), QStringLiteral("ZDS Editor 1.5"));
        for (QAction* action : {f.actSave, f.actSaveAs, f.actCSVExport, f.actChangeTableStructure})
            QVERIFY2(!action->isEnabled(), qPrintable(action->objectName()));
        QVERIFY(!f.cbSort->isEnabled());
        // Nothing is shown, so nothing is asked; the other file then opens as usual.
        s.prompts.ClearCalls();
        s.Open(other);
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.prompts.Calls().size(), 1);
        QVERIFY(f.TableShown());
        QVERIFY(f.actSave->isEnabled());
        QCOMPARE(f.CurrentFileName, other);
    }

    // A file named at start-up opens as File > Open would; a dropped table file opens after the save-first
    // question; another dropped file goes to the CSV import and leaves the table alone.
    void openByNameAndDrop() {
        Session s;
        const QString bad = dir_->Copy(QStringLiteral("refused.zds"));
        s.prompts.ExpectMessage();
        s.form.RunCommand([&] { s.form.OpenFile(bad); });
        QCOMPARE(s.prompts.Problems(), QStringList());
        QVERIFY(
            s.prompts.LastCall().text.startsWith(QStringLiteral("Error opening the file: ") + bad + '\n'));
        QVERIFY(!s.form.TableShown());
        QCOMPARE(s.form.windowTitle(), QStringLiteral("ZDS Editor 1.5"));

        const QString path = dir_->Copy(QStringLiteral("people.zds"));
        s.form.RunCommand([&] { s.form.OpenFile(path); });
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.form.CurrentFileName, path);
        QCOMPARE(s.Column(0), (QStringList{"Ann", "Bob", "Cläre"}));

        const auto drop = [&](const QList<QUrl>& urls) {
            QMimeData mime;
            mime.setUrls(urls);
            QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&s.form, &enter);
            if (!enter.isAccepted()) return false;
            QDropEvent event(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&s.form, &event);
            QCoreApplication::processEvents();
            return true;
        };
        const QString second = dir_->Copy(QStringLiteral("people.zds"), QStringLiteral("second.ZDS"));
        QVERIFY(!drop({QUrl::fromLocalFile(second), QUrl::fromLocalFile(path)}));
        s.prompts.ExpectQuestion(false);
        QVERIFY(drop({QUrl::fromLocalFile(second)}));
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.prompts.LastCall().text, QStringLiteral("Save ZDS file first ") + path + QLatin1Char('?'));
        QCOMPARE(s.form.CurrentFileName, second);
        QCOMPARE(s.form.windowTitle(), second + QStringLiteral(" - ZDS Editor 1.5"));

        s.prompts.ClearCalls();
        const QString csv = dir_->filePath(QStringLiteral("data.csv"));
        QFile file(csv);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("a;b\r\n1;2\r\n");
        file.close();
        // The import asks its save-first question and shows its window with the dropped file, without the
        // open dialog.
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(csv)});
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&s.form, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent event(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&s.form, &event);
        s.prompts.ExpectQuestion(false);
        int leftOpen = 0;
        bool importShown = false;
        const auto modal = WhenModal(leftOpen, [&](QWidget* window) {
            auto* form = qobject_cast<CsvImportForm*>(window);
            importShown = form != nullptr;
            if (form) QTest::mouseClick(form->btnOK, Qt::LeftButton);
        });
        QCoreApplication::processEvents();
        QCOMPARE(leftOpen, 0);
        QVERIFY(importShown);
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.prompts.Calls().size(), 1);
        QCOMPARE(s.Column(0), (QStringList{"1"}));
        QCOMPARE(QString::fromStdString(s.Table().Fields(1).FieldName()), QStringLiteral("b"));
        QCOMPARE(s.form.CurrentFileName, QString());
        QCOMPARE(s.form.CsvImportFile, QString());
    }

    void draggedColumnIsSavedInItsPlace() {
        Session s;
        const QString path = dir_->Copy(QStringLiteral("people.zds"));
        s.Open(path);
        s.form.dbgZDS->horizontalHeader()->moveSection(2, 0);
        QCOMPARE(QString::fromStdString(s.Table().Fields(0).FieldName()), QStringLiteral("Paid"));
        s.form.actSave->trigger();
        QCOMPARE(s.prompts.Problems(), QStringList());
        const QByteArray bytes = ReadAll(path);
        QVERIFY2(bytes.contains("\"Paid\",\"Name\",\"Price\",\r\ntrue,\"Ann\",2.5,\r\n"), bytes.constData());
    }

    // The close query: No closes without saving; Yes with a failing save shows the error and keeps the window
    // open; Yes with a save that works closes.
    void closeQuery() {
        Session s;
        QTemporaryDir gone;
        const QString path = gone.filePath(QStringLiteral("people.zds"));
        QVERIFY(QFile::copy(Fixture(QStringLiteral("people.zds")), path));
        s.Open(path);
        QVERIFY(gone.remove());

        s.prompts.ExpectQuestion(true);
        s.prompts.ExpectMessage();
        QVERIFY(!s.form.close());
        QCOMPARE(s.prompts.Problems(), QStringList());
        QVERIFY(s.form.isVisible());
        QCOMPARE(s.prompts.LastCall().caption, QStringLiteral("ZDS Editor"));
        QCOMPARE(int(s.prompts.LastCall().icon), int(Prompts::Icon::Error));
        QVERIFY2(s.prompts.LastCall().text.startsWith(QStringLiteral("Datei \"") + path +
                                                      QStringLiteral("\" kann nicht erstellt werden.")),
                 qPrintable(s.prompts.LastCall().text));
        QVERIFY(s.form.dbgZDS->isVisible());
        QVERIFY(!s.form.ResizeInProgress);

        s.prompts.ExpectQuestion(false);
        QVERIFY(s.form.close());
        QCOMPARE(s.prompts.Problems(), QStringList());
        QVERIFY(s.form.ResizeInProgress);
    }

    void closeQuerySavesOnYes() {
        Session s;
        const QString path = dir_->Copy(QStringLiteral("people.zds"));
        s.Open(path);
        s.Select(1, 0);
        s.Type(QStringLiteral("Bea"));
        s.prompts.ExpectQuestion(true);
        s.form.actExit->trigger();
        QCOMPARE(s.prompts.Problems(), QStringList());
        QVERIFY(!s.form.isVisible());
        QVERIFY(ReadAll(path).contains("\"Bea\",null,false,"));
    }

    // A command that replaces the document or closes the window first hands the cell editor's text to its
    // field: a refused text stops it with one message, before any question, and keeps everything as it was.
    void refusedTextStopsTheCommandOnce_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("exit") << "actExit";
        QTest::newRow("close box") << "";
        QTest::newRow("open") << "actOpen";
        QTest::newRow("save as") << "actSaveAs";
    }
    void refusedTextStopsTheCommandOnce() {
        QFETCH(QString, command);
        Session s;
        const QString path = dir_->Copy(QStringLiteral("people.zds"));
        s.Open(path);
        s.Select(0, 1);
        auto* editor = s.TypePending(QStringLiteral("1,5"));
        QVERIFY(editor);
        s.prompts.ClearCalls();
        s.prompts.ExpectMessage();
        if (command.isEmpty())
            QVERIFY(!s.form.close());
        else
            s.form.findChild<QAction*>(command)->trigger();
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.prompts.Calls().size(), 1);
        QCOMPARE(s.prompts.LastCall().text, QStringLiteral("'1,5' is not a valid number."));
        QVERIFY(s.form.isVisible());
        QCOMPARE(s.form.CurrentFileName, path);
        QCOMPARE(s.form.dbgZDS->CellEditor(), editor);
        QCOMPARE(editor->text(), QStringLiteral("1,5"));
        QCOMPARE(ReadAll(path), ReadAll(Fixture(QStringLiteral("people.zds"))));
    }

    // A sort stopped by a refused cell text leaves the sort box and the direction buttons showing the order
    // the table still has.
    void refusedTextKeepsTheSortControls() {
        Session s;
        s.Open(dir_->Copy(QStringLiteral("people.zds")));
        TMainForm& f = s.form;
        f.cbSort->setCurrentIndex(2);  // Price, ascending
        s.Select(0, 1);
        auto* editor = s.TypePending(QStringLiteral("x"));
        QVERIFY(editor);

        s.prompts.ExpectMessage();
        f.sbDirDesc->click();
        QVERIFY(f.sbDirAsc->isChecked());
        QVERIFY(!f.sbDirDesc->isChecked());
        for (int entry : {1, 0}) {
            s.prompts.ExpectMessage();
            f.cbSort->setCurrentIndex(entry);
            QCOMPARE(f.cbSort->currentText(), QStringLiteral("Price"));
            QCOMPARE(f.cbSort->currentIndex(), 2);
        }
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(QString::fromStdString(s.Table().IndexName()), QStringLiteral("PriceIndex"));
        QCOMPARE(editor->text(), QStringLiteral("x"));
        // Corrected, the next sort goes through.
        QTest::keyClick(editor, Qt::Key_Escape);
        f.sbDirDesc->click();
        QCOMPARE(s.Column(1).mid(0, 2), (QStringList{"1500", "2.5"}));
        QCOMPARE(s.prompts.Problems(), QStringList());
    }

    // Texts typed into cells, through the hooks ShowTable attaches.
    void typedCellTexts_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");  // "<null>" for a null cell
        QTest::newRow("String kept") << 0 << "Eve Smith"
                                     << "Eve Smith";
        QTest::newRow("String trailing blanks dropped") << 0 << "Eve   "
                                                        << "Eve";
        QTest::newRow("String cut at the size")
            << 0 << QString(30, QLatin1Char('x')) << QString(21, QLatin1Char('x'));
        QTest::newRow("Number") << 1 << "1.5"
                                << "1.5";
        QTest::newRow("Number with exponent") << 1 << "-2e2"
                                              << "-200";
        QTest::newRow("Number with blanks around") << 1 << " 7 "
                                                   << "7";
        QTest::newRow("Number emptied is null") << 1 << ""
                                                << "<null>";
        QTest::newRow("Boolean FALSE") << 2 << "FALSE"
                                       << "false";
        QTest::newRow("Boolean F") << 2 << "F"
                                   << "false";
        QTest::newRow("Boolean 0") << 2 << "0"
                                   << "false";
        QTest::newRow("Boolean emptied is false") << 2 << ""
                                                  << "false";
        QTest::newRow("Boolean yes") << 2 << "yes"
                                     << "true";
        QTest::newRow("Boolean no") << 2 << "no"
                                    << "true";
        QTest::newRow("Boolean 1") << 2 << "1"
                                   << "true";
        QTest::newRow("Boolean false with a blank") << 2 << "False "
                                                    << "true";
    }
    void typedCellTexts() {
        QFETCH(int, column);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        Session s;
        s.Open(dir_->Copy(QStringLiteral("people.zds")));
        s.Select(1, column);
        s.Type(typed);
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.form.dbgZDS->CellEditor(), nullptr);
        s.Select(0, column);  // leaving the record posts it
        QCOMPARE(s.Table().State(), zds::dsBrowse);
        if (shown == QLatin1String("<null>")) {
            QVERIFY(s.Table().IsNullAt(1, column));
            QCOMPARE(s.Cell(1, column), QString());
        } else {
            QVERIFY(!s.Table().IsNullAt(1, column));
            QCOMPARE(s.Cell(1, column), shown);
        }
    }

    // A typed number is never silently replaced: a text that is no number is refused with a message, the
    // editor keeps it for correction, and Esc brings the old value back.
    void refusedNumbers_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("decimal comma") << "1,5";
        QTest::newRow("lone point") << ".";
        QTest::newRow("word") << "abc";
        QTest::newRow("beyond a double") << "1e999";
        QTest::newRow("thousands separator") << "1,500.5";
    }
    void refusedNumbers() {
        QFETCH(QString, typed);
        Session s;
        s.Open(dir_->Copy(QStringLiteral("people.zds")));
        s.Select(0, 1);
        s.prompts.ExpectMessage();
        s.Type(typed);
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.prompts.LastCall().caption, QStringLiteral("ZDS Editor"));
        QCOMPARE(s.prompts.LastCall().text, QStringLiteral("'%1' is not a valid number.").arg(typed));
        auto* editor = qobject_cast<QLineEdit*>(s.form.dbgZDS->CellEditor());
        QVERIFY(editor);
        QCOMPARE(editor->text(), typed);
        // The first Esc undoes the typing and closes the editor; the second cancels the record's edit.
        QTest::keyClick(editor, Qt::Key_Escape);
        QCOMPARE(s.form.dbgZDS->CellEditor(), nullptr);
        QCOMPARE(s.Cell(0, 1), QStringLiteral("2.5"));
        QTest::keyClick(s.form.dbgZDS, Qt::Key_Escape);
        QCOMPARE(s.Table().State(), zds::dsBrowse);
        QCOMPARE(s.Cell(0, 1), QStringLiteral("2.5"));
        QCOMPARE(s.Table().FloatAt(0, 1), 2.5);
    }

    // A refused text still in the cell editor stops a save: the file keeps its content, the text its place.
    void pendingRefusedNumberStopsTheSave() {
        Session s;
        const QString path = dir_->Copy(QStringLiteral("people.zds"));
        s.Open(path);
        s.Select(0, 1);
        auto* editor = s.TypePending(QStringLiteral("1,5"));
        QVERIFY(editor);
        s.prompts.ExpectMessage();
        s.form.actSave->trigger();
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.prompts.LastCall().text, QStringLiteral("'1,5' is not a valid number."));
        QCOMPARE(ReadAll(path), ReadAll(Fixture(QStringLiteral("people.zds"))));
        QCOMPARE(s.form.dbgZDS->CellEditor(), editor);
        QCOMPARE(editor->text(), QStringLiteral("1,5"));
    }

    void integerCells_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");  // empty: refused
        QTest::newRow("whole number") << "-42"
                                      << "-42";
        QTest::newRow("largest") << "2147483647"
                                 << "2147483647";
        QTest::newRow("beyond the range") << "2147483648"
                                          << "";
        QTest::newRow("fraction") << "1.5"
                                  << "";
    }
    void integerCells() {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        Session s;
        zds::Table& table = s.editor.dm1.cdsZDS1;
        zds::FieldDef& def = table.GetFieldDefs().AddFieldDef();
        def.SetName("Qty");
        def.SetDataType(zds::ftInteger);
        table.CreateDataSet();
        table.Append();
        table.Fields(0).SetAsInteger(3);
        table.Post();
        s.form.CurrentTable = &table;
        s.form.ShowTable(TMainForm::ShowKind::New);
        zds::Field& field = table.Fields(0);
        table.Edit();
        if (stored.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(zds::Error, field.SetText(typed.toStdString()));
            QCOMPARE(field.AsInteger(), 3);
        } else {
            field.SetText(typed.toStdString());
            QCOMPARE(QString::fromStdString(field.Text(true)), stored);
        }
        field.SetText("");
        QVERIFY(field.IsNull());
        table.Cancel();
    }

    // Ctrl+0 makes the cell null: a silver box once the focus has moved on; the keypad 0 does nothing.
    void ctrlZeroAndTheSilverBox() {
        Session s;
        s.Open(dir_->Copy(QStringLiteral("people.zds")));
        s.Select(0, 1);
        QTest::keyClick(s.form.dbgZDS, Qt::Key_0, Qt::ControlModifier | Qt::KeypadModifier);
        QVERIFY(!s.Table().IsNullAt(0, 1));
        QTest::keyClick(s.form.dbgZDS, Qt::Key_0, Qt::ControlModifier);
        QVERIFY(s.Table().IsNullAt(0, 1));
        QCOMPARE(s.Table().State(), zds::dsEdit);
        s.Select(0, 0);
        const QRect cell = s.form.dbgZDS->visualRect(s.Model()->index(0, 1));
        const QImage image = s.form.dbgZDS->viewport()->grab().toImage();
        QCOMPARE(image.pixelColor(cell.center()), QColor(0xC0, 0xC0, 0xC0));
        // Cancelling the record's edit brings the value back.
        QTest::keyClick(s.form.dbgZDS, Qt::Key_Escape);
        QCOMPARE(s.Cell(0, 1), QStringLiteral("2.5"));
    }

    void textDialog() {
        Session s;
        s.Open(dir_->Copy(QStringLiteral("people.zds")));
        TfmTextInput& dialog = s.editor.fmTextInput;
        s.Select(1, 0);

        // Cancel changes nothing.
        QTimer::singleShot(0, &dialog, [&] { dialog.reject(); });
        emit s.form.dbgZDS->editButtonClicked();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Edit field Name [21]"));
        QCOMPARE(s.Cell(1, 0), QStringLiteral("Bob"));

        // OK stores the text with CR LF line breaks and posts the record.
        int leftOpen = 0;
        QString shown;
        const auto ok = WhenModal(leftOpen, [&](QWidget*) {
            shown = dialog.mFieldText->toPlainText();
            dialog.mFieldText->setPlainText(QStringLiteral("Bob\nJr"));
            dialog.accept();
        });
        emit s.form.dbgZDS->editButtonClicked();
        QCOMPARE(leftOpen, 0);
        QCOMPARE(shown, QStringLiteral("Bob"));
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.Table().State(), zds::dsBrowse);
        QCOMPARE(QString::fromUtf8(s.Table().StringAt(1, 0)), QStringLiteral("Bob\r\nJr"));

        // Typing stops at the field's size, 21 characters: the window hands it to the dialog.
        s.Select(2, 0);
        QString typed;
        const auto typing = WhenModal(leftOpen, [&](QWidget*) {
            dialog.mFieldText->moveCursor(QTextCursor::End);
            QTest::keyClicks(dialog.mFieldText, QString(30, QLatin1Char('x')));
            typed = dialog.mFieldText->toPlainText();
            dialog.accept();
        });
        emit s.form.dbgZDS->editButtonClicked();
        QCOMPARE(leftOpen, 0);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Edit field Name [21]"));
        const QString full = QStringLiteral("Cläre") + QString(16, QLatin1Char('x'));
        QCOMPARE(typed, full);
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(QString::fromUtf8(s.Table().StringAt(2, 0)), full);
    }

    // The caption is put together from the field's name and size: a name holding "%1" stays as it is.
    void textDialogCaption() {
        Session s;
        zds::Table& table = s.editor.dm1.cdsZDS1;
        zds::FieldDef& def = table.GetFieldDefs().AddFieldDef();
        def.SetName("A%1");
        def.SetDataType(zds::ftString);
        def.SetSize(32);
        table.CreateDataSet();
        table.Append();
        table.Post();
        s.form.CurrentTable = &table;
        s.form.ShowTable(TMainForm::ShowKind::New);
        TfmTextInput& dialog = s.editor.fmTextInput;
        QTimer::singleShot(0, &dialog, [&] { dialog.reject(); });
        emit s.form.dbgZDS->editButtonClicked();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Edit field A%1 [32]"));
    }

    // The tool bar tells enabled from disabled buttons (coloured glyphs, grey when disabled; Save As has its
    // own), and the labels have the room their texts need, also with a larger font.
    void toolBarAndLabels() {
        Session s;
        TMainForm& f = s.form;
        auto image = [](QToolButton* button, QIcon::Mode mode) {
            return button->icon().pixmap(QSize(20, 20), mode).toImage();
        };
        auto coloured = [](const QImage& picture) {
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x) {
                    const QColor c = picture.pixelColor(x, y);
                    if (c.alpha() > 0 && c.saturation() > 60) return true;
                }
            return false;
        };
        for (QToolButton* button : {f.sbNew, f.sbOpen, f.sbSave, f.sbSaveAs, f.sbEditTable}) {
            QVERIFY2(coloured(image(button, QIcon::Normal)), qPrintable(button->objectName()));
            QVERIFY2(!coloured(image(button, QIcon::Disabled)), qPrintable(button->objectName()));
        }
        QVERIFY(image(f.sbSave, QIcon::Normal) != image(f.sbSaveAs, QIcon::Normal));
        for (int size : {0, 16}) {
            if (size) f.setFont(QFont(f.font().family(), size));
            for (QLabel* label : {f.Label1, f.lSort}) {
                QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
                QVERIFY2(label->height() >= label->sizeHint().height(), qPrintable(label->text()));
            }
            QVERIFY(f.Label1->geometry().right() < f.cbCoding->x());
            QVERIFY(f.lSort->geometry().right() < f.cbSort->x());
        }
    }

    void sorting() {
        Session s;
        s.Open(dir_->Copy(QStringLiteral("people.zds")));
        TMainForm& f = s.form;
        f.sbDirDesc->click();  // with [None]: only the pressed button changes
        QVERIFY(f.sbDirDesc->isChecked());
        QCOMPARE(s.Column(0), (QStringList{"Ann", "Bob", "Cläre"}));

        f.cbSort->setCurrentIndex(2);  // Price, ascending whatever was pressed
        QVERIFY(f.sbDirAsc->isChecked());
        QCOMPARE(QString::fromStdString(s.Table().IndexName()), QStringLiteral("PriceIndex"));
        const QStringList ascending = s.Column(1);
        QCOMPARE(ascending.mid(1), (QStringList{"2.5", "1500"}));
        f.sbDirDesc->click();
        QCOMPARE(s.Column(1).mid(0, 2), (QStringList{"1500", "2.5"}));
        f.sbDirAsc->click();
        QCOMPARE(s.Column(1), ascending);

        f.cbSort->setEditText(QStringLiteral("no such entry"));
        QCOMPARE(QString::fromStdString(s.Table().IndexName()), QString());
        QCOMPARE(s.Column(0), (QStringList{"Ann", "Bob", "Cläre"}));
        QCOMPARE(s.prompts.Problems(), QStringList());
    }

    // Cancel during a sort, from the sort box or a direction button, leaves the order, the sort controls and
    // the current record as they were, with no message; the same sort then goes through.
    void cancelledSortKeepsTheOrder() {
        Session s;
        s.Open(dir_->Copy(QStringLiteral("people.zds")));
        TMainForm& f = s.form;
        f.cbSort->setCurrentIndex(2);  // Price, ascending
        s.Select(1, 0);
        const int record = s.Table().RecNo();
        const QStringList names = s.Column(0);
        s.prompts.ClearCalls();
        f.ProgressDelayMs = 0;
        const auto cancelled = [&](const std::function<void()>& sort) {
            bool shown = false;
            QTimer::singleShot(0, &f, [&] {
                auto* cancel = f.findChild<QPushButton*>(QStringLiteral("btProgressCancel"));
                shown = cancel && cancel->isVisible();
                if (cancel) QTest::mouseClick(cancel, Qt::LeftButton);
            });
            sort();
            QVERIFY(shown);
            QCOMPARE(s.prompts.Calls().size(), 0);
            QCOMPARE(s.Column(0), names);
            QCOMPARE(s.Table().RecNo(), record);
            QCOMPARE(f.cbSort->currentText(), QStringLiteral("Price"));
            QCOMPARE(f.cbSort->currentIndex(), 2);
            QVERIFY(f.sbDirAsc->isChecked() && !f.sbDirDesc->isChecked());
            QCOMPARE(QString::fromStdString(s.Table().IndexName()), QStringLiteral("PriceIndex"));
            QCOMPARE(s.Table().IndexDefs().size(), std::size_t{1});
            QVERIFY(!f.findChild<QPushButton*>(QStringLiteral("btProgressCancel")));
        };
        cancelled([&] { f.sbDirDesc->click(); });
        if (QTest::currentTestFailed()) return;
        cancelled([&] { f.cbSort->setCurrentIndex(1); });
        if (QTest::currentTestFailed()) return;
        QCOMPARE(s.prompts.Problems(), QStringList());

        f.sbDirDesc->click();
        QCOMPARE(s.Column(1).mid(0, 2), (QStringList{"1500", "2.5"}));
        QCOMPARE(s.Table().IndexDefs().size(), std::size_t{1});
        f.sbDirAsc->click();
        QCOMPARE(s.Column(0), names);
        QCOMPARE(s.prompts.Problems(), QStringList());
    }

    void csvExport() {
        Session s;
        s.Open(dir_->Copy(QStringLiteral("people.zds")));
        TfmCSVExport& dialog = s.editor.fmCSVExport;
        const QString path = dir_->filePath(QStringLiteral("people.csv"));

        // Cancelling the settings asks no file name.
        QTimer::singleShot(0, &dialog, [&] { dialog.reject(); });
        s.form.actCSVExport->trigger();
        QCOMPARE(s.prompts.Calls().size(), 1);

        QTimer::singleShot(0, &dialog, [&] { dialog.accept(); });
        s.prompts.ExpectSave(path);
        s.form.actCSVExport->trigger();
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.prompts.LastCall().filter, QStringLiteral("CSV (*.csv);;Alle Dateien (*)"));
        QCOMPARE(s.prompts.LastCall().defaultSuffix, QStringLiteral("csv"));
        QCOMPARE(ReadAll(path), QByteArray("\xef\xbb\xbfName;Price;Paid\r\nAnn;2.5;Wahr\r\nBob;;Falsch\r\n"
                                           "Cl\xc3\xa4re;1500;\r\n"));
        QCOMPARE(s.Table().RecNo(), 2);

        // An emptied delimiter writes commas, ANSI has no byte-order mark, and the save dialog offers the
        // last name.
        QTimer::singleShot(0, &dialog, [&] {
            dialog.edDelimiter->clear();
            dialog.cbWithColumns->click();
            dialog.rbAnsi->click();
            dialog.accept();
        });
        s.prompts.ExpectSave(path);
        s.form.actCSVExport->trigger();
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.prompts.LastCall().proposed, path);
        QCOMPARE(ReadAll(path), QByteArray("Ann,2.5,Wahr\r\nBob,,Falsch\r\nCl\xe4re,1500,\r\n"));
    }

    // A text typed into a new record, posted, then made null with Ctrl+0 and posted again, exports as an
    // empty cell: the export must not find the text the cell had before.
    void textMadeNullExportsEmpty() {
        Session s;
        s.Open(dir_->Copy(QStringLiteral("people.zds")));
        s.Select(2, 0);
        QTest::keyClick(s.form.dbgZDS, Qt::Key_Down);  // below the last record: a new one
        QCOMPARE(s.Table().State(), zds::dsInsert);
        s.Type(QStringLiteral("secret"));
        s.form.DBNTable->Button(DBNavigator::nbPost)->click();
        QCOMPARE(s.Table().State(), zds::dsBrowse);
        QCOMPARE(s.Cell(3, 0), QStringLiteral("secret"));

        s.Select(3, 0);
        QTest::keyClick(s.form.dbgZDS, Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(s.Table().State(), zds::dsEdit);
        s.form.DBNTable->Button(DBNavigator::nbPost)->click();
        QCOMPARE(s.Table().State(), zds::dsBrowse);
        QVERIFY(s.Table().IsNullAt(3, 0));

        const QString path = dir_->filePath(QStringLiteral("nulled.csv"));
        QTimer::singleShot(0, &s.editor.fmCSVExport, [&] { s.editor.fmCSVExport.accept(); });
        s.prompts.ExpectSave(path);
        s.form.actCSVExport->trigger();
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(ReadAll(path), QByteArray("\xef\xbb\xbfName;Price;Paid\r\nAnn;2.5;Wahr\r\nBob;;Falsch\r\n"
                                           "Cl\xc3\xa4re;1500;\r\n;;\r\n"));
    }

    void errorBoxText_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("full stop added") << "Disk full"
                                         << "Disk full.";
        QTest::newRow("full stop kept") << "Disk full."
                                        << "Disk full.";
        QTest::newRow("ends in a bracket") << "Fehler (5)"
                                           << "Fehler (5)";
        QTest::newRow("ends in a blank") << "Fehler "
                                         << "Fehler ";
        QTest::newRow("ends in an umlaut") << "Größe"
                                           << "Größe.";
        QTest::newRow("empty") << ""
                               << "";
    }
    void errorBoxText() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(Prompts::ErrorBoxText(message), shown);
    }

    // String columns share the room; Number, Integer and Boolean columns keep the width their text needs.
    void columnFitting_data() {
        QTest::addColumn<QList<int>>("widths");
        QTest::addColumn<QList<int>>("needed");  // 0: a String column
        QTest::addColumn<int>("clientWidth");
        QTest::addColumn<QList<int>>("fitted");
        QTest::newRow("doubled") << QList<int>{100, 50, 50} << QList<int>{0, 0, 0} << 440
                                 << QList<int>{200, 100, 100};
        QTest::newRow("halves to even") << QList<int>{25, 15} << QList<int>{0, 0} << 90 << QList<int>{38, 22};
        QTest::newRow("no columns") << QList<int>{} << QList<int>{} << 300 << QList<int>{};
        QTest::newRow("a number keeps what it needs")
            << QList<int>{100, 40} << QList<int>{0, 74} << 300 << QList<int>{188, 74};
        QTest::newRow("a wider number keeps its width")
            << QList<int>{100, 90} << QList<int>{0, 74} << 300 << QList<int>{175, 90};
        QTest::newRow("no String column grows in proportion")
            << QList<int>{74, 46} << QList<int>{74, 46} << 400 << QList<int>{211, 131};
        QTest::newRow("no String column, narrow")
            << QList<int>{74, 46} << QList<int>{74, 46} << 100 << QList<int>{74, 46};
    }
    void columnFitting() {
        QFETCH(QList<int>, widths);
        QFETCH(QList<int>, needed);
        QFETCH(int, clientWidth);
        QFETCH(QList<int>, fitted);
        std::vector<FitColumn> columns;
        for (qsizetype i = 0; i < widths.size(); ++i)
            columns.push_back({widths[i], needed[i], needed[i] == 0});
        const std::vector<int> result = FitColumnWidths(columns, clientWidth);
        QCOMPARE(QList<int>(result.begin(), result.end()), fitted);
    }

    // Widening the window widens the String column; the number and the Boolean keep the width their text
    // needs, the columns never pass the grid's right edge, and they fit again when the vertical scroll bar
    // comes.
    void columnsFollowTheWindow() {
        Session s;
        s.Open(dir_->Copy(QStringLiteral("people.zds")));
        DataGrid& grid = *s.form.dbgZDS;
        auto total = [&] {
            int sum = grid.IndicatorWidth();
            for (int c = 0; c < grid.FieldCount(); ++c) sum += grid.ColumnPixelWidth(c);
            return sum;
        };
        auto check = [&] {
            QVERIFY2(total() <= grid.ClientWidth(), qPrintable(QString::number(total())));
            for (int c : {1, 2}) QVERIFY(grid.ColumnPixelWidth(c) >= grid.DefaultColumnPixelWidth(c));
            QVERIFY(!grid.horizontalScrollBar()->isVisible());
        };
        check();
        const int name = grid.ColumnPixelWidth(0);
        s.form.resize(s.form.width() + 300, s.form.height());
        QTRY_VERIFY(grid.ColumnPixelWidth(0) > name + 250);
        check();
        s.form.resize(400, s.form.height());
        QTRY_VERIFY(grid.ColumnPixelWidth(0) < name);
        check();

        const int client = grid.ClientWidth();
        zds::Table& table = s.Table();
        for (int i = 0; i < 60; ++i) {
            table.Append();
            table.Fields(0).SetAsString("Row");
            table.Post();
        }
        QTRY_VERIFY(grid.verticalScrollBar()->isVisible());
        QVERIFY(grid.ClientWidth() < client);
        check();
    }

    void handbookMissing() {
        Session s;
        s.prompts.ExpectMessage();
        s.form.actHandbook->trigger();
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.prompts.LastCall().caption, QStringLiteral("Fehler"));
        QCOMPARE(int(s.prompts.LastCall().icon), int(Prompts::Icon::Error));
        // The system's reason for a missing file, in the C locale the tests run in.
        QCOMPARE(s.prompts.LastCall().text, QStringLiteral("No such file or directory"));
    }

    // The real boxes and dialogs: German platform captions, the default suffix, no question before replacing.
    void platformPrompts() {
        QtPrompts prompts;
        QString seen;
        int leftOpen = 0;
        const auto question = WhenModal(leftOpen, [&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box) return;
            for (QAbstractButton* button : box->buttons()) seen += button->text() + QLatin1Char(' ');
            seen += box->windowTitle();
            box->buttons().constFirst()->click();
        });
        const bool yes =
            prompts.Question(kConfirm, QStringLiteral("Save ZDS file first ?"), Prompts::Buttons::YesNo);
        QCOMPARE(leftOpen, 0);
        QCOMPARE(seen, QStringLiteral("&Ja &Nein Bestätigen"));
        QVERIFY(yes);

        QFile existing(dir_->filePath(QStringLiteral("table.zds")));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.close();
        bool asked = false;
        bool fileDialog = false;
        QString type;
        const auto saveDialog = WhenModal(leftOpen, [&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) return;
            fileDialog = true;
            if (auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
                type = types->itemText(0);
            dialog->selectFile(dir_->filePath(QStringLiteral("table")));
            // An overwrite question would open a box inside accept(); close it and the dialog so the test can
            // report it.
            QTimer::singleShot(500, [&] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    asked = true;
                    box->reject();
                    dialog->reject();
                }
            });
            static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, reached through the public base
        });
        const std::optional<QString> chosen = prompts.SaveFileName(
            QStringLiteral("Zorvan Data Sheet (*.zds);;Alle Dateien (*)"), QString(), QStringLiteral("zds"));
        QCOMPARE(leftOpen, 0);
        QVERIFY(fileDialog);
        QVERIFY(!asked);
        QCOMPARE(chosen.value_or(QString()), dir_->filePath(QStringLiteral("table.zds")));
        QCOMPARE(type, QStringLiteral("Zorvan Data Sheet"));
    }

    void aboutBox() {
        Session s;
        for (int i = 0; i < 2; ++i) {
            QTimer::singleShot(0, &s.editor.AboutBox, [&] { s.editor.AboutBox.accept(); });
            s.form.actHelp->trigger();
        }
        QCOMPARE(s.editor.AboutBox.windowTitle(), QStringLiteral("Info"));
    }
};

QTEST_MAIN(TestMain)
#include "test_main.moc"
