#include "app/main.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cerrno>
#include <cfenv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/command_progress.h"
#include "app/data_module.h"
#include "app/info_dlg.h"
#include "app/tool_glyphs.h"
#include "csv/csv_import.h"
#include "csv/csv_sheet.h"
#include "csv/sheet_table.h"
#include "dialogs/csv_export.h"
#include "dialogs/edit_table.h"
#include "dialogs/new_table.h"
#include "dialogs/text_input.h"
#include "table/cell_text.h"
#include "table/table_file.h"
#include "table/table_structure.h"
#include "text/error.h"
#include "text/progress.h"
#include "widgets/data_grid.h"
#include "widgets/data_source.h"
#include "widgets/db_navigator.h"
#include "widgets/prompts.h"

namespace {

const QString kZdsFilter = QStringLiteral("Zorvan Data Sheet (*.zds);;Alle Dateien (*)");
const QString kCsvFilter = QStringLiteral("CSV (*.csv);;Alle Dateien (*)");
// The platform's caption of a confirmation box.
const QString kConfirmCaption = QStringLiteral("Bestätigen");
const QString kHandbookName = QStringLiteral("ZDS_Editor_1_5_Handbuch.pdf");

// File names go to the core as the bytes the file system uses.
std::string LocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A system message as the "Fehler" box shows it: without trailing blanks, control characters and full stops.
QString TrimSystemMessage(QString text) {
    while (!text.isEmpty() && (text.back() <= QLatin1Char(' ') || text.back() == QLatin1Char('.')))
        text.chop(1);
    return text;
}

// The reason line of a file that could not be read: the reader's message, and for text that is no UTF-8 the
// way to read it as ANSI.
QString OpenFailureReason(const char* message) {
    if (std::strcmp(message, zds::kNoUnicodeMappingMessage) == 0)
        return QStringLiteral(
            "The file is not UTF-8 text: it may be an ANSI file. Choose ANSI in the "
            "\"Codierung\" box and open it again.");
    return QString::fromUtf8(message);
}

// Lets go of everything a table holds: its fields, indexes and records.
void Discard(zds::Table& table) {
    zds::Table empty(table.Name());
    table.Swap(empty);
}

// Removes an index only when it is defined: a name left over from a failed step must not stop the next sort.
void RemoveIndex(zds::Table& table, const std::string& name) {
    if (name.empty()) return;
    for (const zds::IndexDef& def : table.IndexDefs()) {
        if (def.Name == name) {
            table.DeleteIndex(name);
            return;
        }
    }
}

}  // namespace

// Tells the window when a table's records or fields change: from then on the table is no longer what its
// file gives when read. It errs on the side of "changed" (an edit begun and cancelled counts), which only
// costs keeping the table in memory while the next one is read.
class DocumentWatch : public zds::TableListener {
  public:
    DocumentWatch(zds::Table& table, std::function<void(zds::Table&)> changed)
        : table_(table), changed_(std::move(changed)) {
        table_.AddListener(this);
    }
    ~DocumentWatch() override { table_.RemoveListener(this); }
    DocumentWatch(const DocumentWatch&) = delete;
    DocumentWatch& operator=(const DocumentWatch&) = delete;

    void TableChanged(const zds::TableEvent& event) override {
        switch (event.kind) {
            case zds::TableEvent::RowsInserted:
            case zds::TableEvent::RowsRemoved:
            case zds::TableEvent::RowChanged:
            case zds::TableEvent::RowMoved:
            case zds::TableEvent::FieldsMoved:
                changed_(table_);
                break;
            case zds::TableEvent::StateChanged:
                if (table_.State() == zds::dsEdit || table_.State() == zds::dsInsert) changed_(table_);
                break;
            default:
                // Reset (the window's own fills and swaps), the order and the cursor leave the values alone.
                break;
        }
    }

  private:
    zds::Table& table_;
    std::function<void(zds::Table&)> changed_;
};

class TMainForm::ReleaseGuard {
  public:
    explicit ReleaseGuard(TMainForm& form) : form_(form), released_(form.ReleaseShownTable()) {}
    ~ReleaseGuard() {
        const QString failure = Restore();
        if (!failure.isEmpty()) form_.prompts_.Failure(failure);
    }
    ReleaseGuard(const ReleaseGuard&) = delete;
    ReleaseGuard& operator=(const ReleaseGuard&) = delete;

    // The new table takes the place: the released one is not wanted back.
    void Keep() { released_.reset(); }
    // Brings the released table back now; the text says why that failed (empty when done or when nothing
    // was released).
    QString Restore() {
        if (!released_) return {};
        const ReleasedTable released = *released_;
        released_.reset();
        return form_.RestoreShownTable(released);
    }

  private:
    TMainForm& form_;
    std::optional<ReleasedTable> released_;
};

TMainForm::TMainForm(Prompts& prompts, QWidget* parent) : QMainWindow(parent), prompts_(prompts) {
    setObjectName(QStringLiteral("MainForm"));
    // The designed window font; where it is missing the font matching picks the nearest sans serif.
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    CreateActions();
    CreateMenus();
    CreateWorkArea();
    // A table file dropped on the window opens; another file goes to the CSV import.
    setAcceptDrops(true);

    // Client area 764 x 541 below the menu bar, centred on the screen.
    resize(764, 541 + menuBar()->sizeHint().height());
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        move(available.center() - rect().center());
    }
    FormCreate();
}

TMainForm::~TMainForm() {
    // The grid is destroyed with the window's base, after this part is gone; what it signals meanwhile (its
    // width changing while it is torn down) must not reach this window's handlers.
    if (dbgZDS) dbgZDS->disconnect(this);
}

QAction* TMainForm::NewAction(const char* name, void (TMainForm::*handler)()) {
    auto* action = new QAction(this);
    action->setObjectName(QLatin1String(name));
    connect(action, &QAction::triggered, this,
            [this, handler] { RunCommand([this, handler] { (this->*handler)(); }); });
    return action;
}

void TMainForm::CreateActions() {
    actNew = NewAction("actNew", &TMainForm::actNewExecute);
    actOpen = NewAction("actOpen", &TMainForm::actOpenExecute);
    actSave = NewAction("actSave", &TMainForm::actSaveExecute);
    actSaveAs = NewAction("actSaveAs", &TMainForm::actSaveAsExecute);
    actCSVImport = NewAction("actCSVImport", &TMainForm::actCSVImportExecute);
    actCSVExport = NewAction("actCSVExport", &TMainForm::actCSVExportExecute);
    actExit = NewAction("actExit", &TMainForm::actExitExecute);
    actChangeTableStructure =
        NewAction("actChangeTableStructure", &TMainForm::actChangeTableStructureExecute);
    actHelp = NewAction("actHelp", &TMainForm::actHelpExecute);
    actHandbook = NewAction("actHandbook", &TMainForm::actHandbookExecute);
    // The commands that need a table start disabled; ShowTable enables them.
    for (QAction* action : {actSave, actSaveAs, actCSVExport, actChangeTableStructure})
        action->setEnabled(false);
}

