// The data-aware controls: the grid over a live table (keys, editing, null cells, columns, cursor),
// and the navigator. The grid's item model is checked by QAbstractItemModelTester in every test.
#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <memory>
#include <optional>

#include "table/table_model.h"
#include "widgets/data_grid.h"
#include "widgets/data_grid_model.h"
#include "widgets/data_source.h"
#include "widgets/db_navigator.h"
#include "widgets/prompts.h"

namespace {

// The grid's and the navigator's boxes, recorded: failures by their text, questions answered with
// `confirm`. With `modal` a failure is shown in a real message box, closed right after it opened.
struct RecordingPrompts : Prompts {
    QStringList errors;
    QStringList questions;
    bool confirm = true;
    bool modal = false;

    bool Question(const QString&, const QString& text, Buttons) override {
        questions << text;
        return confirm;
    }
    void Message(const QString& caption, const QString& text, Icon) override {
        errors << text;
        if (!modal) return;
        QTimer::singleShot(0, [] {
            if (QWidget* box = QApplication::activeModalWidget()) box->close();
        });
        QMessageBox::critical(QApplication::activeWindow(), caption, text);
    }
    std::optional<QString> OpenFileName(const QString&) override { return std::nullopt; }
    std::optional<QString> SaveFileName(const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
};

struct Row {
    const char* name;
    std::optional<double> amount;
    std::optional<bool> paid;
};

// Name String(8), Amount Float, Paid Boolean; distinct values per column, one null in each of the
// last two. The cursor ends on the first record.
void FillTable(zds::Table& table, const std::vector<Row>& rows) {
    auto& defs = table.GetFieldDefs();
    defs.Clear();
    auto& name = defs.AddFieldDef();
    name.SetName("Name");
    name.SetDataType(zds::ftString);
    name.SetSize(8);
    auto& amount = defs.AddFieldDef();
    amount.SetName("Amount");
    amount.SetDataType(zds::ftFloat);
    auto& paid = defs.AddFieldDef();
    paid.SetName("Paid");
    paid.SetDataType(zds::ftBoolean);
    table.CreateDataSet();
    for (const Row& row : rows) {
        table.Append();
        table.Fields(0).SetAsString(row.name);
        if (row.amount) table.Fields(1).SetAsFloat(*row.amount);
        if (row.paid) table.Fields(2).SetAsBoolean(*row.paid);
        table.Post();
    }
    table.First();
}

const std::vector<Row> kRows = {
    {"Alpha", 1.5, true},
    {"Beta", std::nullopt, false},
    {"Gamma", -2, std::nullopt},
    {"Delta", 40, true},
};

// Stands in for the main window's set-text hook of a Number cell: a text that is not a number is refused.
void RefuseNonNumbers(zds::Field& field) {
    field.OnSetText = [](zds::Field& sender, std::string_view text) {
        if (text.empty()) {
            sender.Clear();
            return;
        }
        std::size_t used = 0;
        double value = 0;
        try {
            value = std::stod(std::string(text), &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used != text.size()) throw zds::Error("'" + std::string(text) + "' is not a valid number.");
        sender.SetAsFloat(value);
    };
}

QString Cell(const zds::Table& table, int row, int field) {
    return QString::fromStdString(table.AsStringAt(row, field));
}

}  // namespace

class TestWidgets : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<zds::Table> table_;
    std::unique_ptr<DataSource> source_;
    std::unique_ptr<DataGrid> grid_;
    std::unique_ptr<QAbstractItemModelTester> tester_;
    RecordingPrompts prompts_;

    // The grid bound to a fresh table, shown and focused, its failures and questions recorded.
    void Bind(const std::vector<Row>& rows = kRows) {
        FillTable(*table_, rows);
        source_->SetDataSet(table_.get());
        grid_->SetDataSource(source_.get(), &prompts_);
    }

    // Sends a key where the user's keystroke would go: the open cell editor, else the grid.
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = grid_->CellEditor() ? grid_->CellEditor() : grid_.get();
        QTest::keyClick(target, key, modifiers);
    }

    void Type(const QString& text) {
        for (QChar c : text) {
            QWidget* target = grid_->CellEditor() ? grid_->CellEditor() : grid_.get();
            QTest::keyClick(target, c.toLatin1());
        }
    }

    QString EditorText() const {
        auto* line = qobject_cast<QLineEdit*>(grid_->CellEditor());
        return line ? line->text() : QString();
    }

    void GoTo(int row, int column) {
        grid_->setCurrentIndex(grid_->model()->index(row, column));
        QCOMPARE(table_->RecNo(), row);
    }

    QColor PixelAtCell(int row, int column) {
        const QRect cell = grid_->visualRect(grid_->model()->index(row, column));
        const QImage image = grid_->viewport()->grab().toImage();
        return image.pixelColor(cell.center());
    }

