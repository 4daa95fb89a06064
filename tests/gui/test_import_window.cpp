// The CSV import as the user meets it: the settings window through its widgets (delimiter buttons, the custom
// box, the mode switch, the ruler's clicks and drags, OK and Cancel) and the command from the main window.
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

#include "app/editor.h"
#include "csv/csv_import.h"
#include "table/table_budget.h"
#include "widgets/data_grid.h"
#include "widgets/prompts.h"
#include "window_fixture.h"

#include "../sheet_rows.h"

namespace {

using zds::test::SheetRows;

// Every row of the preview as its cells joined by "|".
QStringList PreviewRows(const CsvImportForm& form) {
    QStringList rows;
    const QTableWidget* grid = form.GridPreview;
    for (int r = 0; r < grid->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < grid->columnCount(); ++c)
            cells << (grid->item(r, c) ? grid->item(r, c)->text() : QString());
        rows << cells.join('|');
    }
    return rows;
}

// The settings window over a file, shown, with its errors collected instead of shown.
struct Window {
    zds::CsvSheet sheet;
    QStringList errors;
    CsvImportForm form{sheet, [this](const std::function<void()>& body) {
                           try {
                               body();
                           } catch (const std::exception& e) {
                               errors << QString::fromUtf8(e.what());
                           }
                       }};
    explicit Window(const QString& path, zds::CsvImportSettings settings = {}) {
        form.Prepare(QFile::encodeName(path).toStdString(), settings);
        form.show();
        if (!QTest::qWaitForWindowExposed(&form)) qWarning("settings window not exposed");
    }
    int W() const { return form.Ruler->CharWidth(); }
    int GridRows() const { return form.GridPreview->rowCount(); }
    // A point on the ruler over the middle of character position c (0-based).
    QPoint OverChar(int c) const { return {c * W() + W() / 2, 20}; }
    QPoint AtMarker(int c, int dx = 0) const { return {c * W() + dx, 40}; }
    void Click(QRadioButton* button) {
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
    }
};