QAction* TMainForm::NewItem(QMenu* menu, const char* name, QAction* action, const QString& caption,
                            const QString& hint) {
    auto* item = menu->addAction(caption);
    item->setObjectName(QLatin1String(name));
    // A menu hint is a text of the item that nothing displays; the tool tip holds it (menus show no tool
    // tips).
    item->setToolTip(hint);
    item->setEnabled(action->isEnabled());
    connect(action, &QAction::enabledChanged, item, &QAction::setEnabled);
    connect(item, &QAction::triggered, action, &QAction::trigger);
    return item;
}

void TMainForm::CreateMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu"));
    FileMenu = bar->addMenu(QStringLiteral("&Datei"));
    FileMenu->setObjectName(QStringLiteral("FileMenu"));
    EditMenu = bar->addMenu(QStringLiteral("B&earbeiten"));
    EditMenu->setObjectName(QStringLiteral("EditMenu"));
    HelpMenu = bar->addMenu(QStringLiteral("&Hilfe"));
    HelpMenu->setObjectName(QStringLiteral("HelpMenu"));

    FileNewItem = NewItem(FileMenu, "FileNewItem", actNew, QStringLiteral("&Neu"),
                          QStringLiteral("Neue Datei erzeugen"));
    FileOpenItem = NewItem(FileMenu, "FileOpenItem", actOpen, QStringLiteral("Ö&ffnen..."),
                           QStringLiteral("Existierende Datei öffnen"));
    FileSaveItem = NewItem(FileMenu, "FileSaveItem", actSave, QStringLiteral("&Speichern"),
                           QStringLiteral("Aktuelle Datei speichern"));
    FileSaveAsItem = NewItem(FileMenu, "FileSaveAsItem", actSaveAs, QStringLiteral("Speichern &unter..."),
                             QStringLiteral("Aktuelle Datei unter neuem Namen speichern"));
    FileMenu->addSeparator();
    FileCSVImportItem = NewItem(FileMenu, "FileCSVImportItem", actCSVImport, QStringLiteral("Import CSV"),
                                QStringLiteral("CSV-Datei importieren"));
    FileCSVExportItem = NewItem(FileMenu, "FileCSVExportItem", actCSVExport, QStringLiteral("Export CSV"),
                                QStringLiteral("CSV-Datei exportieren"));
    FileMenu->addSeparator();
    FileExitItem = NewItem(FileMenu, "FileExitItem", actExit, QStringLiteral("&Beenden"),
                           QStringLiteral("Diese Anwendung beenden"));
    TabStructureItem =
        NewItem(EditMenu, "TabStructureItem", actChangeTableStructure,
                QStringLiteral("&Tabellenstruktur ändern..."), QStringLiteral("Tabellenstruktur ändern"));
    HelpAboutItem = NewItem(HelpMenu, "HelpAboutItem", actHelp, QStringLiteral("I&nfo..."),
                            QStringLiteral("Programminformationen anzeigen"));
    // Hidden by start-up; nothing else reaches the handbook command.
    HandbookItem = NewItem(HelpMenu, "HandbookItem", actHandbook, QStringLiteral("Handbuch"),
                           QStringLiteral("Handbuch öffnen"));
}

QToolButton* TMainForm::NewToolButton(QWidget* parent, const char* name, QAction* action, int left, int top,
                                      int width, int height) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoRaise(true);
    button->setGeometry(left, top, width, height);
    button->setIconSize(QSize(width - 7, height - 7));
    if (action) {
        button->setEnabled(action->isEnabled());
        connect(action, &QAction::enabledChanged, button, &QWidget::setEnabled);
        connect(button, &QToolButton::clicked, action, &QAction::trigger);
    }
    return button;
}