  private slots:
    void init() {
        table_ = std::make_unique<zds::Table>("cdsZDS1");
        source_ = std::make_unique<DataSource>();
        grid_ = std::make_unique<DataGrid>();
        tester_ = std::make_unique<QAbstractItemModelTester>(
            grid_->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        prompts_ = RecordingPrompts();
        grid_->resize(500, 300);
        grid_->show();
        grid_->activateWindow();
        grid_->setFocus();
        QVERIFY(QTest::qWaitForWindowActive(grid_.get()));
    }

    void cleanup() {
        tester_.reset();
        grid_.reset();
        source_.reset();
        table_.reset();
    }

    // Hiding the focused grid inside a window hands the focus on through focusNextPrevChild; that must not
    // act as Tab and move the current cell (the editor hides the grid while it saves).
    void hidingTheFocusedGridKeepsTheCurrentCell() {
        Bind();
        QWidget window;
        auto* other = new QLineEdit(&window);
        other->move(0, 320);
        grid_->setParent(&window);
        auto giveBack = qScopeGuard([this] { grid_->setParent(nullptr); });
        window.resize(520, 360);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        grid_->setFocus();
        QCOMPARE(grid_->currentIndex(), grid_->model()->index(0, 0));
        grid_->hide();
        QCOMPARE(grid_->currentIndex(), grid_->model()->index(0, 0));
        grid_->show();
        QCOMPARE(grid_->currentIndex(), grid_->model()->index(0, 0));
    }

    void bindingShowsFieldsInOrder() {
        QCOMPARE(grid_->FieldCount(), 0);
        QCOMPARE(grid_->SelectedField(), nullptr);
        Bind();
        QCOMPARE(grid_->FieldCount(), 3);
        QCOMPARE(grid_->model()->rowCount(), 4);
        QCOMPARE(grid_->model()->headerData(2, Qt::Horizontal).toString(), QString("Paid"));
        QCOMPARE(grid_->model()->index(2, 1).data().toString(), QString("-2"));
        QCOMPARE(grid_->model()->index(1, 1).data(DataGridModel::NullRole).toBool(), true);
        QCOMPARE(grid_->currentIndex(), grid_->model()->index(0, 0));
        QCOMPARE(grid_->SelectedField(), &table_->Fields(0));

        // Closing the table empties the grid; unbinding leaves no columns.
        table_->Close();
        QCOMPARE(grid_->FieldCount(), 0);
        table_->Open();
        QCOMPARE(grid_->model()->rowCount(), 4);
        grid_->SetDataSource(nullptr);
        QCOMPARE(grid_->FieldCount(), 0);
        QCOMPARE(grid_->model()->rowCount(), 0);
    }

    void textsComeFromTheHooks() {
        Bind();
        table_->Fields(2).OnGetText = [](zds::Field& field, std::string& text, bool display) {
            text = field.IsNull() ? "" : field.AsBoolean() ? "true" : "false";
            if (!display) text += "?";
        };
        QCOMPARE(grid_->model()->index(0, 2).data(Qt::DisplayRole).toString(), QString("true"));
        QCOMPARE(grid_->model()->index(1, 2).data(Qt::EditRole).toString(), QString("false?"));
        QCOMPARE(grid_->model()->index(2, 2).data(Qt::DisplayRole).toString(), QString());
        // A hook that throws shows an empty cell instead of taking the paint down.
        table_->Fields(0).OnGetText = [](zds::Field&, std::string&, bool) { throw zds::Error("broken"); };
        QCOMPARE(grid_->model()->index(0, 0).data().toString(), QString());
        grid_->viewport()->grab();
    }

    void columnWidthsFollowDisplayWidths() {
        Bind();
        const int digit = grid_->fontMetrics().horizontalAdvance(QLatin1Char('0'));
        auto title = [this](const char* text) {
            return grid_->horizontalHeader()->fontMetrics().horizontalAdvance(QString(text)) + 4;
        };
        QCOMPARE(grid_->ColumnPixelWidth(0), std::max(8 * digit + 4, title("Name")));
        QCOMPARE(grid_->ColumnPixelWidth(1), std::max(10 * digit + 4, title("Amount")));
        QCOMPARE(grid_->ColumnPixelWidth(2), std::max(6 * digit + 4, title("Paid")));

        // A pixel width is kept as the nearest whole number of characters.
        grid_->SetColumnPixelWidth(1, 20 * digit + 4 + digit / 2 - 1);
        QCOMPARE(table_->Fields(1).DisplayWidth(), 20);
        QCOMPARE(grid_->ColumnPixelWidth(1), 20 * digit + 4);
        // The title is the floor.
        grid_->SetColumnPixelWidth(1, 3);
        QCOMPARE(table_->Fields(1).DisplayWidth(), 0);
        QCOMPARE(grid_->ColumnPixelWidth(1), title("Amount"));
        // Dragging a separator goes through the same rounding.
        grid_->horizontalHeader()->resizeSection(0, 12 * digit + 5);
        QCOMPARE(table_->Fields(0).DisplayWidth(), 12);
        QCOMPARE(grid_->ColumnPixelWidth(0), std::max(12 * digit + 4, title("Name")));

        // Without a vertical scroll bar the client width is the inside of the frame.
        QCOMPARE(grid_->ClientWidth(), grid_->width() - 2 * grid_->frameWidth());
    }

    void navigationKeys_data() {
        QTest::addColumn<QList<int>>("keys");  // key, modifiers pairs
        QTest::addColumn<int>("startRow");
        QTest::addColumn<int>("startColumn");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("state");

        const int none = Qt::NoModifier, ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
        QTest::newRow("down") << QList<int>{Qt::Key_Down, none} << 0 << 1 << 1 << 1 << 4
                              << int(zds::dsBrowse);
        QTest::newRow("up") << QList<int>{Qt::Key_Up, none} << 2 << 1 << 1 << 1 << 4 << int(zds::dsBrowse);
        QTest::newRow("up on the first record")
            << QList<int>{Qt::Key_Up, none} << 0 << 0 << 0 << 0 << 4 << int(zds::dsBrowse);
        QTest::newRow("down on the last record appends")
            << QList<int>{Qt::Key_Down, none} << 3 << 2 << 4 << 2 << 5 << int(zds::dsInsert);
        QTest::newRow("down again keeps one empty new record")
            << QList<int>{Qt::Key_Down, none, Qt::Key_Down, none} << 3 << 0 << 4 << 0 << 5
            << int(zds::dsInsert);
        QTest::newRow("up leaves an unchanged new record") << QList<int>{Qt::Key_Down, none, Qt::Key_Up, none}
                                                           << 3 << 0 << 3 << 0 << 4 << int(zds::dsBrowse);
        QTest::newRow("tab") << QList<int>{Qt::Key_Tab, none} << 1 << 0 << 1 << 1 << 4 << int(zds::dsBrowse);
        QTest::newRow("tab at the row's end")
            << QList<int>{Qt::Key_Tab, none} << 1 << 2 << 2 << 0 << 4 << int(zds::dsBrowse);
        QTest::newRow("shift+tab") << QList<int>{Qt::Key_Backtab, shift} << 1 << 1 << 1 << 0 << 4
                                   << int(zds::dsBrowse);
        QTest::newRow("shift+tab at the row's start")
            << QList<int>{Qt::Key_Backtab, shift} << 2 << 0 << 1 << 2 << 4 << int(zds::dsBrowse);
        QTest::newRow("home") << QList<int>{Qt::Key_Home, none} << 2 << 2 << 2 << 0 << 4
                              << int(zds::dsBrowse);
        QTest::newRow("end") << QList<int>{Qt::Key_End, none} << 2 << 0 << 2 << 2 << 4 << int(zds::dsBrowse);
        QTest::newRow("ctrl+end") << QList<int>{Qt::Key_End, ctrl} << 1 << 1 << 3 << 1 << 4
                                  << int(zds::dsBrowse);
        QTest::newRow("ctrl+home") << QList<int>{Qt::Key_Home, ctrl} << 3 << 2 << 0 << 2 << 4
                                   << int(zds::dsBrowse);
        QTest::newRow("insert") << QList<int>{Qt::Key_Insert, none} << 2 << 1 << 2 << 1 << 5
                                << int(zds::dsInsert);
        QTest::newRow("page down") << QList<int>{Qt::Key_PageDown, none} << 0 << 0 << 3 << 0 << 4
                                   << int(zds::dsBrowse);
        QTest::newRow("right") << QList<int>{Qt::Key_Right, none} << 0 << 0 << 0 << 1 << 4
                               << int(zds::dsBrowse);
    }

    void navigationKeys() {
        QFETCH(QList<int>, keys);
        QFETCH(int, startRow);
        QFETCH(int, startColumn);
        Bind();
        GoTo(startRow, startColumn);
        for (qsizetype i = 0; i + 1 < keys.size(); i += 2)
            Key(Qt::Key(keys[i]), Qt::KeyboardModifiers(keys[i + 1]));
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(int, records);
        QFETCH(int, state);
        QCOMPARE(table_->RecNo(), row);
        QCOMPARE(grid_->currentIndex().row(), row);
        QCOMPARE(grid_->currentIndex().column(), column);
        QCOMPARE(table_->RecordCount(), records);
        QCOMPARE(int(table_->State()), state);
        QVERIFY(prompts_.errors.isEmpty());
    }

    // Grid keys pressed while the cell editor holds typed text: the text goes to the cell it was typed in
    // (or away with its record) and never into the cell the key moves to.
    void keysWithTheEditorOpen_data() {
        QTest::addColumn<QList<int>>(
            "keys");  // key, modifiers pairs, pressed after typing "75" into (1, Amount)
        QTest::addColumn<QString>("more");  // typed after the keys, then Return
        QTest::addColumn<QString>("text");  // the text stored ...
        QTest::addColumn<int>("textRow");   // ... in this record of Amount; -1: in none
        QTest::addColumn<int>("row");       // the current cell afterwards
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("records");

        const int none = Qt::NoModifier, ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
        auto row = [](const char* name, QList<int> keys) -> QTestData& {
            return QTest::newRow(name) << keys;
        };
        row("ctrl+delete", {Qt::Key_Delete, ctrl}) << ""
                                                   << "75" << -1 << 1 << 1 << 3;
        row("insert", {Qt::Key_Insert, none}) << ""
                                              << "75" << 2 << 1 << 1 << 5;
        row("up", {Qt::Key_Up, none}) << ""
                                      << "75" << 1 << 0 << 1 << 4;
        row("down", {Qt::Key_Down, none}) << ""
                                          << "75" << 1 << 2 << 1 << 4;
        row("tab", {Qt::Key_Tab, none}) << ""
                                        << "75" << 1 << 1 << 2 << 4;
        row("shift+tab", {Qt::Key_Backtab, shift}) << ""
                                                   << "75" << 1 << 1 << 0 << 4;
        row("page up", {Qt::Key_PageUp, none}) << ""
                                               << "75" << 1 << 0 << 1 << 4;
        row("page down", {Qt::Key_PageDown, none}) << ""
                                                   << "75" << 1 << 3 << 1 << 4;
        row("ctrl+home", {Qt::Key_Home, ctrl}) << ""
                                               << "75" << 1 << 0 << 1 << 4;
        row("ctrl+end", {Qt::Key_End, ctrl}) << ""
                                             << "75" << 1 << 3 << 1 << 4;
        row("right at the end", {Qt::Key_Right, none}) << ""
                                                       << "75" << 1 << 1 << 2 << 4;
        row("left at the start", {Qt::Key_Home, none, Qt::Key_Left, none}) << ""
                                                                           << "75" << 1 << 1 << 0 << 4;
        row("left inside the text", {Qt::Key_Left, none}) << "0"
                                                          << "705" << 1 << 1 << 1 << 4;
        row("right inside the text", {Qt::Key_Home, none, Qt::Key_Right, none}) << "0"
                                                                                << "705" << 1 << 1 << 1 << 4;
        row("right with text selected", {Qt::Key_Left, shift, Qt::Key_Right, none})
            << "0"
            << "750" << 1 << 1 << 1 << 4;
    }

    void keysWithTheEditorOpen() {
        QFETCH(QList<int>, keys);
        QFETCH(QString, more);
        QFETCH(QString, text);
        QFETCH(int, textRow);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(int, records);
        Bind();
        GoTo(1, 1);
        Type("75");
        QVERIFY(grid_->CellEditor());
        for (qsizetype i = 0; i + 1 < keys.size(); i += 2)
            Key(Qt::Key(keys[i]), Qt::KeyboardModifiers(keys[i + 1]));
        if (!more.isEmpty()) {
            Type(more);
            Key(Qt::Key_Return);
        }
        QCOMPARE(grid_->CellEditor(), nullptr);
        QCOMPARE(table_->RecordCount(), records);
        QCOMPARE(table_->RecNo(), row);
        QCOMPARE(grid_->currentIndex(), grid_->model()->index(row, column));
        // The text is in the expected cell and in no other; the Boolean beside it has kept its value.
        QList<QPoint> found;
        QStringList paid;
        for (int r = 0; r < table_->RecordCount(); ++r) {
            for (int c = 0; c < 3; ++c)
                if (Cell(*table_, r, c) == text) found << QPoint(c, r);
            paid << Cell(*table_, r, 2);
        }
        QCOMPARE(found, textRow < 0 ? QList<QPoint>{} : QList<QPoint>{QPoint(1, textRow)});
        QCOMPARE(paid.count("Wahr"), 2);
        QVERIFY(prompts_.errors.isEmpty());
    }

    void oneColumnGridHomeEndMoveRecords() {
        auto& def = table_->GetFieldDefs().AddFieldDef();
        def.SetName("Only");
        def.SetDataType(zds::ftString);
        table_->CreateDataSet();
        for (const char* text : {"a", "b", "c"}) {
            table_->Append();
            table_->Fields(0).SetAsString(text);
            table_->Post();
        }
        table_->First();
        source_->SetDataSet(table_.get());
        grid_->SetDataSource(source_.get(), &prompts_);
        Key(Qt::Key_End);
        QCOMPARE(table_->RecNo(), 2);
        QCOMPARE(grid_->currentIndex().row(), 2);
        Key(Qt::Key_Home);
        QCOMPARE(table_->RecNo(), 0);
    }

    void typingEditsAndLeavingPosts() {
        Bind();
        GoTo(1, 0);
        Type("Zed");
        QCOMPARE(EditorText(), QString("Zed"));
        QCOMPARE(table_->State(), zds::dsEdit);
        QCOMPARE(grid_->model()->headerData(1, Qt::Vertical).toString(), QString("I"));
        Key(Qt::Key_Down);
        QCOMPARE(grid_->CellEditor(), nullptr);
        QCOMPARE(table_->State(), zds::dsBrowse);
        QCOMPARE(Cell(*table_, 1, 0), QString("Zed"));
        QCOMPARE(table_->RecNo(), 2);

        // F2 opens the editor on the current text; the record enters edit mode with the first change.
        Key(Qt::Key_F2);
        QCOMPARE(EditorText(), QString("Gamma"));
        QCOMPARE(table_->State(), zds::dsBrowse);
        Key(Qt::Key_End);
        Key(Qt::Key_Backspace);
        QCOMPARE(table_->State(), zds::dsEdit);
        Key(Qt::Key_Tab);
        QCOMPARE(Cell(*table_, 2, 0), QString("Gamm"));
        QCOMPARE(grid_->currentIndex().column(), 1);
    }

    void typingIntoAnEmptyTableStartsARecord() {
        Bind({});
        QCOMPARE(grid_->model()->rowCount(), 0);
        Type("x");
        QCOMPARE(table_->State(), zds::dsInsert);
        QCOMPARE(table_->RecordCount(), 1);
        QCOMPARE(EditorText(), QString("x"));
        Key(Qt::Key_Return);
        QCOMPARE(Cell(*table_, 0, 0), QString("x"));
    }

    void escUndoesTypingThenCancelsTheEdit() {
        Bind();
        GoTo(0, 1);
        Type("77");
        QCOMPARE(table_->State(), zds::dsEdit);
        Key(Qt::Key_Escape);
        QCOMPARE(grid_->CellEditor(), nullptr);
        QCOMPARE(table_->State(), zds::dsEdit);
        QCOMPARE(Cell(*table_, 0, 1), QString("1.5"));
        Key(Qt::Key_Escape);
        QCOMPARE(table_->State(), zds::dsBrowse);

        // A committed but unposted value comes back too.
        Type("8");
        Key(Qt::Key_Return);
        QCOMPARE(Cell(*table_, 0, 1), QString("8"));
        Key(Qt::Key_Escape);
        QCOMPARE(Cell(*table_, 0, 1), QString("1.5"));
    }

    void stringEditorTakesSizeCharacters_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("ten letters") << QString("abcdefghij") << QString("abcdefgh");
        // U+1F600 is one character in two UTF-16 units: it counts once.
        QTest::newRow("beyond the basic plane") << QString("abc") + QString::fromUcs4(U"\U0001F600") + "defgh"
                                                << QString("abc") + QString::fromUcs4(U"\U0001F600") + "defg";
    }

