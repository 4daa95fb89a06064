/*
 * Runs a modal settings window for importing a delimited or fixed-width text file, and reads the
 * file into a sheet once the user accepts. CsvImportDialog asks for a path, builds a
 * CsvImportForm, calls Prepare to load a preview, and copies the form's settings back only on
 * acceptance. The form keeps settings_ in step with the radio buttons, the custom delimiter field
 * and the SplitRuler. Each change reloads preview_ from the cached source_ and redraws the grid
 * through ShowPreview. In fixed mode the ruler and grid share one character width, the advance of
 * W in the preview font, so the ruler markers line up with the column edges. Actions that read the
 * file go through Run, and the final read fills a local sheet that is swapped into the command's
 * sheet only after it completes.
 */
#include "csv/csv_import.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <cstdint>

#include "widgets/prompts.h"

namespace {

// Converts using the view's explicit size, so the view needs no terminating null.
QString FromUtf8(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The preview's cells: the text from the cell's left edge without a margin, so that in the fixed mode
// every character stands under its place on the ruler.
class PreviewDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Fills the item's background brush if it has one, which is the header-collision marking, then
    // draws the display text clipped to the cell, left-aligned on a single line; save and restore
    // leave the painter unchanged for the next cell.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->save();
        const QVariant background = index.data(Qt::BackgroundRole);
        if (background.canConvert<QBrush>()) painter->fillRect(option.rect, background.value<QBrush>());
        painter->setClipRect(option.rect);
        painter->setFont(option.font);
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(option.rect.adjusted(0, 0, 0, 0),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
        painter->restore();
    }
    // Width is the text's pixel advance plus 8 and height is the font height plus 2; in delimited
    // mode resizeColumnsToContents sizes the columns from this hint.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QFontMetrics metrics(option.font);
        return {metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 8, metrics.height() + 2};
    }
};

}  // namespace

// ---- SplitRuler -----------------------------------------------------------------------------------------

SplitRuler::SplitRuler(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SplitRuler"));
    // Mouse tracking delivers moves without a button held, so hovering over a marker can switch
    // the cursor through HitTest.
    setMouseTracking(true);
    // Matches sizeHint's 49; paintEvent places the ticks, numbers and marker triangles relative to
    // the bottom row.
    setFixedHeight(49);
    SetLength(150);
}

void SplitRuler::SetCharWidth(int pixels) {
    // At least 1 pixel, since CharAt and paintEvent divide by this width; SetLength is reapplied
    // so the widget width follows the new scale.
    charWidth_ = std::max(pixels, 1);
    SetLength(length_);
}

int SplitRuler::PixelsFor(int chars) const {
    // Clamped to 0..kMaxShownChars: with charWidth_ 7, 10 characters give 70 pixels, and lengths
    // past the cap stop growing.
    return std::clamp(chars, 0, kMaxShownChars) * charWidth_;
}

void SplitRuler::SetLength(int chars) {
    // A negative length becomes 0, and the width never drops below 1 pixel.
    length_ = std::max(chars, 0);
    setFixedWidth(std::max(PixelsFor(length_), 1));
    update();
}

void SplitRuler::SetMarkers(std::vector<int> markers) {
    markers_ = std::move(markers);
    // An old selection index could point past the new list, so the selection and any press or drag
    // are cleared.
    selected_ = -1;
    pressed_ = dragging_ = false;
    update();
}

QSize SplitRuler::sizeHint() const {
    return {width(), 49};
}

int SplitRuler::CharAt(int x) const {
    // Integer division floors to the boundary at or left of x: with charWidth_ 7, x 23 gives 3.
    // The clamp keeps a marker from landing past the shown length.
    return std::clamp(x / charWidth_, 0, std::min(length_, kMaxShownChars));
}

// Picks the nearest marker whose pixel position lies within kHitZone of x; on equal distance the
// earlier marker wins because the comparison is strict. With no marker in range, selected_ stays
// -1 and the cursor is reset.
bool SplitRuler::HitTest(int x) {
    selected_ = -1;
    int best = kHitZone + 1;
    for (std::size_t i = 0; i < markers_.size(); ++i) {
        const int distance = std::abs(x - markers_[i] * charWidth_);
        if (distance <= kHitZone && distance < best) {
            best = distance;
            selected_ = static_cast<int>(i);
        }
    }
    if (selected_ >= 0)
        setCursor(Qt::SplitHCursor);
    else
        unsetCursor();
    return selected_ >= 0;
}