void TMainForm::CreateWorkArea() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("MainFormClient"));
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(central);

    auto panel = [](QWidget* parent, const char* name, bool bevel) {
        auto* frame = new QFrame(parent);
        frame->setObjectName(QLatin1String(name));
        frame->setFrameStyle(bevel ? QFrame::Panel | QFrame::Raised : QFrame::NoFrame);
        return frame;
    };

    // Tool bar: absolute places, as designed.
    SpeedBar = panel(central, "SpeedBar", true);
    SpeedBar->setFixedHeight(33);
    sbNew = NewToolButton(SpeedBar, "sbNew", actNew, 2, 4, 25, 25);
    sbNew->setIcon(ToolGlyphIcon(ToolGlyph::New));
    sbOpen = NewToolButton(SpeedBar, "sbOpen", actOpen, 33, 4, 25, 25);
    sbOpen->setIcon(ToolGlyphIcon(ToolGlyph::Open));
    sbSave = NewToolButton(SpeedBar, "sbSave", actSave, 62, 4, 25, 25);
    sbSave->setIcon(ToolGlyphIcon(ToolGlyph::Save));
    sbSaveAs = NewToolButton(SpeedBar, "sbSaveAs", actSaveAs, 88, 4, 25, 25);
    sbSaveAs->setIcon(ToolGlyphIcon(ToolGlyph::SaveAs));
    sbEditTable = NewToolButton(SpeedBar, "sbEditTable", actChangeTableStructure, 120, 4, 25, 25);
    sbEditTable->setIcon(ToolGlyphIcon(ToolGlyph::EditTable));
    sbNew->setToolTip(QStringLiteral("Neue Datei erzeugen"));
    sbOpen->setToolTip(QStringLiteral("Existierende Datei öffnen"));
    sbSave->setToolTip(QStringLiteral("Aktuelle Datei speichern"));
    sbSaveAs->setToolTip(QStringLiteral("Aktuelle Datei unter neuem Namen speichern"));
    sbEditTable->setToolTip(QStringLiteral("Tabellenstruktur ändern"));
    Label1 = new QLabel(QStringLiteral("Codierung: "), SpeedBar);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(320, 9, 60, Label1->sizeHint().height());
    cbCoding = new QComboBox(SpeedBar);
    cbCoding->setObjectName(QStringLiteral("cbCoding"));
    cbCoding->addItems({QStringLiteral("UTF8"), QStringLiteral("ANSI")});
    cbCoding->setGeometry(380, 4, 145, cbCoding->sizeHint().height());
    connect(cbCoding, &QComboBox::currentIndexChanged, this,
            [this] { RunCommand([this] { cbCodingChange(); }); });
    column->addWidget(SpeedBar);

    Panel1 = panel(central, "Panel1", true);
    Panel1->setFixedHeight(24);
    column->addWidget(Panel1);

    Panel2 = panel(central, "Panel2", true);
    column->addWidget(Panel2, 1);
    auto* work = new QVBoxLayout(Panel2);
    work->setContentsMargins(0, 0, 0, 0);
    work->setSpacing(0);

    // Navigator strip: the navigator at the left, the sort controls at the right end.
    Panel7 = panel(Panel2, "Panel7", false);
    Panel7->setFixedHeight(40);
    auto* strip = new QHBoxLayout(Panel7);
    // The navigator sits 17 pixels from the left and 8 below the strip's top edge.
    strip->setContentsMargins(17, 8, 0, 0);
    strip->setSpacing(0);
    DBNTable = new DBNavigator(Panel7);
    DBNTable->setObjectName(QStringLiteral("DBNTable"));
    DBNTable->setFixedSize(232, 24);
    DBNTable->SetHints({QStringLiteral("Erster Datensatz"), QStringLiteral("Vorheriger Datensatz"),
                        QStringLiteral("Nächster Datensatz"), QStringLiteral("Letzter Datensatz"),
                        QStringLiteral("Datensatz einfügen"), QStringLiteral("Datensatz löschen"),
                        QStringLiteral("Datensatz bearbeiten"), QStringLiteral("Übernehmen"),
                        QStringLiteral("Bearbeiten abbrechen"), QStringLiteral("Daten aktualisieren")});
    strip->addWidget(DBNTable, 0, Qt::AlignLeft | Qt::AlignTop);
    strip->addStretch(1);
    Panel3 = panel(Panel7, "Panel3", false);
    Panel3->setFixedWidth(314);
    strip->addWidget(Panel3);

    lSort = new QLabel(QStringLiteral("Sortierung:"), Panel3);
    lSort->setObjectName(QStringLiteral("lSort"));
    cbSort = new QComboBox(Panel3);
    cbSort->setObjectName(QStringLiteral("cbSort"));
    cbSort->setEditable(true);
    // A typed text never becomes an entry; the entries are NoSortText and the field names.
    cbSort->setInsertPolicy(QComboBox::NoInsert);
    cbSort->setEnabled(false);
    sbDirAsc = NewToolButton(Panel3, "sbDirAsc", nullptr, 234, 0, 23, 22);
    sbDirAsc->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
    sbDirAsc->setToolTip(QStringLiteral("aufsteigend"));
    sbDirDesc = NewToolButton(Panel3, "sbDirDesc", nullptr, 266, 0, 23, 22);
    sbDirDesc->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    sbDirDesc->setToolTip(QStringLiteral("absteigend"));
    SortDirection = new QButtonGroup(this);
    SortDirection->setObjectName(QStringLiteral("SortDirection"));
    SortDirection->setExclusive(true);
    for (QToolButton* button : {sbDirAsc, sbDirDesc}) {
        button->setCheckable(true);
        button->setEnabled(false);
        SortDirection->addButton(button);
    }
    sbDirAsc->setChecked(true);
    // Panel3 starts 8 pixels down with the navigator; the designed tops are relative to the strip.
    lSort->setGeometry(6, 12 - 8, 58, lSort->sizeHint().height());
    cbSort->setGeometry(64, 9 - 8, 145, cbSort->sizeHint().height());
    sbDirAsc->move(234, 8 - 8);
    sbDirDesc->move(266, 8 - 8);
    connect(cbSort, &QComboBox::editTextChanged, this, [this] { RunCommand([this] { cbSortChange(); }); });
    connect(sbDirAsc, &QToolButton::clicked, this, [this] { RunCommand([this] { sbDirAscClick(); }); });
    connect(sbDirDesc, &QToolButton::clicked, this, [this] { RunCommand([this] { sbDirDescClick(); }); });
    work->addWidget(Panel7);

    auto* middle = new QHBoxLayout;
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(0);
    Panel4 = panel(Panel2, "Panel4", false);
    Panel4->setFixedWidth(17);
    Panel5 = panel(Panel2, "Panel5", false);
    Panel5->setFixedWidth(22);
    dbgZDS = new DataGrid(Panel2);
    dbgZDS->setObjectName(QStringLiteral("dbgZDS"));
    // The grid is hidden while a table is written or replaced; its place stays, so the fitting keeps its
    // width.
    QSizePolicy policy = dbgZDS->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    dbgZDS->setSizePolicy(policy);
    connect(dbgZDS, &DataGrid::editButtonClicked, this, &TMainForm::dbgZDSEditButtonClick);
    // The vertical scroll bar coming or going changes the room without a resize of the window.
    connect(dbgZDS, &DataGrid::clientWidthChanged, this, &TMainForm::FormResize);
    middle->addWidget(Panel4);
    middle->addWidget(dbgZDS, 1);
    middle->addWidget(Panel5);
    work->addLayout(middle, 1);
    Panel6 = panel(Panel2, "Panel6", false);
    Panel6->setFixedHeight(20);
    work->addWidget(Panel6);

    StatusLine = new QStatusBar(this);
    StatusLine->setObjectName(QStringLiteral("StatusLine"));
    StatusLine->setFixedHeight(23);
    StatusLine->setSizeGripEnabled(false);
    setStatusBar(StatusLine);
}

void TMainForm::Attach(Tdm1* dm, TAboutBox* aboutBox, TfmTextInput* textInput, TfmCSVExport* csvExport) {
    dm1_ = dm;
    aboutBox_ = aboutBox;
    fmTextInput_ = textInput;
    fmCSVExport_ = csvExport;
    watch1_.reset();
    watch2_.reset();
    if (dm1_) {
        const auto changed = [this](zds::Table& table) {
            if (&table == CurrentTable) shownFile_.reset();
        };
        watch1_ = std::make_unique<DocumentWatch>(dm1_->cdsZDS1, changed);
        watch2_ = std::make_unique<DocumentWatch>(dm1_->cdsZDS2, changed);
    }
    // The navigator shows dsZDS from the start (an inactive table: all buttons disabled); the grid stays
    // unbound until a table is shown.
    DBNTable->SetDataSource(dm1_ ? dm1_->dsZDS : nullptr, &prompts_);
}