    void stringEditorTakesSizeCharacters() {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        Bind();
        Key(Qt::Key_F2);
        auto* line = qobject_cast<QLineEdit*>(grid_->CellEditor());
        QVERIFY(line);
        line->selectAll();
        line->insert(typed);  // as a paste: cut at its end
        QCOMPARE(line->text(), kept);
        // At the limit, typing adds nothing.
        QTest::keyClick(line, Qt::Key_X);
        QCOMPARE(line->text(), kept);
        Key(Qt::Key_Return);
        QCOMPARE(Cell(*table_, 0, 0), kept);

        // Other columns have no limit.
        Key(Qt::Key_Right);
        Key(Qt::Key_F2);
        line = qobject_cast<QLineEdit*>(grid_->CellEditor());
        QVERIFY(line);
        QCOMPARE(line->maxLength(), std::numeric_limits<int>::max());
        QCOMPARE(line->validator(), nullptr);
    }

    void refusedTextStaysInTheEditor() {
        Bind();
        RefuseNonNumbers(table_->Fields(1));
        GoTo(0, 1);
        Type("1,5");
        Key(Qt::Key_Down);
        QCOMPARE(prompts_.errors, QStringList{"'1,5' is not a valid number."});
        QCOMPARE(EditorText(), QString("1,5"));
        QCOMPARE(table_->RecNo(), 0);
        QCOMPARE(table_->State(), zds::dsEdit);
        // Tab and a click elsewhere do not leave it either; the click asks no second time.
        Key(Qt::Key_Tab);
        QCOMPARE(EditorText(), QString("1,5"));
        const QRect other = grid_->visualRect(grid_->model()->index(2, 0));
        QTest::mouseClick(grid_->viewport(), Qt::LeftButton, {}, other.center());
        QCOMPARE(EditorText(), QString("1,5"));
        QCOMPARE(table_->RecNo(), 0);
        QCOMPARE(prompts_.errors.size(), 3);
        // A data source asking for the pending text (the navigator's post) is refused as well.
        QVERIFY(!source_->UpdateRecord());
        QCOMPARE(EditorText(), QString("1,5"));
        // Esc brings the old value back.
        Key(Qt::Key_Escape);
        QCOMPARE(grid_->CellEditor(), nullptr);
        Key(Qt::Key_Escape);
        QCOMPARE(Cell(*table_, 0, 1), QString("1.5"));

        // Corrected text goes through.
        prompts_.errors.clear();
        Type("2x");
        Key(Qt::Key_Return);
        QCOMPARE(prompts_.errors.size(), 1);
        Key(Qt::Key_Backspace);
        QCOMPARE(EditorText(), QString("2"));
        Key(Qt::Key_Down);
        QCOMPARE(Cell(*table_, 0, 1), QString("2"));
        QCOMPARE(table_->RecNo(), 1);
    }