void SplitRuler::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const QRect area = event->rect();
    p.fillRect(area, palette().color(QPalette::Window));
    const QColor ink = isEnabled() ? palette().color(QPalette::Active, QPalette::WindowText)
                                   : palette().color(QPalette::Disabled, QPalette::WindowText);
    const QColor numbers = isEnabled() ? ink : QColor(Qt::gray);
    const int bottom = height() - 1;
    p.setPen(ink);
    p.drawLine(area.left(), bottom, area.right(), bottom);
    const int shown = std::min(length_, kMaxShownChars);
    // One character of slack on each side of the repaint rectangle redraws the ticks and numbers
    // that straddle its edges: with charWidth_ 7 and area.left 70, drawing starts at character 9.
    const int first = std::max(area.left() / charWidth_ - 1, 0);
    const int last = std::min(area.right() / charWidth_ + 1, shown);
    QFont small = font();
    small.setPointSize(7);
    p.setFont(small);
    // With length_ 57 this is 50, so labels appear at 10 through 40 and none at 50.
    const int lastTen = (length_ / 10) * 10;
    for (int c = first; c <= last; ++c) {
        const int x = c * charWidth_;
        const bool ten = c % 10 == 0;
        p.setPen(ink);
        p.drawLine(x, bottom, x, bottom - (ten ? 12 : 5));
        // Numbers beside the long ticks; none at 0 and none at the last ten within the length.
        if (ten && c > 0 && c != lastTen) {
            p.setPen(numbers);
            p.drawText(x + 2, bottom - 14, QString::number(c));
        }
    }
    // Markers: small downward triangles near the bottom edge, filled while dragged.
    p.setRenderHint(QPainter::Antialiasing, true);
    for (std::size_t i = 0; i < markers_.size(); ++i) {
        // The +0.5 centres the antialiased lines on the boundary's pixel column.
        const double x = markers_[i] * charWidth_ + 0.5;
        QPainterPath triangle;
        triangle.moveTo(x - 4, bottom - 24);
        triangle.lineTo(x + 4, bottom - 24);
        triangle.lineTo(x, bottom - 16);
        triangle.closeSubpath();
        p.setPen(ink);
        // Only the marker under an active drag is filled; a press that has not passed the drag
        // threshold stays hollow.
        p.setBrush(dragging_ && static_cast<int>(i) == selected_ ? QBrush(ink) : Qt::NoBrush);
        p.drawPath(triangle);
        p.drawLine(QPointF(x, bottom - 16), QPointF(x, bottom));
    }
}

void SplitRuler::mousePressEvent(QMouseEvent* event) {
    // A disabled ruler, as in delimited mode, ignores presses.
    if (!isEnabled() || event->button() != Qt::LeftButton) return;
    const int x = event->position().toPoint().x();
    // Pressing on a marker only arms a drag; nothing changes until the pointer moves past
    // kDragThreshold.
    if (HitTest(x)) {
        pressed_ = true;
        dragging_ = false;
        pressX_ = lastX_ = x;
        return;
    }
    // A click elsewhere adds a marker at the character boundary at or left of the pointer.
    markers_.push_back(CharAt(x));
    update();
    // OnChange lets the form rebuild the fixed preview; plain hovering and a press on a marker do
    // not call it.
    if (OnChange) OnChange();
}

void SplitRuler::mouseMoveEvent(QMouseEvent* event) {
    if (!isEnabled()) return;
    const QPoint pos = event->position().toPoint();
    // Without a press, movement only updates the hover cursor.
    if (!pressed_) {
        HitTest(pos.x());
        return;
    }
    // Small jitter after a press does not start a drag; once dragging_ is set, the threshold no
    // longer applies.
    if (!dragging_ && std::abs(pos.x() - pressX_) < kDragThreshold) return;
    dragging_ = true;
    // A y beyond height() lies below the ruler's bottom edge.
    if (pos.y() > height()) {
        // Dragged below the ruler: the marker goes.
        markers_.erase(markers_.begin() + selected_);
        selected_ = -1;
        pressed_ = dragging_ = false;
        unsetCursor();
        update();
        if (OnChange) OnChange();
        return;
    }
    // The marker follows the pointer in whole characters; the preview is rebuilt on release
    // through OnChange, not here.
    markers_[static_cast<std::size_t>(selected_)] = CharAt(pos.x());
    // Compared with the previous move rather than the press point: +1 for right, -1 for left, 0
    // when x is unchanged.
    const int direction = pos.x() > lastX_ ? 1 : pos.x() < lastX_ ? -1 : 0;
    lastX_ = pos.x();
    update();
    // The pixel position equals the content position, since the ruler sits at x 0 of its parent.
    if (OnDrag) OnDrag(markers_[static_cast<std::size_t>(selected_)] * charWidth_, direction);
}