void TMainForm::AttachStructureDialogs(TfmNewTable* newTable, TfmEditTable* editTable) {
    fmNewTable_ = newTable;
    fmEditTable_ = editTable;
}

void TMainForm::Detach() {
    dbgZDS->SetDataSource(nullptr);
    DBNTable->SetDataSource(nullptr);
    CurrentTable = nullptr;
    watch1_.reset();
    watch2_.reset();
    dm1_ = nullptr;
}

// --- Window.

void TMainForm::FormCreate() {
    CurrentFileName.clear();
    ProgramFolder = QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QLatin1Char('/'));
    setWindowTitle(QLatin1String(kProgramCaption));
    NoSortText = QStringLiteral("[Keine]");
    ResizeInProgress = false;
    CurrentEncoding = zds::Encoding::UTF8;
    // The decimal separator is "." for every number text: the core's conversions (zds::text) never consult
    // the locale, and the C library's numeric category is set to "C" so that nothing formatting through it
    // writes a decimal comma. Only the numeric category changes; the user's other locale settings stay.
    std::setlocale(LC_NUMERIC, "C");
}

bool TMainForm::event(QEvent* event) {
    // Hints never reach the status line: it stays empty.
    if (event->type() == QEvent::StatusTip) return true;
    // The labels' texts are put in after the window is built (the English texts), and the font is the one
    // the machine has: their places are settled when the window shows and when its font changes.
    if (event->type() == QEvent::Show || event->type() == QEvent::FontChange) PlaceLabels();
    return QMainWindow::event(event);
}

void TMainForm::PlaceLabels() {
    if (!Label1 || !lSort) return;  // the window font is set before the controls exist
    // Each label keeps its designed place and size unless its text needs more: then it grows, and the box
    // it names moves right ("Codierung:"), or the label reaches further left and then into the box ("Sort:").
    auto fit = [](QLabel* label, int designedWidth) {
        const QSize hint = label->sizeHint();
        label->resize(std::max(designedWidth, hint.width()), std::max(label->height(), hint.height()));
    };
    fit(Label1, 60);
    cbCoding->move(std::max(380, Label1->geometry().right() + 3), cbCoding->y());
    fit(lSort, 58);
    lSort->move(std::max(0, std::min(6, 64 - 3 - lSort->width())), lSort->y());
    // Where the label needs even more, the sort box gives up room at its left; its right end stays.
    const int boxLeft = std::max(64, lSort->geometry().right() + 3);
    cbSort->setGeometry(boxLeft, cbSort->y(), 64 + 145 - boxLeft, cbSort->height());
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FormResize();
}

std::vector<int> FitColumnWidths(const std::vector<FitColumn>& columns, int clientWidth) {
    bool anyShares = false;
    for (const FitColumn& column : columns) anyShares = anyShares || column.shares;
    double room = clientWidth;
    double total = 20.0;
    for (const FitColumn& column : columns) {
        if (!anyShares || column.shares)
            total += column.width;
        else
            room -= std::max(column.width, column.needed);
    }
    const double factor = std::max(room, 0.0) / total;
    // nearbyint under FE_TONEAREST sends halves to the even neighbour (37.5 -> 38, 22.5 -> 22).
    const int savedMode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    std::vector<int> fitted;
    fitted.reserve(columns.size());
    for (const FitColumn& column : columns) {
        if (anyShares && !column.shares)
            fitted.push_back(std::max(column.width, column.needed));
        else
            fitted.push_back(
                std::max(static_cast<int>(std::nearbyint(column.width * factor)), column.needed));
    }
    std::fesetround(savedMode);
    return fitted;
}

void FitGridColumns(DataGrid& grid) {
    const int columns = grid.FieldCount();
    if (columns == 0) return;
    std::vector<FitColumn> fit;
    for (int c = 0; c < columns; ++c) {
        const zds::Field* field = grid.FieldAt(c);
        const bool shares = field && field->DataType() == zds::ftString;
        fit.push_back({grid.ColumnPixelWidth(c), shares ? 0 : grid.DefaultColumnPixelWidth(c), shares});
    }
    const int client = grid.ClientWidth();
    const std::vector<int> fitted = FitColumnWidths(fit, client);
    for (int c = 0; c < columns; ++c) grid.SetColumnPixelWidth(c, fitted[static_cast<std::size_t>(c)]);
    // A width is kept in whole characters, so the columns may come out a few pixels wider than the room
    // and push the last one behind a scroll bar.
    auto total = [&] {
        int sum = grid.IndicatorWidth();
        for (int c = 0; c < columns; ++c) sum += grid.ColumnPixelWidth(c);
        return sum;
    };
    for (int round = 0; round < 4 * columns && total() > client; ++round) {
        int widest = -1;
        for (int c = 0; c < columns; ++c)
            if (fit[static_cast<std::size_t>(c)].shares &&
                (widest < 0 || grid.ColumnPixelWidth(c) > grid.ColumnPixelWidth(widest)))
                widest = c;
        if (widest < 0) break;
        const int before = grid.ColumnPixelWidth(widest);
        grid.SetColumnPixelWidth(widest, before - grid.DigitWidth());
        if (grid.ColumnPixelWidth(widest) >= before) break;  // at its title's width
    }
}

void TMainForm::FormResize() {
    if (ResizeInProgress) return;
    ResizeInProgress = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{ResizeInProgress};

    FitGridColumns(*dbgZDS);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    FormCloseQuery(canClose);
    if (!canClose) {
        event->ignore();
        return;
    }
    FormClose();
    QMainWindow::closeEvent(event);
}

void TMainForm::FormCloseQuery(bool& canClose) {
    canClose = true;
    if (!TableShown()) return;
    // A failing save, or Yes followed by a cancelled Save As, keeps the window open.
    canClose = false;
    RunCommand([this, &canClose] { canClose = SaveFirstPrompt(); });
}

void TMainForm::FormClose() {
    ResizeInProgress = true;
}

// --- Errors.

void TMainForm::RunCommand(const std::function<void()>& body) {
    QString message;
    try {
        body();
        return;
    } catch (const zds::Cancelled&) {
        // The user stopped it; everything is as before the command, and that needs no message.
        return;
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        // Nothing but std::exception is raised on purpose; anything else must still not cross the event loop.
        message = QStringLiteral("Unknown error");
    }
    prompts_.Failure(message);
}

// --- Document.

bool TMainForm::TableShown() const {
    return dbgZDS->GetDataSource() != nullptr && dbgZDS->FieldCount() > 0;
}