    void refusalInAModalBoxKeepsTheEditor() {
        // The main window reports errors in a modal box, which takes the focus from the editor while
        // the text is being refused: that must neither commit again nor close the editor.
        QWidget window;
        auto* other = new QLineEdit(&window);
        grid_->setParent(&window);
        auto restore = qScopeGuard([this] { grid_->setParent(nullptr); });
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        Bind();
        RefuseNonNumbers(table_->Fields(1));
        prompts_.modal = true;
        grid_->setFocus();
        GoTo(0, 1);
        Type("abc");
        Key(Qt::Key_Down);
        QCOMPARE(prompts_.errors.size(), 1);
        QCOMPARE(EditorText(), QString("abc"));
        QCOMPARE(table_->RecNo(), 0);
        // The window gives the focus back to the editor when it is active again.
        QCOMPARE(window.focusWidget(), grid_->CellEditor());
        window.activateWindow();
        QTRY_COMPARE(QApplication::focusWidget(), grid_->CellEditor());
        // Leaving for another control of the window tries again and comes back to the editor.
        other->setFocus();
        QCOMPARE(prompts_.errors.size(), 2);
        // The window gives the focus back to the editor when it is active again.
        QCOMPARE(window.focusWidget(), grid_->CellEditor());
        window.activateWindow();
        QTRY_COMPARE(QApplication::focusWidget(), grid_->CellEditor());
        QCOMPARE(EditorText(), QString("abc"));
        Key(Qt::Key_Escape);
        QCOMPARE(grid_->CellEditor(), nullptr);
    }

