// zds-gui-bench: figures of the data grid over large tables. Builds tables in memory (8 fields:
// String, Float and Boolean, some nulls), binds each to a grid in a shown window and prints, for every
// size side by side: binding to the first painted grid, Ctrl+End and Ctrl+Home, a refit of the column
// widths to the window, typing into a cell and posting it, how many cell texts each step read, and
// File > Save of a file of that size in the real main window.
// Each step's result is checked (the cursor where the key puts it, the fitted widths, the posted text,
// a screenful of texts read); a failed check makes it exit with status 1. Then the New command and the
// structure editor with 1000 fields.
//
//   QT_QPA_PLATFORM=offscreen zds-gui-bench [records ...]     (default: 100000 1000000)
#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QTimer>

#include "app/editor.h"
#include "app/main.h"
#include "bench_table.h"
#include "paint_watch.h"
#include "table/table_file.h"
#include "table/table_model.h"
#include "tests/gui/scripted_prompts.h"
#include "widgets/data_grid.h"
#include "widgets/data_source.h"
#include "widgets/prompts.h"

namespace {

// A step whose paint has not come after this long is measured as this long.
constexpr double kPaintLimitMs = 10000;

// Problems found by the checks; any of them makes the benchmark fail.
int failures = 0;

void Expect(bool condition, int records, const std::string& what) {
    if (condition) return;
    ++failures;
    std::fprintf(stderr, "zds-gui-bench: %d records: %s\n", records, what.c_str());
}

// The main window's column fitting, with its own function. Checks what the fitting promises: the String
// columns share the room, every other column keeps at least the width its text needs, and the columns end
// inside the grid (no horizontal scroll bar).
void Refit(DataGrid& grid, int records) {
    FitGridColumns(grid);
    int total = grid.IndicatorWidth();
    for (int c = 0; c < grid.FieldCount(); ++c) {
        const int width = grid.ColumnPixelWidth(c);
        total += width;
        const zds::Field* field = grid.FieldAt(c);
        if (field && field->DataType() != zds::ftString)
            Expect(width >= grid.DefaultColumnPixelWidth(c), records,
                   "column " + std::to_string(c) + " is " + std::to_string(width) +
                       " pixels wide, its text needs " + std::to_string(grid.DefaultColumnPixelWidth(c)));
    }
    Expect(total <= grid.ClientWidth(), records,
           "the columns take " + std::to_string(total) + " pixels of " + std::to_string(grid.ClientWidth()));
}

// The grid reads the cell texts of what it shows, never a column's worth.
void ExpectFewReads(long long reads, int records, const char* step) {
    Expect(reads < 10000, records, std::string(step) + " read " + std::to_string(reads) + " cell texts");
}

void SendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers, const QString& text = QString()) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &release);
}

struct Figures {
    double fill = 0, firstPaint = 0, ctrlEnd = 0, ctrlHome = 0, refit = 0, editPost = 0, editPostMax = 0;
    double editorSave = 0;
    long long readsBind = 0, readsEnd = 0, readsRefit = 0, readsEdit = 0;
};