void TMainForm::UpdateTitle() {
    const QString caption = QLatin1String(kProgramCaption);
    setWindowTitle(CurrentFileName.isEmpty() ? caption : CurrentFileName + QStringLiteral(" - ") + caption);
}

bool TMainForm::CommitPendingCell() {
    return !dm1_ || dm1_->dsZDS->UpdateRecord();
}

bool TMainForm::SaveFirstPrompt() {
    if (!TableShown()) return true;
    // A text still in the cell editor goes to its field before the question: a refused one has been
    // reported once and stops the command, with the document and the editor as they were.
    if (!CommitPendingCell()) return false;
    const QString text = QStringLiteral("Save ZDS file first ") + CurrentFileName + QLatin1Char('?');
    if (!prompts_.Question(kConfirmCaption, text, Prompts::Buttons::YesNo)) return true;
    return SaveZDS();
}

bool TMainForm::SaveZDS() {
    if (CurrentFileName.isEmpty()) return SaveAsZDS();
    // A number the cell editor still holds and the field refuses has been reported; the save waits for the
    // fix.
    if (!CommitPendingCell()) return false;
    if (!WriteCurrentTable(CurrentFileName)) return false;
    shownFile_ = lastWrite_;
    return true;
}

bool TMainForm::SaveAsZDS(QString* chosen) {
    if (!CommitPendingCell()) return false;
    const std::optional<QString> path =
        prompts_.SaveFileName(kZdsFilter, CurrentFileName, QStringLiteral("zds"));
    if (!path) return false;
    if (!WriteCurrentTable(*path)) return false;
    if (chosen) *chosen = *path;
    return true;
}

bool TMainForm::AcceptAnsiLosses(const zds::Cp1252Losses& losses, const QString& question) {
    if (losses.count == 0) return true;
    const QString text = FromUtf8(zds::AnsiLossText(losses)) + QStringLiteral(".\n\n") + question;
    return prompts_.Question(QLatin1String(kApplicationTitle), text, Prompts::Buttons::YesNo);
}

bool TMainForm::WriteCurrentTable(const QString& path) {
    if (!CurrentTable) throw zds::Error("There is no table to save.");
    lastWrite_.reset();
    bool lossless = true;
    if (CurrentEncoding == zds::Encoding::ANSI) {
        const zds::Cp1252Losses losses = zds::AnsiLosses(*CurrentTable);
        if (!AcceptAnsiLosses(losses, QStringLiteral("Save anyway?"))) return false;
        lossless = losses.count == 0;
    }
    SetGridVisible(false);
    // The grid comes back also when the write fails or is cancelled; the file then keeps its old content.
    struct Reshow {
        TMainForm* form;
        ~Reshow() { form->SetGridVisible(true); }
    } reshow{this};
    CommandProgress progress(*this, QStringLiteral("Saving"), ProgressDelayMs);
    zds::WriteTableFile(LocalPath(path), CurrentEncoding, '"', *CurrentTable, progress.Fn());
    CurrentTable->Open();
    // A file that lost characters to the code page gives another table when read.
    if (lossless) lastWrite_ = StampOf(path, CurrentEncoding);
    return true;
}

void TMainForm::SetGridVisible(bool visible) {
    if (!visible) {
        if (dbgZDS->isHidden()) return;
        // Hiding a widget that holds the focus passes it on with focusNextPrevChild, which the grid takes as
        // Tab (next cell). Letting go of the focus first keeps the current cell where it is.
        QWidget* focus = QApplication::focusWidget();
        const bool hadFocus = focus && (focus == dbgZDS || dbgZDS->isAncestorOf(focus));
        if (hadFocus) focus->clearFocus();
        gridHadFocus_ = hadFocus;
        dbgZDS->hide();
        return;
    }
    if (!dbgZDS->isHidden()) return;
    dbgZDS->show();
    if (gridHadFocus_) dbgZDS->setFocus();
    gridHadFocus_ = false;
}

void TMainForm::ShowTable(ShowKind kind, const QString& openedPath) {
    if (!CurrentTable || !dm1_) return;
    zds::Table& table = *CurrentTable;
    dm1_->dsZDS->SetDataSet(&table);
    dbgZDS->SetDataSource(dm1_->dsZDS, &prompts_);
    const bool fresh = kind != ShowKind::Restructure;
    if (fresh) {
        SetGridVisible(true);
        // New and CSV import give a table without a file.
        CurrentFileName = kind == ShowKind::Open ? openedPath : QString();
        for (QAction* action : {actSaveAs, actCSVExport, actChangeTableStructure}) action->setEnabled(true);
        actSave->setEnabled(kind == ShowKind::Open);
        for (QWidget* control : {static_cast<QWidget*>(cbSort), static_cast<QWidget*>(sbDirDesc),
                                 static_cast<QWidget*>(sbDirAsc)})
            control->setEnabled(true);
    }

    // The field objects are new with every fill: the hooks are attached each time.
    const QSignalBlocker blocker(cbSort);
    cbSort->clear();
    cbSort->addItem(NoSortText);
    for (int i = 0; i < table.FieldCount(); ++i) {
        zds::Field& field = table.Fields(i);
        cbSort->addItem(FromUtf8(field.FieldName()));
        field.OnGetText = [this](zds::Field& sender, std::string& text, bool displayText) {
            FieldGetText(sender, text, displayText);
        };
        field.OnSetText = [this](zds::Field& sender, std::string_view text) { FieldSetText(sender, text); };
    }
    for (int c = 0; c < dbgZDS->FieldCount(); ++c)
        dbgZDS->SetEllipsisButton(c, table.Fields(c).DataType() == zds::ftString);
    // Set directly: the table starts in its natural order and the direction buttons keep their state.
    cbSort->setCurrentIndex(0);
    cbSort->setEditText(NoSortText);

    // Open sets it once the file is read; any other fill is not what a file gives.
    shownFile_.reset();

    if (fresh) {
        UpdateTitle();
        FormResize();
        // A fresh table is worked on in the grid: it takes the keyboard focus from the tool bar or the
        // dialog that brought it.
        dbgZDS->setFocus(Qt::OtherFocusReason);
    }
    shownSort_ = {NoSortText, sbDirDesc->isChecked()};
}

// --- Cell texts.

void TMainForm::FieldGetText(zds::Field& sender, std::string& text, bool /*displayText*/) {
    text = zds::ShownCellText(sender);
}

void TMainForm::FieldSetText(zds::Field& sender, std::string_view text) {
    zds::StoreCellText(sender, text);
}