    void ctrlZero_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("clears");
        QTest::newRow("ctrl+0") << int(Qt::Key_0) << int(Qt::ControlModifier) << true;
        QTest::newRow("ctrl+keypad 0")
            << int(Qt::Key_0) << int(Qt::ControlModifier | Qt::KeypadModifier) << false;
        QTest::newRow("ctrl+shift+0")
            << int(Qt::Key_0) << int(Qt::ControlModifier | Qt::ShiftModifier) << false;
        QTest::newRow("ctrl+alt+0") << int(Qt::Key_0) << int(Qt::ControlModifier | Qt::AltModifier) << false;
    }

    void ctrlZero() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, clears);
        Bind();
        GoTo(3, 1);
        Key(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(table_->IsNullAt(3, 1), clears);
        QCOMPARE(table_->State(), clears ? zds::dsEdit : zds::dsBrowse);
        if (!clears) return;
        // Also from inside the editor: the typed text goes with it.
        GoTo(3, 1);
        Key(Qt::Key_Left);
        Type("Q");
        Key(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(grid_->CellEditor(), nullptr);
        QVERIFY(table_->IsNullAt(3, 0));
        // Esc before posting brings the old values back.
        Key(Qt::Key_Escape);
        QCOMPARE(Cell(*table_, 3, 0), QString("Delta"));
        QCOMPARE(Cell(*table_, 3, 1), QString("40"));
    }

    // Ctrl with the key where a US keyboard has its 0, whatever character the layout gives it (a French
    // layout types "à" there).
    void ctrlZeroByKeyPosition() {
        Bind();
        GoTo(3, 1);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Agrave, Qt::ControlModifier, 19, 0x30, 0,
                        QStringLiteral("à"));
        QApplication::sendEvent(grid_.get(), &press);
        QVERIFY(table_->IsNullAt(3, 1));
        // Another key with Ctrl does not.
        GoTo(2, 1);
        QKeyEvent other(QEvent::KeyPress, Qt::Key_Eacute, Qt::ControlModifier, 18, 0x39, 0,
                        QStringLiteral("é"));
        QApplication::sendEvent(grid_.get(), &other);
        QVERIFY(!table_->IsNullAt(2, 1));
    }

    void ctrlZeroOnEmptyAndUnboundGrids() {
        Key(Qt::Key_0, Qt::ControlModifier);  // no table: nothing
        Bind({});
        Key(Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(table_->RecordCount(), 1);
        QCOMPARE(table_->State(), zds::dsInsert);
        QVERIFY(table_->IsNullAt(0, 0));
        QVERIFY(table_->Modified());
    }

    void nullCellsShowASilverBox() {
        Bind();
        const QColor silver(0xC0, 0xC0, 0xC0);
        QCOMPARE(PixelAtCell(1, 1), silver);   // null Amount
        QVERIFY(PixelAtCell(0, 1) != silver);  // a value
        QCOMPARE(PixelAtCell(2, 2), silver);   // null Paid
        // The focused cell shows as an empty cell; the box returns when the focus moves on.
        GoTo(1, 1);
        QVERIFY(PixelAtCell(1, 1) != silver);
        GoTo(0, 1);
        QCOMPARE(PixelAtCell(1, 1), silver);
        // Ctrl+0 shows the box as soon as the focus leaves the cell.
        Key(Qt::Key_0, Qt::ControlModifier);
        QVERIFY(PixelAtCell(0, 1) != silver);
        Key(Qt::Key_Right);
        QCOMPARE(PixelAtCell(0, 1), silver);
    }

    void deleteAsksFirst() {
        Bind();
        GoTo(1, 0);
        prompts_.confirm = false;
        Key(Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(prompts_.questions, QStringList{"Datensatz löschen?"});
        QCOMPARE(table_->RecordCount(), 4);
        prompts_.confirm = true;
        Key(Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(table_->RecordCount(), 3);
        QCOMPARE(Cell(*table_, 1, 0), QString("Gamma"));
        QCOMPARE(grid_->currentIndex().row(), table_->RecNo());
        // Plain Delete does nothing.
        Key(Qt::Key_Delete);
        QCOMPARE(table_->RecordCount(), 3);
        QCOMPARE(prompts_.questions.size(), 2);
    }

    void cursorAndCurrentCellFollowEachOther() {
        Bind();
        table_->Last();
        QCOMPARE(grid_->currentIndex().row(), 3);
        const QRect cell = grid_->visualRect(grid_->model()->index(1, 2));
        QTest::mouseClick(grid_->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(table_->RecNo(), 1);
        QCOMPARE(grid_->SelectedField(), &table_->Fields(2));

        // Clicking below an unchanged new record lands on the record clicked.
        GoTo(1, 0);
        Key(Qt::Key_Insert);
        QCOMPARE(table_->RecordCount(), 5);
        const QRect gamma = grid_->visualRect(grid_->model()->index(3, 0));
        QTest::mouseClick(grid_->viewport(), Qt::LeftButton, {}, gamma.center());
        QCOMPARE(table_->RecordCount(), 4);
        QCOMPARE(Cell(*table_, table_->RecNo(), 0), QString("Gamma"));
        QCOMPARE(grid_->currentIndex().row(), table_->RecNo());

        // A new sort order keeps the grid on the cursor's record.
        table_->AddIndex("byName", "Name");
        table_->SetIndexName("byName");
        QCOMPARE(grid_->model()->index(0, 0).data().toString(), QString("Alpha"));
        QCOMPARE(grid_->model()->index(1, 0).data().toString(), QString("Beta"));
        QCOMPARE(grid_->currentIndex().row(), table_->RecNo());
        QCOMPARE(grid_->model()->index(table_->RecNo(), 0).data().toString(), QString("Gamma"));
    }

    void postMovesTheRecordToItsSortedPlace() {
        Bind();
        table_->AddIndex("byName", "Name");
        table_->SetIndexName("byName");  // Alpha Beta Delta Gamma
        GoTo(0, 0);
        Type("Omega");
        Key(Qt::Key_Return);
        table_->Post();
        QCOMPARE(table_->RecNo(), 3);
        QCOMPARE(grid_->currentIndex().row(), 3);
        QCOMPARE(grid_->model()->index(3, 0).data().toString(), QString("Omega"));
        QCOMPARE(grid_->model()->index(0, 0).data().toString(), QString("Beta"));
    }

    void focusLossCancelsAnUnchangedNewRecord() {
        QWidget window;
        auto* other = new QLineEdit(&window);
        grid_->setParent(&window);
        auto restore = qScopeGuard([this] { grid_->setParent(nullptr); });
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        Bind();
        grid_->setFocus();
        GoTo(3, 0);
        Key(Qt::Key_Down);
        QCOMPARE(table_->RecordCount(), 5);
        other->setFocus();
        QCOMPARE(table_->RecordCount(), 4);
        QCOMPARE(table_->State(), zds::dsBrowse);
        // A changed one stays.
        grid_->setFocus();
        Key(Qt::Key_Down);
        Key(Qt::Key_0, Qt::ControlModifier);  // null is a change too
        other->setFocus();
        QCOMPARE(table_->RecordCount(), 5);
    }

    void draggingAColumnMovesItsField() {
        Bind();
        table_->Fields(2).SetDisplayWidth(15);
        QHeaderView* titles = grid_->horizontalHeader();
        titles->moveSection(2, 0);  // what a drag of the third title to the first place does
        QCOMPARE(table_->Fields(0).FieldName(), std::string("Paid"));
        QCOMPARE(table_->Fields(1).FieldName(), std::string("Name"));
        for (int column = 0; column < 3; ++column) QCOMPARE(titles->visualIndex(column), column);
        QCOMPARE(grid_->model()->headerData(0, Qt::Horizontal).toString(), QString("Paid"));
        QCOMPARE(grid_->model()->index(0, 0).data().toString(), QString("Wahr"));
        const int digit = grid_->fontMetrics().horizontalAdvance(QLatin1Char('0'));
        QCOMPARE(grid_->ColumnPixelWidth(0), 15 * digit + 4);
        // A title click sorts nothing and selects nothing.
        QVERIFY(!titles->sectionsClickable());
    }

    void ellipsisButtonCommitsThenSignals() {
        Bind();
        QSignalSpy clicked(grid_.get(), &DataGrid::editButtonClicked);
        auto* button = grid_->findChild<QToolButton*>("ellipsisButton");
        QVERIFY(button);
        QVERIFY(!button->isVisible());
        grid_->SetEllipsisButton(0, true);
        QVERIFY(grid_->HasEllipsisButton(0));
        QVERIFY(button->isVisible());
        Type("New");
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicked.size(), 1);
        QCOMPARE(Cell(*table_, 0, 0), QString("New"));
        Key(Qt::Key_Right);
        QVERIFY(!button->isVisible());
        // The flag goes with the field when the table is rebuilt.
        table_->Close();
        table_->Open();
        QVERIFY(!grid_->HasEllipsisButton(0));
    }

    // Ctrl+Enter opens the text dialog of a String cell, from the editor (its text handed over first) and
    // from the grid; in other columns it does nothing.
    void ctrlEnterOpensTheTextDialog() {
        Bind();
        QSignalSpy clicked(grid_.get(), &DataGrid::editButtonClicked);
        grid_->SetEllipsisButton(0, true);
        Type("New");
        Key(Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(clicked.size(), 1);
        QCOMPARE(grid_->CellEditor(), nullptr);
        QCOMPARE(Cell(*table_, 0, 0), QString("New"));
        Key(Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
        QCOMPARE(clicked.size(), 2);
        GoTo(0, 1);
        Type("3");
        Key(Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(clicked.size(), 2);
        QCOMPARE(EditorText(), QString("3"));
    }

    // Switching to another application keeps a refused text in the editor without a box; the refusal comes
    // with the next move inside the window.
    void switchingApplicationsKeepsTheEditor() {
        QWidget window;
        auto* other = new QLineEdit(&window);
        other->move(0, 320);
        grid_->setParent(&window);
        auto restore = qScopeGuard([this] { grid_->setParent(nullptr); });
        window.resize(520, 360);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        Bind();
        RefuseNonNumbers(table_->Fields(1));
        grid_->setFocus();
        GoTo(0, 1);
        Type("abc");
        QApplication::setActiveWindow(nullptr);
        QVERIFY(prompts_.errors.isEmpty());
        QCOMPARE(EditorText(), QString("abc"));
        QApplication::setActiveWindow(&window);
        QCOMPARE(QApplication::focusWidget(), grid_->CellEditor());
        QVERIFY(prompts_.errors.isEmpty());
        other->setFocus();
        QCOMPARE(prompts_.errors.size(), 1);
        QCOMPARE(EditorText(), QString("abc"));
    }

    void navigatorFollowsTheTable_data() {
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("editing");
        QTest::addColumn<QString>("enabled");  // first prior next last insert delete post cancel
        QTest::newRow("no table") << -1 << 0 << false << QString("00000000");
        QTest::newRow("empty table") << 0 << 0 << false << QString("00001000");
        QTest::newRow("first record") << 4 << 0 << false << QString("00111100");
        QTest::newRow("middle record") << 4 << 2 << false << QString("11111100");
        QTest::newRow("last record") << 4 << 3 << false << QString("11001100");
        QTest::newRow("editing") << 4 << 1 << true << QString("11111111");
    }

    void navigatorFollowsTheTable() {
        QFETCH(int, records);
        QFETCH(int, row);
        QFETCH(bool, editing);
        QFETCH(QString, enabled);
        DBNavigator navigator;
        navigator.SetDataSource(source_.get());
        if (records >= 0) {
            std::vector<Row> rows(kRows.begin(), kRows.begin() + records);
            Bind(rows);
            if (records > 0) table_->MoveTo(row);
            if (editing) table_->Edit();
        }
        const DBNavigator::NavigateBtn shown[] = {
            DBNavigator::nbFirst,  DBNavigator::nbPrior,  DBNavigator::nbNext, DBNavigator::nbLast,
            DBNavigator::nbInsert, DBNavigator::nbDelete, DBNavigator::nbPost, DBNavigator::nbCancel};
        QString states;
        for (auto kind : shown) states += navigator.Button(kind)->isEnabled() ? '1' : '0';
        QCOMPARE(states, enabled);
        QCOMPARE(navigator.Button(DBNavigator::nbEdit), nullptr);
        QCOMPARE(navigator.Button(DBNavigator::nbRefresh), nullptr);
    }

    void navigatorButtonsAct() {
        Bind();
        DBNavigator navigator;
        navigator.SetDataSource(source_.get(), &prompts_);
        prompts_.confirm = false;
        navigator.SetHints({"Erster", "Voriger", "Nächster", "Letzter", "Einfügen", "Löschen", "Bearbeiten",
                            "Speichern", "Abbrechen", "Aktualisieren"});
        QCOMPARE(navigator.findChild<QAbstractButton*>("nbPost")->toolTip(), QString("Speichern"));

        navigator.BtnClick(DBNavigator::nbLast);
        QCOMPARE(table_->RecNo(), 3);
        QCOMPARE(grid_->currentIndex().row(), 3);
        navigator.BtnClick(DBNavigator::nbPrior);
        QCOMPARE(table_->RecNo(), 2);
        navigator.BtnClick(DBNavigator::nbDelete);
        QCOMPARE(prompts_.questions, QStringList{"Datensatz löschen?"});
        QCOMPARE(table_->RecordCount(), 4);
        prompts_.confirm = true;
        navigator.BtnClick(DBNavigator::nbDelete);
        QCOMPARE(table_->RecordCount(), 3);

        // Post takes a text still typed in the grid's editor with it.
        GoTo(0, 0);
        Type("Typed");
        navigator.BtnClick(DBNavigator::nbPost);
        QCOMPARE(grid_->CellEditor(), nullptr);
        QCOMPARE(table_->State(), zds::dsBrowse);
        QCOMPARE(Cell(*table_, 0, 0), QString("Typed"));
        // Cancel throws a typed text away with the edit.
        Type("Gone");
        navigator.BtnClick(DBNavigator::nbCancel);
        QCOMPARE(grid_->CellEditor(), nullptr);
        QCOMPARE(Cell(*table_, 0, 0), QString("Typed"));
        navigator.BtnClick(DBNavigator::nbInsert);
        QCOMPARE(table_->State(), zds::dsInsert);
        QCOMPARE(grid_->model()->headerData(0, Qt::Vertical).toString(), QString("*"));
        navigator.BtnClick(DBNavigator::nbCancel);
        QCOMPARE(table_->RecordCount(), 3);
    }

    void rebuildingTheTableRebindsTheGrid() {
        Bind();
        zds::Table other("cdsZDS2");
        FillTable(other, {{"One", 1, true}, {"Two", 2, false}});
        GoTo(3, 2);
        table_->Swap(other);
        QCOMPARE(grid_->model()->rowCount(), 2);
        QCOMPARE(grid_->model()->index(1, 0).data().toString(), QString("Two"));
        QCOMPARE(grid_->currentIndex().row(), table_->RecNo());
        source_->SetDataSet(nullptr);
        QCOMPARE(grid_->FieldCount(), 0);
    }
};

QTEST_MAIN(TestWidgets)
#include "test_widgets.moc"