// Sends a mouse move with the left button held (QTest::mouseMove carries no buttons).
void DragTo(QWidget* widget, QPoint pos) {
    QMouseEvent move(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}
void Hover(QWidget* widget, QPoint pos) {
    QMouseEvent move(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

// A click as the window system delivers it: to the window under the pointer, and not at all to a window
// that a modal one blocks (a click sent to the widget itself would skip that).
void PlatformClick(QWidget* widget) {
    QWidget* top = widget->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, widget->mapTo(top, widget->rect().center()));
}

}  // namespace

class TestImportWindow : public WindowTest {
    Q_OBJECT
    // The document shown before an import, to check that a cancelled import kept it.
    struct ShownDocument {
        QString file;
        QString title;
        int fields = 0;
        int records = 0;
    };

    // Opens the sample, then scripts the import's questions: save first? No, and a small CSV file.
    ShownDocument OpenThenChooseCsv(WindowSession& s) {
        const QString path = dir_->Copy("people.zds");
        s.Open(path);
        const ShownDocument shown{path, s.form.windowTitle(), s.Table().FieldCount(),
                                  s.Table().RecordCount()};
        s.prompts.ExpectQuestion(false);
        s.prompts.ExpectOpen(dir_->Write("big.csv", "a;b\n1;2\n3;4\n"));
        return shown;
    }

    static void CheckKept(WindowSession& s, const ShownDocument& shown) {
        QCOMPARE(s.form.windowTitle(), shown.title);
        QCOMPARE(s.form.CurrentFileName, shown.file);
        QCOMPARE(s.Table().FieldCount(), shown.fields);
        QCOMPARE(s.Table().RecordCount(), shown.records);
        QVERIFY(s.form.dbgZDS->isVisible());
        QVERIFY(!s.form.findChild<QPushButton*>(QStringLiteral("btProgressCancel")));
    }

  private slots:
    void startState() {
        Window w(dir_->Write("a.csv", "a;b\n1;2\n"));
        CsvImportForm& f = w.form;
        QCOMPARE(f.windowTitle(), QStringLiteral("Import settings"));
        QCOMPARE(f.size(), QSize(617, 306));
        QVERIFY(f.rdbDelimited->isChecked());
        QVERIFY(f.rdbDel1->isChecked());
        QVERIFY(!f.txtCustom->isEnabled());
        QVERIFY(f.chkColumnHeaders->isChecked());
        QVERIFY(!f.Ruler->isEnabled());
        QCOMPARE(f.Ruler->height(), 49);
        QCOMPARE(f.Ruler->Length(), 150);
        QVERIFY(f.btnOK->isDefault());
        QCOMPARE(f.rdbFixed->text(),
                 QStringLiteral("Fixed (click the column header to set split positions)"));
        QCOMPARE(PreviewRows(f), (QStringList{"a|b", "1|2"}));
        QCOMPARE(f.lDecoding->text(), QStringLiteral("UTF-8"));
        // W is the width of "W" in the preview's font as actually used.
        QCOMPARE(f.Ruler->CharWidth(),
                 QFontMetrics(f.GridPreview->font()).horizontalAdvance(QLatin1Char('W')));
    }

    void delimiterButtons_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("firstRow");
        QTest::newRow("semicolon") << "rdbDel1"
                                   << "a|b-c,d_e";
        QTest::newRow("minus") << "rdbDel2"
                               << "a;b|c,d_e";
        QTest::newRow("comma") << "rdbDel3"
                               << "a;b-c|d_e";
        QTest::newRow("underscore") << "rdbDel4"
                                    << "a;b-c,d|e";
        QTest::newRow("automatic: the comma, equal counts") << "rdbAutomatic"
                                                            << "a;b-c|d_e";
        QTest::newRow("custom, empty box: automatic") << "rdbDel5"
                                                      << "a;b-c|d_e";
    }
    void delimiterButtons() {
        QFETCH(QString, button);
        Window w(dir_->Write("d.csv", "a;b-c,d_e\n1,2\n"));
        w.form.rdbDel3->setChecked(false);
        w.Click(w.form.findChild<QRadioButton*>(button));
        QFETCH(QString, firstRow);
        QCOMPARE(PreviewRows(w.form).value(0), firstRow);
        QCOMPARE(w.form.txtCustom->isEnabled(), button == "rdbDel5");
        QCOMPARE(w.errors, QStringList());
    }

    void customBox() {
        Window w(dir_->Write("c.csv", "a|b\tc;d\n"));
        CsvImportForm& f = w.form;
        w.Click(f.rdbDel5);
        QVERIFY(f.txtCustom->isEnabled());
        QTest::keyClick(f.txtCustom, '|');
        QCOMPARE(f.txtCustom->text(), QStringLiteral("|"));
        QCOMPARE(PreviewRows(f), QStringList{"a|b\tc;d"});
        QCOMPARE(f.GridPreview->columnCount(), 2);
        // Backspace empties the box; the delimiter and the preview stay.
        QTest::keyClick(f.txtCustom, Qt::Key_Backspace);
        QCOMPARE(f.txtCustom->text(), QString());
        QCOMPARE(f.GridPreview->columnCount(), 2);
        QCOMPARE(f.Settings().DelimiterChar(), std::optional<char32_t>(U'|'));
        // Tab is the delimiter, not a move to the next control.
        f.txtCustom->setFocus();
        QTest::keyClick(f.txtCustom, Qt::Key_Tab);
        QCOMPARE(f.txtCustom->text(), QStringLiteral("\t"));
        QCOMPARE(f.Settings().DelimiterChar(), std::optional<char32_t>(U'\t'));
        QCOMPARE(f.GridPreview->columnCount(), 2);
        QCOMPARE(f.GridPreview->item(0, 1)->text(), QStringLiteral("c;d"));
        QVERIFY(f.txtCustom->hasFocus());
        // A typed character replaces the box's one character.
        QTest::keyClick(f.txtCustom, ';');
        QCOMPARE(f.txtCustom->text(), QStringLiteral(";"));
        QCOMPARE(PreviewRows(f), QStringList{"a|b\tc|d"});
        // Enter is the default button: OK imports with the delimiter the preview used last.
        QTest::keyClick(f.txtCustom, Qt::Key_Return);
        QCOMPARE(f.result(), int(QDialog::Accepted));
        QCOMPARE(SheetRows(w.sheet), QStringList{"a|b\tc|d"});
    }

    void modeSwitchKeepsTheDelimiterChoice() {
        Window w(dir_->Write("m.txt", "a,b\n1,2\n"));
        CsvImportForm& f = w.form;
        w.Click(f.rdbAutomatic);
        w.Click(f.rdbFixed);
        QVERIFY(!f.gpbDelimited->isEnabled());
        QVERIFY(f.Ruler->isEnabled());
        QVERIFY(f.btnSuggest->isEnabled());
        QCOMPARE(f.Ruler->Length(), 4);
        QCOMPARE(f.Ruler->width(), 4 * w.W());
        QCOMPARE(PreviewRows(f), (QStringList{"a,b", "1,2"}));
        w.Click(f.rdbDelimited);
        QVERIFY(f.gpbDelimited->isEnabled());
        QVERIFY(!f.Ruler->isEnabled());
        QCOMPARE(PreviewRows(f), (QStringList{"a|b", "1|2"}));
        QTest::mouseClick(f.btnOK, Qt::LeftButton);
        QCOMPARE(f.result(), int(QDialog::Accepted));
        QCOMPARE(SheetRows(w.sheet), (QStringList{"a|b", "1|2"}));
    }

    void rulerClicksAndDrags() {
        Window w(dir_->Write("f.txt", "abcdefghij\n0123456789\n"));
        CsvImportForm& f = w.form;
        SplitRuler* ruler = f.Ruler;
        // Disabled in the delimited mode: a click adds nothing.
        QTest::mouseClick(ruler, Qt::LeftButton, {}, w.OverChar(4));
        QCOMPARE(ruler->Markers(), std::vector<int>{});
        w.Click(f.rdbFixed);
        // A click over the fifth character puts the marker between the fourth and the fifth.
        QTest::mouseClick(ruler, Qt::LeftButton, {}, w.OverChar(4));
        QCOMPARE(ruler->Markers(), std::vector<int>{4});
        QCOMPARE(PreviewRows(f), (QStringList{"abcd|efghij", "0123|456789"}));
        QCOMPARE(f.GridPreview->columnWidth(0), 4 * w.W());

        // Within 5 pixels the marker is selected; a press there and a move of less than 6 pixels moves
        // nothing, 6 pixels or more drag it.
        Hover(ruler, w.AtMarker(4, 5));
        QCOMPARE(ruler->Selected(), 0);
        QCOMPARE(ruler->cursor().shape(), Qt::SplitHCursor);
        Hover(ruler, w.AtMarker(4, 6));
        QCOMPARE(ruler->Selected(), -1);
        QTest::mousePress(ruler, Qt::LeftButton, {}, w.AtMarker(4, -3));
        DragTo(ruler, w.AtMarker(4, 2));
        QVERIFY(!ruler->Dragging());
        DragTo(ruler, w.AtMarker(7, 1));
        QVERIFY(ruler->Dragging());
        QCOMPARE(ruler->Markers(), std::vector<int>{7});
        QCOMPARE(PreviewRows(f), (QStringList{"abcd|efghij", "0123|456789"}));  // re-split on release
        QTest::mouseRelease(ruler, Qt::LeftButton, {}, w.AtMarker(7, 1));
        QVERIFY(!ruler->Dragging());
        QCOMPARE(PreviewRows(f), (QStringList{"abcdefg|hij", "0123456|789"}));

        // A second marker, then the first dragged below the ruler's edge is removed.
        QTest::mouseClick(ruler, Qt::LeftButton, {}, w.OverChar(2));
        QCOMPARE(PreviewRows(f), (QStringList{"ab|cdefg|hij", "01|23456|789"}));
        QTest::mousePress(ruler, Qt::LeftButton, {}, w.AtMarker(7));
        DragTo(ruler, QPoint(7 * w.W() + 10, 40));
        DragTo(ruler, QPoint(7 * w.W() + 10, ruler->height() + 5));
        QTest::mouseRelease(ruler, Qt::LeftButton, {}, QPoint(7 * w.W() + 10, ruler->height() + 5));
        QCOMPARE(ruler->Markers(), std::vector<int>{2});
        QCOMPARE(PreviewRows(f), (QStringList{"ab|cdefghij", "01|23456789"}));

        // OK imports what the preview shows, trimmed, with the first line as headers.
        QTest::mouseClick(f.btnOK, Qt::LeftButton);
        QCOMPARE(f.result(), int(QDialog::Accepted));
        QCOMPARE(SheetRows(w.sheet), (QStringList{"ab|cdefghij", "01|23456789"}));
    }

    void rulerScrollsWhileDragging() {
        // A line far wider than the scroll box.
        Window w(dir_->Write("wide.txt", QByteArray(400, 'x') + "\n"));
        CsvImportForm& f = w.form;
        w.Click(f.rdbFixed);
        SplitRuler* ruler = f.Ruler;
        QScrollBar* bar = f.ScrollBox1->horizontalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(f.ScrollEdge(), f.ScrollBox1->width());
        QTest::mouseClick(ruler, Qt::LeftButton, {}, w.OverChar(10));
        QTest::mousePress(ruler, Qt::LeftButton, {}, w.AtMarker(10));
        // Right, beyond the edge less a tenth: a step of 15 pixels asked for, made by the timer.
        const int nearEdge = f.ScrollEdge() - f.ScrollEdge() / 20;
        DragTo(ruler, QPoint(nearEdge, 40));
        QCOMPARE(f.ScrollRequest(), 15);
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), 15, 1000);
        QCOMPARE(f.ScrollEdge(), f.ScrollBox1->width() + 15);
        QCOMPARE(f.ScrollRequest(), 0);
        // Back between the bounds: no request.
        DragTo(ruler, QPoint(nearEdge - 200, 40));
        QCOMPARE(f.ScrollRequest(), 0);
        // Left of a tenth of the edge plus the offset: a step to the left.
        DragTo(ruler, QPoint(bar->value() + 5, 40));
        QCOMPARE(f.ScrollRequest(), -15);
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), 0, 1000);
        QTest::mouseRelease(ruler, Qt::LeftButton, {}, QPoint(5, 40));
        QCOMPARE(ruler->Markers().size(), std::size_t{1});
    }

    void suggestSplitsAndHeaderCollisions() {
        Window w(dir_->Write("s.txt", "Name  NAME city\nAl    30   Rome\n"));
        CsvImportForm& f = w.form;
        w.Click(f.rdbFixed);
        QTest::mouseClick(f.btnSuggest, Qt::LeftButton);
        QCOMPARE(f.Ruler->Markers(), (std::vector<int>{6, 11}));
        QCOMPARE(PreviewRows(f), (QStringList{"Name  |NAME |city", "Al    |30   |Rome"}));
        // Name and NAME would collide: marked in the preview and named in the line below it.
        QVERIFY(f.lDecoding->text().endsWith(QStringLiteral(": Name, NAME")));
        QCOMPARE(f.GridPreview->item(0, 0)->background().color(), QColor(255, 190, 190));
        QVERIFY(f.GridPreview->item(0, 2)->background().style() == Qt::NoBrush);
        f.chkColumnHeaders->click();
        QCOMPARE(f.lDecoding->text(), QStringLiteral("UTF-8"));
    }

    void badInputInBothModes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("rows");       // rows of the delimited import, headers included
        QTest::addColumn<int>("fixedRows");  // rows of the fixed import
        QTest::addColumn<int>("previewColumns");
        QByteArray binary;
        for (int i = 1; i < 4096; ++i) binary.append(static_cast<char>(i * 7 % 256 == 0 ? 1 : i * 7 % 256));
        binary.append('\0').append("tail\n");
        QTest::newRow("binary, NUL ends the text") << binary << -1 << -1 << -1;
        QTest::newRow("mixed line ends") << QByteArray("a;b\r\nc;d\re;f\ng;h") << 4 << 3 << 2;
        QTest::newRow("stray quote swallows the rest")
            << QByteArray("a;b\n\"c;d\ne;f\ng;h\n") << 2 << 4 << -1;
        QTest::newRow("a line of 2 million cells")
            << QByteArray("x;").repeated(2000000) << 1 << 1 << CsvImportForm::kMaxPreviewColumns;
        QTest::newRow("one line longer than the preview reads") << QByteArray(6 << 20, 'x') << 1 << 1 << 1;
    }
    void badInputInBothModes() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, rows);
        QFETCH(int, fixedRows);
        QFETCH(int, previewColumns);
        const QString path = dir_->Write("bad.txt", bytes);
        {
            Window w(path);
            if (previewColumns > 0) QCOMPARE(w.form.GridPreview->columnCount(), previewColumns);
            QTest::mouseClick(w.form.btnOK, Qt::LeftButton);
            QCOMPARE(w.errors, QStringList());
            if (rows >= 0) QCOMPARE(w.sheet.RowCount(), rows);
            QVERIFY(w.sheet.RowCount() > 0);
            for (int r = 0; r < w.GridRows(); ++r)
                for (int c = 0; c < w.form.GridPreview->columnCount(); ++c)
                    QVERIFY(w.form.GridPreview->item(r, c)->text().size() <=
                            CsvImportForm::kMaxPreviewCellChars);
        }
        Window w(path);
        w.Click(w.form.rdbFixed);
        QTest::mouseClick(w.form.Ruler, Qt::LeftButton, {}, w.OverChar(3));
        QTest::mouseClick(w.form.btnOK, Qt::LeftButton);
        QCOMPARE(w.errors, QStringList());
        if (fixedRows >= 0) QCOMPARE(w.sheet.RowCount(), fixedRows);
        QCOMPARE(w.sheet.ColCount(), 2);
    }

    void cancelLeavesTheSheetEmpty() {
        Window w(dir_->Write("x.csv", "a;b\n"));
        QTest::mouseClick(w.form.btnCancel, Qt::LeftButton);
        QCOMPARE(w.form.result(), int(QDialog::Rejected));
        QCOMPARE(w.sheet.RowCount(), 0);
    }

    // ---- The command from the main window.

    void importFromTheMainWindow() {
        WindowSession s;
        const QString path = dir_->Write("people.csv", "a;b\n1;2;3\nxxxxxxxxxxxxxxxxxxxx;;\n");
        s.prompts.ExpectOpen(path);
        QTimer::singleShot(0, &s.form, [] {
            auto* form = qobject_cast<CsvImportForm*>(QApplication::activeModalWidget());
            QVERIFY(form);
            QTest::mouseClick(form->btnOK, Qt::LeftButton);
            // A window that OK did not close would wait for ctest's timeout; closed, the checks fail.
            if (form->isVisible()) form->reject();
        });
        s.form.actCSVImport->trigger();
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.prompts.Calls().size(), 1);
        QCOMPARE(s.prompts.LastCall().filter, CsvImportDialog::kFilter);
        zds::Table& t = s.Table();
        QCOMPARE(&t, &s.editor.dm1.cdsZDS1);
        QCOMPARE(t.FieldCount(), 3);
        QCOMPARE(QString::fromStdString(t.Fields(2).FieldName()), QStringLiteral("Field3"));
        QCOMPARE(t.Fields(0).Size(), 36);
        QCOMPARE(t.RecordCount(), 2);
        QCOMPARE(s.form.windowTitle(), QStringLiteral("ZDS Editor 1.5"));
        QVERIFY(!s.form.actSave->isEnabled());
        QVERIFY(s.form.actSaveAs->isEnabled());
        QVERIFY(s.form.dbgZDS->isVisible());
        QCOMPARE(s.form.CurrentFileName, QString());
    }

    void failedImportKeepsTheDocument_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("windowShown");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty file") << QByteArray() << false << "File is empty.";
        QTest::newRow("broken UTF-8 after the mark")
            << QByteArray(
                   "\xEF\xBB\xBF"
                   "a\xFF")
            << false
            << QString::fromUtf8(
                   "Keine Zuordnung für Unicode-Zeichen in der Multibyte-Zielcodeseite vorhanden.");
        QTest::newRow("header names equal but for case")
            << QByteArray("Name;NAME\n1;2\n") << true << "Doppelter Name 'NAME' in TFieldDefs.";
        // A file of 300 KB whose first line pads 100,000 one-letter lines to 2,000 fields: 1.5 GB of table.
        QByteArray wide(2000, ';');
        wide += "\r\n";
        for (int i = 0; i < 100000; ++i) wide += "x\r\n";
        QTest::newRow("table beyond the memory") << wide << true
                                                 << "Not enough memory for a table of 100,000 records and "
                                                    "2,000 fields: it would need about 1.5 GB, but "
                                                    "only 64 MB can be used.";
    }
    void failedImportKeepsTheDocument() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, windowShown);
        QFETCH(QString, message);
        const zds::ScopedTableBudget budget(std::uint64_t{64} << 20);
        WindowSession s;
        const QString shown = dir_->Copy("people.zds");
        s.Open(shown);
        const QString title = s.form.windowTitle();
        const int fields = s.Table().FieldCount();
        QVERIFY(title.startsWith(shown));

        s.prompts.ExpectQuestion(false);  // save first? No
        s.prompts.ExpectOpen(dir_->Write("bad.csv", bytes));
        s.prompts.ExpectMessage();
        bool sawWindow = false;
        // Bound to the main window: a script that never ran goes with the test's locals.
        QTimer::singleShot(0, &s.form, [&] {
            if (auto* form = qobject_cast<CsvImportForm*>(QApplication::activeModalWidget())) {
                sawWindow = true;
                QTest::mouseClick(form->btnOK, Qt::LeftButton);
                if (form->isVisible()) form->reject();
            }
        });
        s.prompts.ClearCalls();
        s.form.actCSVImport->trigger();
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(sawWindow, windowShown);
        QCOMPARE(s.prompts.LastCall().text, message);
        QCOMPARE(s.prompts.LastCall().caption, QStringLiteral("ZDS Editor"));
        QCOMPARE(s.form.windowTitle(), title);
        QCOMPARE(s.form.CurrentFileName, shown);
        QCOMPARE(s.Table().FieldCount(), fields);
        QVERIFY(s.Table().Active());
        QVERIFY(s.form.dbgZDS->isVisible());
        QVERIFY(s.form.actSave->isEnabled());
    }

    // Cancel (a click on its button, or Esc) while OK reads the file keeps the shown table and the settings
    // window open with the command's sheet empty, in either mode; no message. The settings window blocks
    // the main window, so the button must be somewhere a click reaches. The shown table, which its file
    // holds, is let go while the file is read and read again from its file.
    void cancelledReadKeepsTheDocument_data() {
        QTest::addColumn<bool>("fixed");
        QTest::addColumn<bool>("click");
        QTest::newRow("delimited, Esc") << false << false;
        QTest::newRow("fixed, Esc") << true << false;
        QTest::newRow("delimited, Cancel clicked") << false << true;
    }
    void cancelledReadKeepsTheDocument() {
        QFETCH(bool, fixed);
        QFETCH(bool, click);
        WindowSession s;
        const ShownDocument shown = OpenThenChooseCsv(s);
        s.prompts.ClearCalls();
        s.form.ProgressDelayMs = 0;
        bool progressShown = false;
        bool released = false;
        bool windowKept = false;
        QTimer::singleShot(0, &s.form, [&] {
            auto* form = qobject_cast<CsvImportForm*>(QApplication::activeModalWidget());
            QVERIFY(form);
            if (fixed) QTest::mouseClick(form->rdbFixed, Qt::LeftButton);
            QTimer::singleShot(0, &s.form, [&, form] {
                auto* cancel = s.form.findChild<QPushButton*>(QStringLiteral("btProgressCancel"));
                progressShown = cancel && cancel->isVisible();
                released = !s.form.TableShown() && s.editor.dm1.cdsZDS1.FieldCount() == 0;
                if (!click)
                    QTest::keyClick(form, Qt::Key_Escape);
                else if (cancel)
                    PlatformClick(cancel);
            });
            QTest::mouseClick(form->btnOK, Qt::LeftButton);
            windowKept = form->isVisible();
            if (form->isVisible()) form->reject();
        });
        s.form.actCSVImport->trigger();
        QVERIFY(progressShown);
        QVERIFY(released);
        QVERIFY(windowKept);
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.prompts.Calls().size(), 2);  // the question and the file
        CheckKept(s, shown);
    }

    // Cancel while the table is built from the file already read ends the import: the shown table, which
    // was let go for the read, comes back with its file name and title.
    void cancelledBuildKeepsTheDocument() {
        WindowSession s;
        const ShownDocument shown = OpenThenChooseCsv(s);
        s.form.ProgressDelayMs = 0;
        bool clicked = false;
        QTimer watch;
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, &s.form, [&] {
            if (clicked) return;
            for (auto* label : s.form.findChildren<QLabel*>()) {
                if (!label->isVisible() || !label->text().startsWith(QStringLiteral("Building the table")))
                    continue;
                if (auto* cancel = s.form.findChild<QPushButton*>(QStringLiteral("btProgressCancel"))) {
                    clicked = true;
                    PlatformClick(cancel);
                }
                return;
            }
        });
        watch.start();
        QTimer::singleShot(0, &s.form, [] {
            if (auto* form = qobject_cast<CsvImportForm*>(QApplication::activeModalWidget()))
                QTest::mouseClick(form->btnOK, Qt::LeftButton);
        });
        s.form.actCSVImport->trigger();
        watch.stop();
        QVERIFY(clicked);
        QCOMPARE(s.prompts.Problems(), QStringList());
        CheckKept(s, shown);
    }

    void cancelledImportChangesNothing() {
        WindowSession s;
        s.prompts.ExpectOpen(std::nullopt);
        s.form.actCSVImport->trigger();
        s.prompts.ExpectOpen(dir_->Write("ok.csv", "a;b\n"));
        QTimer::singleShot(0, &s.form, [] {
            if (auto* form = qobject_cast<CsvImportForm*>(QApplication::activeModalWidget())) form->reject();
        });
        s.form.actCSVImport->trigger();
        QCOMPARE(s.prompts.Problems(), QStringList());
        QCOMPARE(s.form.CurrentTable, nullptr);
        QCOMPARE(s.form.windowTitle(), QStringLiteral("ZDS Editor 1.5"));
    }
};

QTEST_MAIN(TestImportWindow)
#include "test_import_window.moc"
