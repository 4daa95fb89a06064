// The main window: menus, tool bar, navigator, sort controls and the data grid; the document (which table is
// current, its file, the encoding for table files) and the commands that load, store and export it.
#pragma once

#include <QMainWindow>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "table/table_model.h"
#include "text/encoding.h"
#include "widgets/prompts.h"

class DataGrid;
class DBNavigator;
class DocumentWatch;
class QAction;
class QButtonGroup;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QStatusBar;
class QToolButton;
class TAboutBox;
class Tdm1;
class TfmCSVExport;
class TfmEditTable;
class TfmNewTable;
class TfmTextInput;

// A column as the fitting sees it: its width now, the width its text needs (a Number, Integer or Boolean
// column's default width), and whether it is a String column, which takes a share of the room.
struct FitColumn {
    int width = 0;
    int needed = 0;
    bool shares = true;
};

// The column fitting. The String columns share the client width left beside the other columns in proportion
// to their widths: width times (clientWidth - the others) / (sum of the String widths + 20), rounded to the
// nearest integer with halves to the even neighbour; the 20 pixels stand for the record indicator column.
// The other columns keep the width their text needs, or more when they are wider. Without String columns
// all share the client width that way, each at least as wide as its text needs.
std::vector<int> FitColumnWidths(const std::vector<FitColumn>& columns, int clientWidth);

// The column fitting of the main window on a grid: FitColumnWidths over its columns (the String ones share),
// then, since a width is kept in whole characters, the widest String columns give back a character each
// until the columns no longer pass the grid's right edge.
void FitGridColumns(DataGrid& grid);

// The window title without a file, and the part after " - " with one.
inline constexpr const char* kProgramCaption = "ZDS Editor 1.5";

// Single instance "MainForm", created first at start-up. The instances created after it (data module,
// dialogs) are joined by Attach before the window is shown; until then no command may run.
class TMainForm : public QMainWindow {
    Q_OBJECT
  public:
    // How ShowTable was reached: it sets the file name, the commands and the title only for a fresh fill.
    enum class ShowKind { Open, New, Restructure };

    explicit TMainForm(Prompts& prompts, QWidget* parent = nullptr);
    ~TMainForm() override;

    void Attach(Tdm1* dm, TAboutBox* aboutBox, TfmTextInput* textInput, TfmCSVExport* csvExport);
    // The new-table dialog and the structure editor, created after the data module.
    void AttachStructureDialogs(TfmNewTable* newTable, TfmEditTable* editTable);
    // Unbinds the grid and the navigator; the owner calls it before the data module goes.
    void Detach();

    // --- Document state.
    zds::Table* CurrentTable = nullptr;  // cdsZDS1 or cdsZDS2 of dm1; none before the first table is shown
    QString CurrentFileName;             // full path; empty before Open or Save As, and after New
    zds::Encoding CurrentEncoding = zds::Encoding::UTF8;  // for the next Open and the next save
    QString NoSortText;                                   // first entry of the sort box
    QString ProgramFolder;          // the program file's folder, ending with a separator
    bool ResizeInProgress = false;  // keeps the column fitting from running into itself, and after closing
    // How long a command runs before its progress bar and Cancel button appear (ms); tests shorten it.
    int ProgressDelayMs = 300;
    // A file dropped on the window that is not a table file: the CSV import starts with it chosen instead
    // of asking for one, and clears it.
    QString CsvImportFile;