void TMainForm::dbgZDSEditButtonClick() {
    RunCommand([this] {
        if (!CurrentTable || !fmTextInput_) return;
        zds::Table& table = *CurrentTable;
        zds::Field* field = dbgZDS->SelectedField();
        if (!field) return;
        // The grid has handed over a text pending in its cell editor; an edited record is stored before the
        // dialog opens, an inserted one stays inserted.
        if (table.State() == zds::dsEdit) table.Post();
        // The field's own text, not the grid's: a null value gives the empty text.
        const QString value = FromUtf8(field->AsString());
        // Put together, not through placeholders: a field name may hold "%1" itself.
        const QString caption = QStringLiteral("Edit field ") + FromUtf8(field->DisplayName()) +
                                QStringLiteral(" [") + QString::number(field->Size()) + QLatin1Char(']');
        fmTextInput_->Prepare(caption, value, field->Size());
        if (fmTextInput_->exec() != QDialog::Accepted) return;
        table.Edit();
        field->SetAsString(fmTextInput_->Text().toStdString());
        table.Post();
    });
}

// --- Commands.

void TMainForm::actNewExecute() {
    if (!dm1_ || !fmNewTable_) return;
    if (!SaveFirstPrompt()) return;
    if (fmNewTable_->exec() != QDialog::Accepted) return;
    // Built aside: a refused row (a name empty or given twice, a size that is no whole number or negative) is
    // reported and the shown table stays current, bound and shown, with its file name and caption.
    zds::Table created(dm1_->cdsZDS1.Name());
    zds::CreateTableFromRows(fmNewTable_->Rows(), created);
    dbgZDS->SetDataSource(nullptr);
    SetGridVisible(false);
    dm1_->cdsZDS1.Swap(created);
    Discard(created);
    // One table at a time: a table a structure change left in the other object goes as well.
    Discard(dm1_->cdsZDS2);
    CurrentTable = &dm1_->cdsZDS1;
    ShowTable(ShowKind::New);
}

void TMainForm::actCSVImportExecute() {
    if (!dm1_) return;
    if (!SaveFirstPrompt()) return;
    // Declared before the sheet and the dialog, so that a released table comes back after they are gone.
    std::optional<ReleaseGuard> release;
    zds::CsvSheet sheet;
    CsvImportDialog dialog(sheet, prompts_, this,
                           [this](const std::function<void()>& body) { RunCommand(body); });
    dialog.WithProgress = [this, &release](const std::function<void(const zds::ProgressFn&)>& read) {
        // The whole file is read when the settings are confirmed. A shown table that its file still holds
        // is let go first, as Open does; Cancel (Esc while the settings window is open) or a failing read
        // brings it back at once, and the settings window stays open. Any other shown table stays while
        // the file is read.
        release.emplace(*this);
        try {
            CommandProgress progress(*this, QStringLiteral("Importing"), ProgressDelayMs);
            read(progress.Fn());
        } catch (...) {
            release.reset();
            throw;
        }
    };
    // A file dropped on the window is the chosen file; otherwise the open dialog asks.
    if (!dialog.OpenAndExecute(CsvImportFile)) return;
    // Built aside, as Open does: two header names equal but for letter case, or any other failure, leave the
    // shown table current and shown (or bring it back), with its file name and title.
    zds::Table imported(dm1_->cdsZDS1.Name());
    {
        // Cancel here ends the import; a released table comes back as after a cancelled read.
        CommandProgress progress(*this, QStringLiteral("Building the table"), ProgressDelayMs);
        zds::BuildImportTable(std::move(sheet), imported, progress.Fn());
    }
    if (release) release->Keep();
    dbgZDS->SetDataSource(nullptr);
    SetGridVisible(false);
    dm1_->cdsZDS1.Swap(imported);
    Discard(imported);
    Discard(dm1_->cdsZDS2);
    CurrentTable = &dm1_->cdsZDS1;
    CurrentTable->Open();
    ShowTable(ShowKind::New);
}

namespace {

// The question before a structure change that loses values: one line per field, at most kShownLines of them.
QString LossQuestion(const zds::LossReport& report) {
    constexpr std::size_t kShownLines = 20;
    const std::vector<std::string> lines = report.Lines();
    QString text = QStringLiteral("Not every value will arrive unchanged in the new structure:\n\n");
    for (std::size_t i = 0; i < lines.size() && i < kShownLines; ++i)
        text += FromUtf8(lines[i]) + QLatin1Char('\n');
    if (lines.size() > kShownLines)
        text += QStringLiteral("... and %1 more fields\n").arg(lines.size() - kShownLines);
    return text + QStringLiteral("\nChange the table structure?");
}

}  // namespace

void TMainForm::actChangeTableStructureExecute() {
    if (!dm1_ || !fmEditTable_ || !CurrentTable || !CurrentTable->Active()) return;
    zds::Table& source = *CurrentTable;
    // A text pending in the cell editor goes to its field and the record is posted, also when the editor is
    // then cancelled; a refused text has been reported and the command stops.
    if (!CommitPendingCell()) return;
    if (source.State() == zds::dsEdit || source.State() == zds::dsInsert) source.Post();

    // The changed table is built aside, in the shape of the table object that is not current, and takes that
    // object's place only when complete: a refusal or a No leaves the shown table current, bound and shown,
    // with its file name, caption, sort and current record.
    zds::Table& target = &source == &dm1_->cdsZDS1 ? dm1_->cdsZDS2 : dm1_->cdsZDS1;
    zds::Table built(target.Name());
    std::vector<zds::StructureRow> rows;
    fmEditTable_->Fill(zds::StructureRowsOf(source));
    while (true) {
        if (fmEditTable_->exec() != QDialog::Accepted) return;
        rows = fmEditTable_->Rows();
        zds::CreateStructureFromRows(rows, built);
        const zds::LossReport report = [&] {
            CommandProgress progress(*this, QStringLiteral("Checking the values"), ProgressDelayMs);
            return zds::CheckStructureChange(source, rows, progress.Fn());
        }();
        if (report.Empty() ||
            prompts_.Question(kConfirmCaption, LossQuestion(report), Prompts::Buttons::YesNo))
            break;
        // No: the editor again, with the rows as the user left them.
    }
    {
        // Cancel leaves the built table unused and the shown one as it was.
        CommandProgress progress(*this, QStringLiteral("Changing the structure"), ProgressDelayMs);
        zds::CarryRecords(source, rows, built, progress.Fn());
    }

    dbgZDS->SetDataSource(nullptr);
    target.Swap(built);
    CurrentTable = &target;
    // The order that was on the screen is now the natural order; the cursor ends on the last record, as after
    // walking the records to carry them.
    if (CurrentTable->RecordCount() > 0) CurrentTable->Last();
    ShowTable(ShowKind::Restructure);
    // The former table gives up its fields, indexes and records.
    zds::Table former(source.Name());
    source.Swap(former);
}