void SplitRuler::mouseReleaseEvent(QMouseEvent* event) {
    if (!isEnabled() || event->button() != Qt::LeftButton) return;
    // A click on a marker without a drag ends here with no OnChange, so the preview is not
    // reloaded.
    const bool dragged = dragging_;
    pressed_ = dragging_ = false;
    update();
    if (dragged && OnChange) OnChange();
}

void SplitRuler::changeEvent(QEvent* event) {
    // Enabling or disabling the ruler, as a mode switch does, drops any press, drag or hover
    // selection, so no stale drag continues.
    if (event->type() == QEvent::EnabledChange) {
        pressed_ = dragging_ = false;
        selected_ = -1;
        unsetCursor();
        update();
    }
    QWidget::changeEvent(event);
}

// ---- CsvImportForm --------------------------------------------------------------------------------------

namespace {

QRadioButton* NewRadio(QWidget* parent, const char* name, const QString& text, int x, int y, int w) {
    auto* b = new QRadioButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(x, y, w, 20);
    return b;
}

}  // namespace

// Uses fixed geometry instead of layouts. The sheet is held by reference and must outlive the
// form; runGuarded may be empty.
CsvImportForm::CsvImportForm(zds::CsvSheet& sheet,
                             std::function<void(const std::function<void()>&)> runGuarded, QWidget* parent)
    : QDialog(parent), sheet_(sheet), runGuarded_(std::move(runGuarded)) {
    setObjectName(QStringLiteral("CsvImportForm"));
    setWindowTitle(QStringLiteral("Import settings"));
    setFixedSize(617, 306);

    rdbDelimited = NewRadio(this, "rdbDelimited", QStringLiteral("Delimited"), 8, 12, 90);
    gpbDelimited = new QGroupBox(this);
    gpbDelimited->setObjectName(QStringLiteral("gpbDelimited"));
    gpbDelimited->setGeometry(104, 2, 330, 60);
    rdbDel1 = NewRadio(gpbDelimited, "rdbDel1", QStringLiteral("( ; )"), 10, 8, 70);
    rdbDel2 = NewRadio(gpbDelimited, "rdbDel2", QStringLiteral("( - )"), 10, 32, 70);
    rdbDel3 = NewRadio(gpbDelimited, "rdbDel3", QStringLiteral("( , )"), 90, 8, 70);
    rdbDel4 = NewRadio(gpbDelimited, "rdbDel4", QStringLiteral("( _ )"), 90, 32, 70);
    rdbAutomatic = NewRadio(gpbDelimited, "rdbAutomatic", QStringLiteral("Automatic"), 170, 8, 100);
    rdbDel5 = NewRadio(gpbDelimited, "rdbDel5", QStringLiteral("Custom"), 170, 32, 80);
    txtCustom = new QLineEdit(gpbDelimited);
    txtCustom->setObjectName(QStringLiteral("txtCustom"));
    txtCustom->setGeometry(252, 31, 28, 22);
    // One character; txtCustomKeyPress replaces the text itself.
    txtCustom->setMaxLength(1);
    txtCustom->setEnabled(false);
    // The filter sends key presses to txtCustomKeyPress before the line edit sees them.
    txtCustom->installEventFilter(this);
    rdbDel1->setChecked(true);
    // The delimiter buttons sit in the group box, apart from the two mode buttons.
    auto* delimiters = new QButtonGroup(this);
    for (QRadioButton* b : {rdbDel1, rdbDel2, rdbDel3, rdbDel4, rdbAutomatic, rdbDel5}) {
        delimiters->addButton(b);
        connect(b, &QRadioButton::clicked, this, [this, b] { DelimiterSettingsChanged(b); });
    }

    rdbFixed = NewRadio(this, "rdbFixed",
                        QStringLiteral("Fixed (click the column header to set split positions)"), 8, 70, 420);
    auto* modes = new QButtonGroup(this);
    for (QRadioButton* b : {rdbDelimited, rdbFixed}) {
        modes->addButton(b);
        connect(b, &QRadioButton::clicked, this, [this, b] { ImportSettingsChanged(b); });
    }
    rdbDelimited->setChecked(true);
    btnSuggest = new QPushButton(QStringLiteral("Suggest splits"), this);
    btnSuggest->setObjectName(QStringLiteral("btnSuggest"));
    btnSuggest->setGeometry(489, 67, 120, 25);
    btnSuggest->setEnabled(false);
    // Suggesting splits reads the file, so it runs through Run.
    connect(btnSuggest, &QPushButton::clicked, this, [this] { Run([this] { btnSuggestClick(); }); });

    // The preview font: metric-compatible with the classic typewriter face, from the fonts the program
    // installs; W is measured in the font actually used.
    previewFont_ = QFont(QStringLiteral("Liberation Mono"), 9);
    previewFont_.setStyleHint(QFont::TypeWriter);
    previewFont_.setFixedPitch(true);

    ScrollBox1 = new QScrollArea(this);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setGeometry(8, 96, 601, 177);
    ScrollBox1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ScrollBox1->setWidgetResizable(false);
    content_ = new QWidget;
    Ruler = new SplitRuler(content_);
    // In the fixed-pitch font every character shares W's advance, so the ruler's character width
    // matches the grid text.
    Ruler->SetCharWidth(QFontMetrics(previewFont_).horizontalAdvance(QLatin1Char('W')));
    Ruler->setEnabled(false);
    Ruler->move(0, 0);
    // Ruler edits reload the preview and so go through Run; drag reports only drive scrolling.
    Ruler->OnChange = [this] { Run([this] { UpdateGrid(); }); };
    Ruler->OnDrag = [this](int markerX, int direction) { ScrollWhileDragging(markerX, direction); };
    GridPreview = new QTableWidget(content_);
    GridPreview->setObjectName(QStringLiteral("GridPreview"));
    GridPreview->setFont(previewFont_);
    GridPreview->horizontalHeader()->hide();
    GridPreview->verticalHeader()->hide();
    // The grid never scrolls sideways itself; ScrollBox1 scrolls content_, so the ruler and the
    // grid move together.
    GridPreview->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    GridPreview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GridPreview->setSelectionMode(QAbstractItemView::NoSelection);
    GridPreview->setFocusPolicy(Qt::NoFocus);
    GridPreview->setFrameShape(QFrame::NoFrame);
    GridPreview->setItemDelegate(new PreviewDelegate(GridPreview));
    // Row height is the font height plus 2, the same as the delegate's size hint.
    GridPreview->verticalHeader()->setDefaultSectionSize(QFontMetrics(previewFont_).height() + 2);
    GridPreview->move(0, Ruler->height());
    ScrollBox1->setWidget(content_);
    // scrollEdge_ tracks the right edge of the visible part of content_ in content pixels; it
    // starts at the box width, with no scroll.
    scrollEdge_ = ScrollBox1->width();

    lDecoding = new QLabel(this);
    lDecoding->setObjectName(QStringLiteral("lDecoding"));
    lDecoding->setGeometry(150, 278, 290, 25);
    lDecoding->setWordWrap(true);
    chkColumnHeaders = new QCheckBox(QStringLiteral("First row headers"), this);
    chkColumnHeaders->setObjectName(QStringLiteral("chkColumnHeaders"));
    chkColumnHeaders->setGeometry(8, 281, 140, 20);
    chkColumnHeaders->setChecked(true);
    // The header row decides the collisions shown; the reading of the preview stays.
    connect(chkColumnHeaders, &QCheckBox::toggled, this, [this](bool on) {
        // Only the header marking depends on this flag, so the preview is redrawn without a
        // reload; the signal also fires when Prepare changes the box.
        settings_.FirstRowHeaders = on;
        ShowPreview();
    });
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(453, 278, 75, 25);
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, [this] { Run([this] { btnOKClick(); }); });
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(534, 278, 75, 25);
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });

    ScrollTimer = new QTimer(this);
    ScrollTimer->setObjectName(QStringLiteral("ScrollTimer"));
    // Ticks come every 50 ms, and each applies at most one pending scroll step.
    ScrollTimer->setInterval(50);
    connect(ScrollTimer, &QTimer::timeout, this, &CsvImportForm::ScrollTimerTimer);

    // Centred on the screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