    // --- Components (object names as the system names them).
    QMenu* FileMenu = nullptr;
    QMenu* EditMenu = nullptr;
    QMenu* HelpMenu = nullptr;
    QAction* actNew = nullptr;
    QAction* actOpen = nullptr;
    QAction* actSave = nullptr;
    QAction* actSaveAs = nullptr;
    QAction* actCSVImport = nullptr;
    QAction* actCSVExport = nullptr;
    QAction* actExit = nullptr;
    QAction* actChangeTableStructure = nullptr;
    QAction* actHelp = nullptr;
    QAction* actHandbook = nullptr;
    // Menu items follow their action's enabled state and trigger it.
    QAction* FileNewItem = nullptr;
    QAction* FileOpenItem = nullptr;
    QAction* FileSaveItem = nullptr;
    QAction* FileSaveAsItem = nullptr;
    QAction* FileCSVImportItem = nullptr;
    QAction* FileCSVExportItem = nullptr;
    QAction* FileExitItem = nullptr;
    QAction* TabStructureItem = nullptr;
    QAction* HelpAboutItem = nullptr;
    QAction* HandbookItem = nullptr;
    QFrame* SpeedBar = nullptr;
    QToolButton* sbNew = nullptr;
    QToolButton* sbOpen = nullptr;
    QToolButton* sbSave = nullptr;
    QToolButton* sbSaveAs = nullptr;
    QToolButton* sbEditTable = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* cbCoding = nullptr;
    QFrame* Panel1 = nullptr;
    QFrame* Panel2 = nullptr;
    QFrame* Panel3 = nullptr;
    QFrame* Panel4 = nullptr;
    QFrame* Panel5 = nullptr;
    QFrame* Panel6 = nullptr;
    QFrame* Panel7 = nullptr;
    DBNavigator* DBNTable = nullptr;
    QLabel* lSort = nullptr;
    QComboBox* cbSort = nullptr;
    QToolButton* sbDirAsc = nullptr;
    QToolButton* sbDirDesc = nullptr;
    QButtonGroup* SortDirection = nullptr;
    DataGrid* dbgZDS = nullptr;
    QStatusBar* StatusLine = nullptr;

    // --- The top-level error handler. Runs the body; a std::exception it raises is shown in the error box
    // (Prompts::Failure) and the command ends in the state it reached. The grid and the navigator show their
    // failures through the same box.
    void RunCommand(const std::function<void()>& body);

    // --- Document.
    // A table is shown while the grid is bound and has at least one column.
    bool TableShown() const;
    // Asked before the shown table is replaced or the window closes. False: the user cancelled the Save As
    // dialog and the command stops. A failing save raises.
    bool SaveFirstPrompt();
    // Hands a text still in the cell editor to its field. False when the field refused it: the refusal has
    // been shown, the editor keeps the text, and the command asking must stop.
    bool CommitPendingCell();
    // True when written, false when the Save As dialog was cancelled; a failing write raises (the file keeps
    // its old content) and the grid is shown again either way.
    bool SaveZDS();
    // Always through the dialog; does not change CurrentFileName or the title. The chosen path goes to
    // *chosen.
    bool SaveAsZDS(QString* chosen = nullptr);
    // Opens the file as File > Open does after its dialog: loaded aside with the progress shown, made the
    // document only when complete; a refused file gives "Error opening the file: " and the path. Asks no
    // save-first question (the caller has).
    void OpenFile(const QString& path);
    // The save-first question, then OpenFile: a file named on the command line or dropped on the window.
    void OpenDocument(const QString& path);
    // A dropped file: a table file (.zds) is opened, any other file goes to the CSV import.
    void OpenDroppedFile(const QString& path);
    // Binds the filled, active CurrentTable to the grid, attaches the cell text hooks, refills the sort box.
    void ShowTable(ShowKind kind, const QString& openedPath = QString());
    void UpdateTitle();

    // --- Cell texts. Attached to every field of the shown table; they read and write the field's active
    // record.
    void FieldGetText(zds::Field& sender, std::string& text, bool displayText);
    // Refuses a Number or Integer text that is no number with "'<text>' is not a valid number."; the grid
    // keeps the typed text for correction. An emptied Number or Integer cell becomes null.
    void FieldSetText(zds::Field& sender, std::string_view text);

    // --- Window.
    void FormCreate();
    // Shares the grid's client width among the columns in proportion to their widths.
    void FormResize();
    void FormCloseQuery(bool& canClose);
    void FormClose();

  public slots:
    void actNewExecute();
    void actOpenExecute();
    void actSaveExecute();
    void actSaveAsExecute();
    void actCSVImportExecute();
    void actCSVExportExecute();
    void actExitExecute();
    void actChangeTableStructureExecute();
    void actHelpExecute();
    void actHandbookExecute();
    void cbCodingChange();
    void cbSortChange();
    void sbDirAscClick();
    void sbDirDescClick();
    void dbgZDSEditButtonClick();

  protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void CreateActions();
    void CreateMenus();
    void CreateWorkArea();
    // Gives the labels of the tool bar and the sort controls the room their texts need.
    void PlaceLabels();
    // The action runs its handler through RunCommand.
    QAction* NewAction(const char* name, void (TMainForm::*handler)());
    // A menu item that mirrors the action's enabled state and triggers it.
    QAction* NewItem(QMenu* menu, const char* name, QAction* action, const QString& caption,
                     const QString& hint);
    QToolButton* NewToolButton(QWidget* parent, const char* name, QAction* action, int left, int top,
                               int width, int height);
    // Grid shown again after a save or a load, with the layout settled so the fitting sees the real width.
    void SetGridVisible(bool visible);
    // Position of the sort box's entry that its text selects: 0 for NoSortText, -1 for a text that is no
    // entry.
    int SortEntry() const;
    // What the sort controls show: the sort box's text and whether the descending button is pressed.
    struct SortShown {
        QString text;
        bool descending = false;
    };
    void ShowSortControls(const SortShown& shown);
    // Presents the table sorted by the field of sort box entry `entry` (> 0), or in natural order (0, -1).
    void Sort(int entry, bool descending);
    void SortBy(bool descending);
    // False when the user declined an ANSI write that loses characters: nothing was written.
    bool WriteCurrentTable(const QString& path);
    // Before an ANSI write: true when nothing is lost or the user answers Yes to writing anyway.
    bool AcceptAnsiLosses(const zds::Cp1252Losses& losses, const QString& question);

    // A table file as it was when the shown table was read from it or written to it: its size and time
    // tell whether it still holds that table, the encoding how to read it.
    struct FileStamp {
        QString path;
        qint64 size = -1;
        qint64 modified = 0;  // the file system's time stamp, in its own unit
        zds::Encoding encoding = zds::Encoding::UTF8;
        bool operator==(const FileStamp&) const = default;
    };
    static std::optional<FileStamp> StampOf(const QString& path, zds::Encoding encoding);
    // What brings a released table back as it was shown.
    struct ReleasedTable {
        FileStamp file;
        int recNo = -1;
        SortShown sort;
    };
    // Lets go of the shown table before another is read, so that the two are never held together; only
    // when its file still holds it (shownFile_ set and the file unchanged on disk). Nothing happens, and
    // nothing is returned, for a table that is the only copy of the user's work: that one stays until the
    // new table is complete.
    std::optional<ReleasedTable> ReleaseShownTable();
    // Reads a released table again and shows it with its file name, title, sort and current record. An
    // empty text when done; otherwise the message saying why not, and the window is left empty (no table,
    // no file name, the table commands disabled).
    QString RestoreShownTable(const ReleasedTable& released);
    // The released table's sort and current record, on the table read again.
    void RestoreOrder(const ReleasedTable& released);
    // Releases the shown table; on Restore or destruction before Keep, brings it back and shows a failure
    // to do so. Restore hands that failure to the caller instead, to show after its own message.
    class ReleaseGuard;
    // The window without a table, as at start-up.
    void ShowNoTable();

    Prompts& prompts_;
    Tdm1* dm1_ = nullptr;
    TAboutBox* aboutBox_ = nullptr;
    TfmTextInput* fmTextInput_ = nullptr;
    TfmCSVExport* fmCSVExport_ = nullptr;
    TfmNewTable* fmNewTable_ = nullptr;
    TfmEditTable* fmEditTable_ = nullptr;
    // The export's save dialog starts empty and keeps the last chosen name for the run.
    QString lastCsvExportName_;
    // While the grid is hidden: whether to give it the focus back when it is shown again.
    bool gridHadFocus_ = false;
    // What the sort controls showed after the last order the table took; shown again when a sort fails.
    SortShown shownSort_;
    // Set while the shown table is what its file gives when read: after Open, and after a lossless write
    // to CurrentFileName. Any change of the table's records or fields clears it (see DocumentWatch).
    std::optional<FileStamp> shownFile_;
    // The file the last write made, when it holds the table without losses.
    std::optional<FileStamp> lastWrite_;
    std::unique_ptr<DocumentWatch> watch1_;
    std::unique_ptr<DocumentWatch> watch2_;
};