Figures Measure(int records) {
    Figures f;
    zds::Table table("cdsZDS1");
    auto start = Clock::now();
    FillWindowBenchTable(table, records);
    f.fill = MsSince(start);

    // Stands in for the main window's get-text hook, and counts what the grid asks for.
    long long reads = 0;
    for (int c = 0; c < table.FieldCount(); ++c) {
        table.Fields(c).OnGetText = [&reads](zds::Field& field, std::string& text, bool) {
            ++reads;
            text = field.AsString();
        };
    }

    QWidget window;
    window.resize(764, 541);
    auto* layout = new QVBoxLayout(&window);
    auto* grid = new DataGrid(&window);
    layout->addWidget(grid);
    window.show();
    while (!window.windowHandle() || !window.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    grid->setFocus();
    PaintWatch watch;
    grid->viewport()->installEventFilter(&watch);

    DataSource source;
    reads = 0;
    int before = watch.paints;
    start = Clock::now();
    source.SetDataSet(&table);
    grid->SetDataSource(&source);
    for (int c = 0; c < table.FieldCount(); ++c)
        grid->SetEllipsisButton(c, table.Fields(c).DataType() == zds::ftString);
    Refit(*grid, records);
    WaitForPaint(watch, before, kPaintLimitMs);
    f.firstPaint = MsSince(start);
    f.readsBind = reads;
    Expect(watch.paints > before, records, "no paint after binding");
    Expect(grid->model() && grid->model()->rowCount() == records && grid->FieldCount() == table.FieldCount(),
           records, "the grid does not show the table's records and fields");
    ExpectFewReads(f.readsBind, records, "binding");

    reads = 0;
    before = watch.paints;
    start = Clock::now();
    SendKey(grid, Qt::Key_End, Qt::ControlModifier);
    WaitForPaint(watch, before, kPaintLimitMs);
    f.ctrlEnd = MsSince(start);
    f.readsEnd = reads;
    Expect(table.RecNo() == records - 1 && grid->currentIndex().row() == records - 1, records,
           "Ctrl+End left the cursor on record " + std::to_string(table.RecNo()));
    ExpectFewReads(f.readsEnd, records, "Ctrl+End");

    before = watch.paints;
    start = Clock::now();
    SendKey(grid, Qt::Key_Home, Qt::ControlModifier);
    WaitForPaint(watch, before, kPaintLimitMs);
    f.ctrlHome = MsSince(start);
    Expect(table.RecNo() == 0 && grid->currentIndex().row() == 0, records,
           "Ctrl+Home left the cursor on record " + std::to_string(table.RecNo()));

    // A resize-like refit, averaged over a few window widths.
    reads = 0;
    const int widths[] = {900, 700, 1000, 764};
    double total = 0;
    for (int width : widths) {
        window.resize(width, 541);
        QCoreApplication::processEvents();
        before = watch.paints;
        start = Clock::now();
        Refit(*grid, records);
        WaitForPaint(watch, before, kPaintLimitMs);
        total += MsSince(start);
    }
    f.refit = total / std::size(widths);
    f.readsRefit = reads;
    ExpectFewReads(f.readsRefit, records, "the refits");

    // Type into a cell in the middle of the table and post it by moving down, five times on neighbouring
    // records: the first edit also creates the cell editor, so the median is the typical edit and the
    // largest is shown beside it.
    std::vector<double> edits;
    for (int i = 0; i < 5; ++i) {
        const int row = records / 2 + 2 * i;
        table.MoveTo(row);
        QCoreApplication::processEvents();
        reads = 0;
        before = watch.paints;
        start = Clock::now();
        SendKey(grid, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        if (QWidget* editor = grid->CellEditor()) SendKey(editor, Qt::Key_Down, Qt::NoModifier);
        WaitForPaint(watch, before, kPaintLimitMs);
        edits.push_back(MsSince(start));
        f.readsEdit = reads;
        Expect(table.State() == zds::dsBrowse && table.RecNo() == row + 1 && table.AsStringAt(row, 0) == "x",
               records, "typing into record " + std::to_string(row) + " and moving down did not post \"x\"");
        Expect(table.AsStringAt(row + 1, 0) == "Name " + std::to_string(row + 1), records,
               "the record below the edited one changed");
        ExpectFewReads(f.readsEdit, records, "an edit");
    }
    std::sort(edits.begin(), edits.end());
    f.editPost = edits[edits.size() / 2];
    f.editPostMax = edits.back();

    grid->SetDataSource(nullptr);
    return f;
}

// File > Save in the real main window, progress bar included: the table is opened from a file as the user
// would, then saved over it. The saved file must be the file that was opened (the same bytes count) and no
// prompt may have come up.
double MeasureEditorSave(int records) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.zds"));
    {
        zds::Table table("cdsZDS1");
        FillWindowBenchTable(table, records);
        zds::WriteTableFile(path.toStdString(), zds::Encoding::UTF8, '"', table);
    }
    const qint64 size = QFileInfo(path).size();
    ScriptedPrompts prompts;
    Editor editor(prompts);
    TMainForm& form = editor.MainForm;
    form.show();
    form.RunCommand([&] { form.OpenFile(path); });
    if (!form.TableShown() || form.CurrentTable->RecordCount() != records) {
        Expect(false, records, "the benchmark table did not open in the window");
        return 0;
    }
    QCoreApplication::processEvents();
    const auto start = Clock::now();
    form.actSave->trigger();
    const double ms = MsSince(start);
    Expect(prompts.Problems().isEmpty() && prompts.Calls().isEmpty() && QFileInfo(path).size() == size,
           records, "File > Save did not write the opened file again");
    return ms;
}

// New with 1000 fields, and the structure editor over them: the count raised from 1 to 1000 one step at a
// time, the New command from its dialog to the painted table, and Table Configuration from its dialog to the
// changed table, each accepted as it is.
void MeasureThousandFields() {
    ScriptedPrompts prompts;
    Editor editor(prompts);
    editor.MainForm.show();
    QCoreApplication::processEvents();
    TfmNewTable& newTable = editor.fmNewTable;
    auto start = Clock::now();
    newTable.udFieldCount->SetPosition(1000);
    const double raise = MsSince(start);

    QTimer::singleShot(0, &newTable, [&] { newTable.accept(); });
    start = Clock::now();
    editor.MainForm.actNew->trigger();
    QCoreApplication::processEvents();
    const double command = MsSince(start);

    TfmEditTable& editTable = editor.fmEditTable;
    QTimer::singleShot(0, &editTable, [&] { editTable.accept(); });
    start = Clock::now();
    editor.MainForm.actChangeTableStructure->trigger();
    QCoreApplication::processEvents();
    const double change = MsSince(start);
    Expect(editor.MainForm.CurrentTable && editor.MainForm.CurrentTable->FieldCount() == 1000 &&
               prompts.Problems().isEmpty(),
           0, "New and Table Configuration with 1000 fields did not go through");

    std::printf("\n1000 fields\n");
    std::printf("%-48s%11.2f ms  (%.3f ms a step)\n", "New dialog: count raised from 1 to 1000", raise,
                raise / 999);
    std::printf("%-48s%11.2f ms\n", "New: dialog shown, OK, table created and shown", command);
    std::printf("%-48s%11.2f ms\n", "Table Configuration: editor filled, OK, changed", change);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {100000, 1000000};

    std::vector<Figures> figures;
    for (int size : sizes) {
        figures.push_back(Measure(size));
        figures.back().editorSave = MeasureEditorSave(size);
    }

    std::printf("%-36s", "records");
    for (int size : sizes) std::printf("%14d", size);
    std::printf("\n");
    auto line = [&](const char* label, auto member, const char* unit) {
        std::printf("%-36s", label);
        for (const Figures& f : figures) {
            if constexpr (std::is_same_v<decltype(f.*member), const double&>)
                std::printf("%11.2f %s", f.*member, unit);
            else
                std::printf("%11lld %s", f.*member, unit);
        }
        std::printf("\n");
    };
    line("fill (table filler)", &Figures::fill, "ms");
    line("bind to first paint (target < 200)", &Figures::firstPaint, "ms");
    line("Ctrl+End (target < 50 with Home)", &Figures::ctrlEnd, "ms");
    line("Ctrl+Home", &Figures::ctrlHome, "ms");
    line("column refit and paint", &Figures::refit, "ms");
    line("type, commit, post: median of 5 (target < 10)", &Figures::editPost, "ms");
    line("type, commit, post: largest of 5", &Figures::editPostMax, "ms");
    line("File > Save in the window (target < 600)", &Figures::editorSave, "ms");
    line("cell texts read: bind", &Figures::readsBind, "  ");
    line("cell texts read: Ctrl+End", &Figures::readsEnd, "  ");
    line("cell texts read: refits", &Figures::readsRefit, "  ");
    line("cell texts read: edit and post", &Figures::readsEdit, "  ");
    MeasureThousandFields();
    if (failures) std::fprintf(stderr, "zds-gui-bench: %d checks failed\n", failures);
    return failures == 0 ? 0 : 1;
}