CsvImportForm::~CsvImportForm() = default;

// With a guard supplied, every body passes through it; otherwise the body runs directly and any
// exception goes to the caller.
void CsvImportForm::Run(const std::function<void()>& body) {
    if (runGuarded_)
        runGuarded_(body);
    else
        body();
}

// Maps a delimiter to its button; a value outside the listed cases falls back to rdbDel1.
QRadioButton* CsvImportForm::DelimiterButton(zds::TDelimiters delimiter) const {
    switch (delimiter) {
        case zds::sepDotComma:
            return rdbDel1;
        case zds::sepMinus:
            return rdbDel2;
        case zds::sepComma:
            return rdbDel3;
        case zds::sepUnderScore:
            return rdbDel4;
        case zds::sepAutomatic:
            return rdbAutomatic;
        case zds::sepCustom:
            return rdbDel5;
    }
    return rdbDel1;
}

void CsvImportForm::Prepare(const std::string& fileName, const zds::CsvImportSettings& settings) {
    fileName_ = fileName;
    settings_ = settings;
    // -1 marks the longest line as not yet measured, so the first switch to fixed mode scans this
    // file once.
    longestLine_ = -1;
    chkColumnHeaders->setChecked(settings_.FirstRowHeaders);
    DelimiterButton(settings_.Delimiter)->setChecked(true);
    // CustomDelimiter holds one code point, which becomes a one-character string.
    txtCustom->setText(settings_.CustomDelimiter ? QString::fromUcs4(&*settings_.CustomDelimiter, 1)
                                                 : QString());
    txtCustom->setEnabled(settings_.Delimiter == zds::sepCustom);
    (settings_.Type == zds::itFixed ? rdbFixed : rdbDelimited)->setChecked(true);
    // The first preview is delimited; the fixed mode follows from its button.
    source_ = zds::ReadPreviewSource(fileName_);
    zds::CsvImportSettings first = settings_;
    first.Type = zds::itDelimited;
    zds::LoadImportPreview(first, source_, preview_);
    // ImportSettingsChanged(rdbFixed) measures the file, sets the ruler length and reloads the
    // preview as fixed, replacing the delimited one just loaded.
    if (settings_.Type == zds::itFixed) {
        ImportSettingsChanged(rdbFixed);
    } else {
        gpbDelimited->setEnabled(true);
        Ruler->setEnabled(false);
        btnSuggest->setEnabled(false);
        ShowPreview();
    }
}

