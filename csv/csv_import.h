// The CSV import dialog: the open-file dialog, then the settings window CsvImportForm with its live preview
// and the SplitRuler of the fixed mode. The window fills one zds::CsvImportSettings and, on OK, the
// command's sheet; the command builds the table.
#pragma once

#include <QDialog>
#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "csv/csv_settings.h"
#include "csv/csv_sheet.h"

class Prompts;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QTableWidget;
class QTimer;

// A ruler in character units over the preview: ticks at every character boundary, numbers every ten, and
// the split markers, each a character position c drawn at c * W pixels (between the c-th and the (c+1)-th
// character). While enabled the mouse adds, drags and removes markers.
class SplitRuler : public QWidget {
    Q_OBJECT
  public:
    // Within this many pixels of a marker the pointer shows the split cursor and selects it.
    static constexpr int kHitZone = 5;
    // A press on a marker becomes a drag after this many pixels.
    static constexpr int kDragThreshold = 6;
    // The ruler draws at most this many characters (a widget's width is bounded); markers stay within it.
    static constexpr int kMaxShownChars = 200000;

    explicit SplitRuler(QWidget* parent = nullptr);

    // W: pixels per character.
    int CharWidth() const { return charWidth_; }
    void SetCharWidth(int pixels);
    // Length in characters; the ruler's width follows it (up to kMaxShownChars).
    int Length() const { return length_; }
    void SetLength(int chars);
    const std::vector<int>& Markers() const { return markers_; }
    void SetMarkers(std::vector<int> markers);
    // The marker under the split cursor or being dragged; -1 when none.
    int Selected() const { return selected_; }
    bool Dragging() const { return dragging_; }
    // The width in pixels for a number of characters, as the ruler draws it.
    int PixelsFor(int chars) const;

    // Run on every change of the markers that should re-split the preview: a click that adds one, the
    // release after a drag, a removal.
    std::function<void()> OnChange;
    // Run while a marker is dragged: its new position in pixels and the direction of the movement
    // (+1 right, -1 left, 0 none).
    std::function<void(int markerX, int direction)> OnDrag;

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // Selects the marker within the hit zone of x and shows the split cursor over it; true when one is.
    bool HitTest(int x);
    int CharAt(int x) const;

    int charWidth_ = 7;
    int length_ = 150;
    std::vector<int> markers_;
    int selected_ = -1;
    bool pressed_ = false;   // pressed on the selected marker
    bool dragging_ = false;  // moved past the threshold since
    int pressX_ = 0;
    int lastX_ = 0;
};

// The settings window. Every control carries its component name as its object name.
class CsvImportForm : public QDialog {
    Q_OBJECT
  public:
    // Lines shown by the preview.
    static constexpr int RowsToDisplay = zds::PreviewSource::kPreviewLines;
    // Columns and characters per cell the preview shows at most (a line of millions of cells, a cell of
    // megabytes); the import takes them all.
    static constexpr int kMaxPreviewColumns = 1000;
    static constexpr int kMaxPreviewCellChars = 4000;

    // `sheet`: filled by OK. `runGuarded` runs a handler's body and shows what it throws (the main
    // window's error handler).
    CsvImportForm(zds::CsvSheet& sheet, std::function<void(const std::function<void()>&)> runGuarded,
                  QWidget* parent = nullptr);
    ~CsvImportForm() override;

    // Runs OK's read of the whole file with a progress callback (the main window's progress bar); without
    // it the read runs without one.
    std::function<void(const std::function<void(const zds::ProgressFn&)>&)> WithProgress;

    // Puts the settings into the controls and shows the first preview of the file. Throws the reader's
    // failure (the window is then not to be shown).
    void Prepare(const std::string& fileName, const zds::CsvImportSettings& settings);
    // The settings as the controls and the preview stand.
    const zds::CsvImportSettings& Settings() const { return settings_; }
    const zds::CsvSheet& Preview() const { return preview_; }
    // The font of the preview and W, the width of "W" in it.
    const QFont& PreviewFont() const { return previewFont_; }

    QRadioButton* rdbDelimited = nullptr;
    QGroupBox* gpbDelimited = nullptr;
    QRadioButton* rdbDel1 = nullptr;
    QRadioButton* rdbDel2 = nullptr;
    QRadioButton* rdbDel3 = nullptr;
    QRadioButton* rdbDel4 = nullptr;
    QRadioButton* rdbAutomatic = nullptr;
    QRadioButton* rdbDel5 = nullptr;
    QLineEdit* txtCustom = nullptr;
    QRadioButton* rdbFixed = nullptr;
    QPushButton* btnSuggest = nullptr;
    QScrollArea* ScrollBox1 = nullptr;
    SplitRuler* Ruler = nullptr;
    QTableWidget* GridPreview = nullptr;
    QLabel* lDecoding = nullptr;
    QCheckBox* chkColumnHeaders = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QTimer* ScrollTimer = nullptr;

    // The scroll edge of the drag scrolling (pixels) and the step asked for (0, 15 or -15).
    int ScrollEdge() const { return scrollEdge_; }
    int ScrollRequest() const { return scrollRequest_; }

  public slots:
    void ImportSettingsChanged(QRadioButton* sender);
    void DelimiterSettingsChanged(QRadioButton* sender);
    void UpdateGrid();
    void btnOKClick();
    void btnCancelClick();
    void btnSuggestClick();
    void ScrollTimerTimer();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // txtCustom's typed keys; true when the key was taken.
    bool txtCustomKeyPress(QKeyEvent* event);
    // Reloads the preview from the file's start with the settings and shows it.
    void ReloadPreview();
    void ShowPreview();
    void ScrollWhileDragging(int markerX, int direction);
    QRadioButton* DelimiterButton(zds::TDelimiters delimiter) const;
    void Run(const std::function<void()>& body);

    zds::CsvSheet& sheet_;
    std::function<void(const std::function<void()>&)> runGuarded_;
    std::string fileName_;
    zds::CsvImportSettings settings_;
    zds::PreviewSource source_;
    zds::CsvSheet preview_;
    int longestLine_ = -1;  // of the fixed reading; -1 until the fixed mode first needs it
    QFont previewFont_;
    QWidget* content_ = nullptr;  // the ruler above the preview, scrolled by ScrollBox1
    int scrollEdge_ = 0;
    int scrollRequest_ = 0;
};

// The import dialog: one per import. OpenAndExecute asks for the file through the prompts and runs the
// settings window; true when the user confirmed and the sheet is filled.
class CsvImportDialog {
  public:
    // The file filter of the open dialog, its first entry selected.
    static const QString kFilter;

    CsvImportDialog(zds::CsvSheet& sheet, Prompts& prompts, QWidget* owner,
                    std::function<void(const std::function<void()>&)> runGuarded);

    // The settings the window starts with; after a confirmed window, those it ended with.
    zds::CsvImportSettings Settings;
    // Run with the settings window just before it is shown modally (tests drive it from there).
    std::function<void(CsvImportForm&)> OnShow;
    // Given to the settings window (see CsvImportForm::WithProgress).
    std::function<void(const std::function<void(const zds::ProgressFn&)>&)> WithProgress;

    // The open-file dialog, then the settings window. False when either is cancelled. A reader's failure on
    // the first preview is thrown before the window is shown. A `chosen` file (one dropped on the main
    // window) takes the place of the open-file dialog.
    bool OpenAndExecute(const QString& chosen = QString());

  private:
    zds::CsvSheet& sheet_;
    Prompts& prompts_;
    QWidget* owner_;
    std::function<void(const std::function<void()>&)> runGuarded_;
};