void TMainForm::actOpenExecute() {
    if (!dm1_) return;
    if (!SaveFirstPrompt()) return;
    const std::optional<QString> path = prompts_.OpenFileName(kZdsFilter);
    if (!path) return;
    OpenFile(*path);
}

void TMainForm::OpenFile(const QString& path) {
    if (!dm1_) return;
    // A refused, failing or cancelled file leaves the shown table current and shown, with its file name,
    // title and commands; a partly built table is never current, so no save can write one over the
    // document's file. A shown table that its file still holds is let go before the new one is read, so
    // that the two are never in memory together, and is read again from that file when the new one does
    // not come; any other shown table stays while the new one is loaded aside.
    ReleaseGuard release(*this);
    zds::Table loaded(dm1_->cdsZDS1.Name());
    // The first line names the file; the second says what went wrong.
    const QString failed = QStringLiteral("Error opening the file: ") + path + QLatin1Char('\n');
    const std::optional<FileStamp> before = StampOf(path, CurrentEncoding);
    bool read = false;
    std::string refusal;
    try {
        CommandProgress progress(*this, QStringLiteral("Opening"), ProgressDelayMs);
        read = zds::LoadTableFile(LocalPath(path), CurrentEncoding, loaded, progress.Fn(), refusal);
    } catch (const zds::Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        // The table shown before is back behind the message; a failure to bring it back comes after it.
        const QString notRestored = release.Restore();
        prompts_.Failure(failed + OpenFailureReason(e.what()));
        if (!notRestored.isEmpty()) prompts_.Failure(notRestored);
        return;
    }
    if (!read) {
        const QString notRestored = release.Restore();
        prompts_.Info(QLatin1String(kApplicationTitle), failed + QString::fromStdString(refusal));
        if (!notRestored.isEmpty()) prompts_.Failure(notRestored);
        return;
    }
    release.Keep();
    // Unbound first: a text left in the cell editor after answering No is dropped, not offered to the field.
    dbgZDS->SetDataSource(nullptr);
    SetGridVisible(false);
    dm1_->cdsZDS1.Swap(loaded);
    Discard(loaded);
    Discard(dm1_->cdsZDS2);
    CurrentTable = &dm1_->cdsZDS1;
    CurrentTable->Open();
    ShowTable(ShowKind::Open, path);
    // The table is what the file gives, unless the file changed while it was read.
    const std::optional<FileStamp> after = StampOf(path, CurrentEncoding);
    if (before && after == before) shownFile_ = after;
}

std::optional<TMainForm::FileStamp> TMainForm::StampOf(const QString& path, zds::Encoding encoding) {
    // The file system's own time, to the nanosecond where it keeps one: a rewrite within the same
    // second must still count as a change.
    const std::filesystem::path file(LocalPath(path));
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    const auto size = std::filesystem::file_size(file, error);
    if (error) return std::nullopt;
    const auto time = std::filesystem::last_write_time(file, error);
    if (error) return std::nullopt;
    return FileStamp{path, static_cast<qint64>(size), static_cast<qint64>(time.time_since_epoch().count()),
                     encoding};
}

std::optional<TMainForm::ReleasedTable> TMainForm::ReleaseShownTable() {
    if (!dm1_ || !CurrentTable || !TableShown() || !shownFile_ || shownFile_->path != CurrentFileName)
        return std::nullopt;
    // Only a file that still holds the table can bring it back.
    if (StampOf(shownFile_->path, shownFile_->encoding) != shownFile_) return std::nullopt;
    ReleasedTable released{*shownFile_, CurrentTable->RecNo(), shownSort_};
    dbgZDS->SetDataSource(nullptr);
    SetGridVisible(false);
    Discard(dm1_->cdsZDS1);
    Discard(dm1_->cdsZDS2);
    CurrentTable = &dm1_->cdsZDS1;
    shownFile_.reset();
    return released;
}

QString TMainForm::RestoreShownTable(const ReleasedTable& released) {
    const QString& path = released.file.path;
    const QString failed = QStringLiteral("The table shown before could not be read again from its file: ") +
                           path + QLatin1Char('\n');
    QString reason;
    try {
        const std::optional<FileStamp> now = StampOf(path, released.file.encoding);
        if (!now) {
            reason = QStringLiteral("The file is no longer there.");
        } else if (now != released.file) {
            reason = QStringLiteral(
                "The file has changed since it was read. Open it again to see what it holds now.");
        } else {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            struct Cursor {
                ~Cursor() { QApplication::restoreOverrideCursor(); }
            } cursor;
            zds::Table loaded(dm1_->cdsZDS1.Name());
            std::string refusal;
            // Not to be cancelled: the table comes back whole or not at all.
            if (zds::LoadTableFile(LocalPath(path), released.file.encoding, loaded, {}, refusal)) {
                dm1_->cdsZDS1.Swap(loaded);
                CurrentTable = &dm1_->cdsZDS1;
                CurrentTable->Open();
                ShowTable(ShowKind::Open, path);
                RestoreOrder(released);
                shownFile_ = released.file;
                return {};
            }
            reason = QString::fromStdString(refusal);
        }
    } catch (const std::exception& e) {
        reason = OpenFailureReason(e.what());
    }
    ShowNoTable();
    return failed + reason;
}