void CsvImportForm::ReloadPreview() {
    // Clearing first keeps rows from an earlier setting out of the new preview.
    preview_.Clear();
    zds::LoadImportPreview(settings_, source_, preview_);
    ShowPreview();
}

void CsvImportForm::ShowPreview() {
    const bool fixed = settings_.Type == zds::itFixed;
    const int rows = preview_.RowCount();
    // Columns past kMaxPreviewColumns are not displayed; the label reports the cut.
    const int cols = std::min(preview_.ColCount(), kMaxPreviewColumns);
    GridPreview->setUpdatesEnabled(false);
    GridPreview->clear();
    GridPreview->setRowCount(rows);
    GridPreview->setColumnCount(cols);
    // Header names the import would refuse, marked before OK.
    std::vector<int> collisions;
    // Without a header row no collisions are marked, and the label keeps its default colour.
    if (settings_.FirstRowHeaders) collisions = zds::HeaderCollisions(preview_, fixed, kMaxPreviewColumns);
    QStringList collided;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            std::string_view text = preview_.Cell(c, r);
            // UTF-8 uses at most 4 bytes per character, so decoding 4 * kMaxPreviewCellChars bytes
            // covers the character limit; the string is then cut to the limit in UTF-16 units.
            QString shown =
                FromUtf8(text.substr(0, std::min<std::size_t>(text.size(), 4 * kMaxPreviewCellChars)));
            if (shown.size() > kMaxPreviewCellChars) shown.truncate(kMaxPreviewCellChars);
            // Line breaks kept in a quoted cell are shown on the cell's one line.
            shown.replace(QLatin1Char('\r'), QChar(0x21B5)).replace(QLatin1Char('\n'), QString());
            auto* item = new QTableWidgetItem(shown);
            // binary_search needs collisions in ascending order; only the first row holds header
            // names.
            if (r == 0 && std::binary_search(collisions.begin(), collisions.end(), c)) {
                item->setBackground(QColor(255, 190, 190));
                const QString name = fixed ? FromUtf8(zds::TrimPiece(text)) : shown;
                // An empty name is listed by its 1-based position: column index 2 shows as Field3.
                collided << (name.isEmpty() ? QStringLiteral("Field%1").arg(c + 1) : name);
            }
            GridPreview->setItem(r, c, item);
        }
    int width = 0;
    if (fixed) {
        // Every column as wide as its piece on the ruler, so that the markers stand on the column edges.
        const std::vector<int> cuts = settings_.Cuts();
        // Column c spans cuts[c] to cuts[c+1]: with cuts 0, 5, 12 and charWidth 7, the first two
        // columns get 35 and 49 pixels. Columns past the last cut keep the default width and are
        // not counted in width.
        for (int c = 0; c < cols && c + 1 < static_cast<int>(cuts.size()); ++c) {
            const int w = Ruler->PixelsFor(cuts[static_cast<std::size_t>(c + 1)]) -
                          Ruler->PixelsFor(cuts[static_cast<std::size_t>(c)]);
            GridPreview->setColumnWidth(c, w);
            width += w;
        }
    } else {
        // In delimited mode the widths come from the delegate's size hints.
        GridPreview->resizeColumnsToContents();
        for (int c = 0; c < cols; ++c) width += GridPreview->columnWidth(c);
    }
    GridPreview->setUpdatesEnabled(true);

    // The grid fills the box below the ruler and leaves room for the box's horizontal scroll bar
    // plus 2 pixels; it is never shorter than 20.
    const int gridHeight =
        ScrollBox1->height() - Ruler->height() - ScrollBox1->horizontalScrollBar()->sizeHint().height() - 2;
    // content_ is as wide as the wider of the columns and the ruler, so the whole ruler stays
    // scrollable even when the grid is narrower.
    const int contentWidth = std::max({width, Ruler->width(), 1});
    GridPreview->setFixedSize(std::max(contentWidth, 1), std::max(gridHeight, 20));
    content_->setFixedSize(contentWidth, Ruler->height() + GridPreview->height());

    // The decoding name leads the label; the column cap and the collision list follow, each after
    // a semicolon.
    QString line = QString::fromStdString(zds::DecodingName(source_.bytes, settings_.Type));
    if (preview_.ColCount() > kMaxPreviewColumns)
        line += QStringLiteral("; the first %1 of %2 columns shown")
                    .arg(kMaxPreviewColumns)
                    .arg(preview_.ColCount());
    if (!collided.isEmpty())
        line += QStringLiteral("; header names equal but for letter case: ") +
                collided.join(QStringLiteral(", "));
    lDecoding->setText(line);
    // The text is dark red only while collisions are listed; an empty style sheet restores the
    // default colour.
    lDecoding->setStyleSheet(collided.isEmpty() ? QString() : QStringLiteral("color: #a00000"));
}

void CsvImportForm::ImportSettingsChanged(QRadioButton* sender) {
    Run([this, sender] {
        preview_.Clear();
        if (sender == rdbDelimited) {
            settings_.Type = zds::itDelimited;
            gpbDelimited->setEnabled(true);
            Ruler->setEnabled(false);
            btnSuggest->setEnabled(false);
            QRadioButton* selected = rdbDel1;
            // The last checked delimiter button wins, with rdbDel1 as the default;
            // DelimiterSettingsChanged then stores that delimiter and reloads the delimited
            // preview.
            for (QRadioButton* b : {rdbDel1, rdbDel2, rdbDel3, rdbDel4, rdbAutomatic, rdbDel5})
                if (b->isChecked()) selected = b;
            DelimiterSettingsChanged(selected);
            return;
        }
        settings_.Type = zds::itFixed;
        gpbDelimited->setEnabled(false);
        Ruler->setEnabled(true);
        btnSuggest->setEnabled(true);
        // One streaming pass over the file, once per file.
        if (longestLine_ < 0) {
            // The wait cursor is restored on both normal and exceptional exit, and the exception
            // is rethrown to Run.
            QApplication::setOverrideCursor(Qt::WaitCursor);
            try {
                longestLine_ = zds::ImportLongestLine(fileName_);
            } catch (...) {
                QApplication::restoreOverrideCursor();
                throw;
            }
            QApplication::restoreOverrideCursor();
        }
        // One character past the longest line, so a marker can stand after its last character: a
        // longest line of 80 gives 81. INT32_MAX is kept as it is so the addition cannot overflow.
        settings_.RulerLength = longestLine_ == INT32_MAX ? longestLine_ : longestLine_ + 1;
        Ruler->SetLength(settings_.RulerLength);
        // UpdateGrid copies the ruler's current markers into settings_ and reloads the preview.
        UpdateGrid();
    });
}