void TMainForm::RestoreOrder(const ReleasedTable& released) {
    const int entry = cbSort->findText(released.sort.text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (entry > 0) {
        ShowSortControls(released.sort);
        try {
            Sort(entry, released.sort.descending);
        } catch (const std::exception&) {
            // Cancelled or failed: the table stays in its natural order and the controls say so.
        }
    } else {
        ShowSortControls({NoSortText, released.sort.descending});
        shownSort_.descending = released.sort.descending;
    }
    zds::Table& table = *CurrentTable;
    if (released.recNo >= 0 && table.RecordCount() > 0)
        table.MoveTo(std::min(released.recNo, table.RecordCount() - 1));
}

void TMainForm::ShowNoTable() {
    dbgZDS->SetDataSource(nullptr);
    SetGridVisible(false);
    if (dm1_) {
        Discard(dm1_->cdsZDS1);
        Discard(dm1_->cdsZDS2);
    }
    CurrentTable = nullptr;
    CurrentFileName.clear();
    shownFile_.reset();
    // Nothing to save, export, restructure or sort until the next table is shown.
    for (QAction* action : {actSave, actSaveAs, actCSVExport, actChangeTableStructure})
        action->setEnabled(false);
    for (QWidget* control :
         {static_cast<QWidget*>(cbSort), static_cast<QWidget*>(sbDirDesc), static_cast<QWidget*>(sbDirAsc)})
        control->setEnabled(false);
    UpdateTitle();
}

void TMainForm::OpenDocument(const QString& path) {
    if (!dm1_) return;
    if (!SaveFirstPrompt()) return;
    OpenFile(path);
}

void TMainForm::OpenDroppedFile(const QString& path) {
    if (QFileInfo(path).suffix().compare(QStringLiteral("zds"), Qt::CaseInsensitive) == 0) {
        OpenDocument(path);
        return;
    }
    // The import asks its own save-first question and reads the file through its settings window.
    CsvImportFile = path;
    struct Clear {
        QString& file;
        ~Clear() { file.clear(); }
    } clear{CsvImportFile};
    actCSVImportExecute();
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
    // One local file at a time: the document is one table.
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() == 1 && urls.constFirst().isLocalFile()) event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() != 1 || !urls.constFirst().isLocalFile()) return;
    event->acceptProposedAction();
    const QString path = QDir::toNativeSeparators(urls.constFirst().toLocalFile());
    // After the drop has ended: the questions and windows of the open must not run inside the platform's
    // drag and drop.
    QMetaObject::invokeMethod(
        this, [this, path] { RunCommand([this, &path] { OpenDroppedFile(path); }); }, Qt::QueuedConnection);
}

void TMainForm::actSaveExecute() {
    if (!CurrentTable || CurrentFileName.isEmpty()) return;
    SaveZDS();
}

void TMainForm::actSaveAsExecute() {
    if (!CurrentTable) return;
    QString path;
    if (!SaveAsZDS(&path)) return;
    CurrentFileName = path;
    shownFile_ = lastWrite_;
    actSave->setEnabled(true);
    UpdateTitle();
}

void TMainForm::cbCodingChange() {
    // Applies to the next Open and the next save; nothing is read again or converted.
    CurrentEncoding = cbCoding->currentIndex() == 1 ? zds::Encoding::ANSI : zds::Encoding::UTF8;
}

void TMainForm::actExitExecute() {
    close();
}

void TMainForm::actHelpExecute() {
    if (aboutBox_) aboutBox_->exec();
}

void TMainForm::actHandbookExecute() {
    const QString path = ProgramFolder + kHandbookName;
    QString reason;
    if (!QFileInfo::exists(path)) {
        reason = QString::fromLocal8Bit(std::strerror(ENOENT));
    } else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        reason = QStringLiteral("No application is associated with this file for this operation.");
    } else {
        return;
    }
    prompts_.Error(QStringLiteral("Fehler"), TrimSystemMessage(reason));
}

void TMainForm::actCSVExportExecute() {
    if (!CurrentTable || !CurrentTable->Active() || !fmCSVExport_) return;
    // A text pending in the cell editor goes to its field first; a refused one has been reported.
    if (!CommitPendingCell()) return;
    if (fmCSVExport_->exec() != QDialog::Accepted) return;
    const std::optional<QString> path =
        prompts_.SaveFileName(kCsvFilter, lastCsvExportName_, QStringLiteral("csv"));
    if (!path) return;
    lastCsvExportName_ = *path;
    const zds::CsvExportSettings settings = fmCSVExport_->Settings();
    zds::CsvSheet sheet;
    settings.ApplyTo(sheet);
    zds::FillExportSheet(*CurrentTable, settings.FirstRowHeaders, sheet);
    if (!settings.Unicode && !AcceptAnsiLosses(sheet.AnsiLosses(), QStringLiteral("Export anyway?"))) return;
    CommandProgress progress(*this, QStringLiteral("Exporting"), ProgressDelayMs);
    sheet.SaveToCSV(LocalPath(*path), settings.Unicode, progress.Fn());
}

// --- Sorting.

int TMainForm::SortEntry() const {
    const QString text = cbSort->currentText();
    const int current = cbSort->currentIndex();
    if (current >= 0 && cbSort->itemText(current) == text) return current;
    return cbSort->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

void TMainForm::ShowSortControls(const SortShown& shown) {
    const QSignalBlocker quiet(cbSort);
    const int entry = cbSort->findText(shown.text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (entry >= 0) cbSort->setCurrentIndex(entry);
    cbSort->setEditText(shown.text);
    (shown.descending ? sbDirDesc : sbDirAsc)->setChecked(true);
}

void TMainForm::Sort(int entry, bool descending) {
    if (!CurrentTable || !CurrentTable->Active()) return;
    // A refused cell text or a failing step leaves the controls showing the order the table still has.
    const SortShown before = shownSort_;
    struct Restore {
        TMainForm* form;
        const SortShown& before;
        bool done = false;
        ~Restore() {
            if (!done) form->ShowSortControls(before);
        }
    } restore{this, before};
    if (!CommitPendingCell()) return;
    zds::Table& table = *CurrentTable;
    const std::string active = table.IndexName();
    if (entry > 0) {
        // The new order is built while the shown one stays active, under a name of its own (the other
        // direction of the same field included): Cancel leaves the order and the current record as they were.
        const std::string field = cbSort->itemText(entry).toStdString();
        std::string name = field + "Index";
        if (name == active) name += '2';
        RemoveIndex(table, name);
        table.AddIndex(name, field, descending ? zds::ixDescending : 0u);
        try {
            CommandProgress progress(*this, QStringLiteral("Sorting"), ProgressDelayMs);
            table.SetIndexName(name, progress.Fn());
        } catch (...) {
            RemoveIndex(table, name);
            throw;
        }
    } else {
        table.SetIndexName("");
    }
    // At most one sort index is left: the one shown before goes once the new order stands.
    RemoveIndex(table, active);
    restore.done = true;
    shownSort_ = {cbSort->currentText(), sbDirDesc->isChecked()};
}

void TMainForm::cbSortChange() {
    const int entry = SortEntry();
    // A chosen field always starts ascending: the button is pressed without running its handler. With no
    // field the direction buttons stay as they are.
    if (entry > 0) sbDirAsc->setChecked(true);
    Sort(entry, false);
}

void TMainForm::SortBy(bool descending) {
    const int entry = SortEntry();
    // Without a field the button only changes which one is pressed.
    if (entry <= 0) {
        shownSort_.descending = descending;
        return;
    }
    Sort(entry, descending);
}

void TMainForm::sbDirAscClick() {
    SortBy(false);
}

void TMainForm::sbDirDescClick() {
    SortBy(true);
}