void CsvImportForm::DelimiterSettingsChanged(QRadioButton* sender) {
    Run([this, sender] {
        preview_.Clear();
        if (sender == rdbDel1) settings_.Delimiter = zds::sepDotComma;
        if (sender == rdbDel2) settings_.Delimiter = zds::sepMinus;
        if (sender == rdbDel3) settings_.Delimiter = zds::sepComma;
        if (sender == rdbDel4) settings_.Delimiter = zds::sepUnderScore;
        if (sender == rdbAutomatic) settings_.Delimiter = zds::sepAutomatic;
        if (sender == rdbDel5) {
            settings_.Delimiter = zds::sepCustom;
            // Takes the first code point typed; an empty field leaves no custom delimiter.
            const QList<uint> typed = txtCustom->text().toUcs4();
            settings_.CustomDelimiter.reset();
            if (!typed.isEmpty()) settings_.CustomDelimiter = static_cast<char32_t>(typed.constFirst());
        }
        // The field is editable only while the custom button is chosen.
        txtCustom->setEnabled(sender == rdbDel5);
        ReloadPreview();
    });
}

// Returns true when the key was taken as the new delimiter, which keeps the line edit from
// handling it; false passes the key on.
bool CsvImportForm::txtCustomKeyPress(QKeyEvent* event) {
    const int key = event->key();
    // Enter goes to the default button, Backspace deletes the character as usual: neither changes the
    // delimiter or the preview.
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Backspace) return false;
    // Tab is a delimiter like any other here, not a move to the next control.
    const QString text = key == Qt::Key_Tab ? QStringLiteral("\t") : event->text();
    // Keys without text, such as arrows, plus a NUL character and control characters other than
    // Tab, leave the delimiter alone and reach the line edit as usual.
    if (text.isEmpty() || text.at(0) == QChar(0) ||
        (text.at(0).category() == QChar::Other_Control && key != Qt::Key_Tab))
        return false;
    const QList<uint> typed = text.toUcs4();
    Run([this, &typed, &text] {
        preview_.Clear();
        // The field is replaced rather than appended to, so it always holds the last typed
        // character; both halves of a surrogate pair are kept for characters outside the Basic
        // Multilingual Plane.
        txtCustom->setText(text.left(text.at(0).isHighSurrogate() ? 2 : 1));
        // typed holds whole code points, so its first entry is the full character even when text
        // holds a surrogate pair.
        settings_.CustomDelimiter = static_cast<char32_t>(typed.constFirst());
        ReloadPreview();
    });
    return true;
}

bool CsvImportForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txtCustom) {
        // Tab reaches a widget through ShortcutOverride/KeyPress only when the widget asks for it.
        if (event->type() == QEvent::KeyPress) return txtCustomKeyPress(static_cast<QKeyEvent*>(event));
    }
    // Other events, and events for other objects, get QDialog's default handling.
    return QDialog::eventFilter(watched, event);
}

void CsvImportForm::UpdateGrid() {
    // Ruler changes count only in fixed mode; in delimited mode the ruler is disabled.
    if (settings_.Type != zds::itFixed) return;
    settings_.Markers = Ruler->Markers();
    ReloadPreview();
}

void CsvImportForm::btnSuggestClick() {
    if (settings_.Type != zds::itFixed) return;
    std::vector<int> splits = zds::SuggestSplitsForFile(fileName_);
    // Splits at or past RulerLength are dropped: with RulerLength 81, any split at 81 or more
    // goes.
    std::erase_if(splits, [this](int c) { return c >= settings_.RulerLength; });
    // SetMarkers clears the ruler's selection and drag state; UpdateGrid then copies the new
    // markers into settings_ and reloads.
    Ruler->SetMarkers(std::move(splits));
    UpdateGrid();
}

void CsvImportForm::btnOKClick() {
    // The markers are read again so the settings handed back match the ruler.
    if (settings_.Type == zds::itFixed) settings_.Markers = Ruler->Markers();
    settings_.FirstRowHeaders = chkColumnHeaders->isChecked();
    // Read aside: a failing read leaves the command's sheet empty and the window open.
    zds::CsvSheet read;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        // load takes an optional progress callback; without WithProgress it runs with an empty
        // one.
        const auto load = [&](const zds::ProgressFn& progress) {
            zds::LoadImportSheet(settings_, fileName_, read, progress);
        };
        // A cancelled read ends quietly with the window open and the command's sheet empty.
        if (WithProgress)
            WithProgress(load);
        else
            load({});
    } catch (...) {
        // On failure the wait cursor is restored and the exception goes to Run, with sheet_
        // untouched.
        QApplication::restoreOverrideCursor();
        throw;
    }
    QApplication::restoreOverrideCursor();
    // sheet_ is cleared and swapped with the full read only after the load returns; read then
    // holds the cleared old sheet and is destroyed on return.
    sheet_.Clear();
    std::swap(sheet_, read);
    // accept ends exec with Accepted, which lets OpenAndExecute copy the settings out.
    accept();
}

void CsvImportForm::btnCancelClick() {
    reject();
}

// markerX is in content pixels. With scrollEdge_ 601 and offset 0, a rightward drag past 541 or a
// leftward drag below 60 requests a 15-pixel step.
void CsvImportForm::ScrollWhileDragging(int markerX, int direction) {
    const int offset = ScrollBox1->horizontalScrollBar()->value();
    if (direction > 0 && markerX > scrollEdge_ - scrollEdge_ / 10)
        scrollRequest_ = 15;
    else if (direction < 0 && markerX < scrollEdge_ / 10 + offset)
        scrollRequest_ = -15;
    else
        scrollRequest_ = 0;
    // Moving away from the edges sets the request to 0, and the next tick stops the timer.
    if (scrollRequest_ != 0 && !ScrollTimer->isActive()) ScrollTimer->start();
}

void CsvImportForm::ScrollTimerTimer() {
    // The timer stops when no step is pending or the drag has ended.
    if (scrollRequest_ == 0 || !Ruler->Dragging()) {
        scrollRequest_ = 0;
        ScrollTimer->stop();
        return;
    }
    QScrollBar* bar = ScrollBox1->horizontalScrollBar();
    const int before = bar->value();
    // The scroll bar clamps the value to its range, so at either end the actual change may be
    // smaller, or zero.
    bar->setValue(before + scrollRequest_);
    // The edge moves with the offset; at either end of the box nothing moves.
    scrollEdge_ += bar->value() - before;
    // Each request yields one step; only a further drag move asks for the next, and an idle tick
    // stops the timer.
    scrollRequest_ = 0;
}

// ---- CsvImportDialog ------------------------------------------------------------------------------------

const QString CsvImportDialog::kFilter =
    QStringLiteral("Text files (*.txt);;CSV files (*.csv);;Ascii files (*.asc);;All files (*)");

// The sheet and prompts are held by reference and must outlive the dialog.
CsvImportDialog::CsvImportDialog(zds::CsvSheet& sheet, Prompts& prompts, QWidget* owner,
                                 std::function<void(const std::function<void()>&)> runGuarded)
    : sheet_(sheet), prompts_(prompts), owner_(owner), runGuarded_(std::move(runGuarded)) {}

bool CsvImportDialog::OpenAndExecute(const QString& chosen) {
    // An empty argument asks the user through Prompts; a cancelled prompt returns false and
    // nothing is read.
    const std::optional<QString> path = chosen.isEmpty() ? prompts_.OpenFileName(kFilter) : chosen;
    if (!path) return false;
    // The form lives on the stack for this call and runs modally through exec.
    CsvImportForm form(sheet_, runGuarded_, owner_);
    form.WithProgress = WithProgress;
    // QFile::encodeName gives the path as bytes in the platform's file-name encoding.
    form.Prepare(QFile::encodeName(*path).toStdString(), Settings);
    // OnShow can adjust the prepared form before it is shown.
    if (OnShow) OnShow(form);
    if (form.exec() != QDialog::Accepted) return false;
    // Settings changes only on acceptance, so a cancel keeps the previous settings for the next
    // call.
    Settings = form.Settings();
    return true;
}
