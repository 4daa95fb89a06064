#include "widgets/data_grid.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QValidator>
#include <algorithm>
#include <cmath>
#include <limits>

#include "text/encoding.h"
#include "widgets/data_grid_model.h"
#include "widgets/prompts.h"

namespace {

// The widest column the grid lays out, in pixels. A String field may be two billion characters
// wide; the header sums section sizes in int, so a few such columns would overflow it.
constexpr int kMaxColumnPixels = 100000;

// Pixels added to the text width of a column and of its title.
constexpr int kColumnPadding = 4;

const QColor kNullFill(0xC0, 0xC0, 0xC0);
const QColor kNullOutline(0x80, 0x80, 0x80);

// Characters in the sense of a String field's Size: Unicode code points, so a character outside the
// Basic Multilingual Plane (two UTF-16 units) counts once.
int CodePoints(QStringView text) {
    return static_cast<int>(zds::text::Utf8Length(text.toUtf8().toStdString()));
}

// Limits a cell editor to a String field's size in characters. QLineEdit::maxLength counts UTF-16
// units and may cut a surrogate pair in half; this counts code points. Like maxLength, typed or pasted
// text that does not fit is cut at its end rather than refused as a whole.
class CharLimitValidator : public QValidator {
  public:
    CharLimitValidator(int limit, QObject* parent) : QValidator(parent), limit_(limit) {}

    State validate(QString& input, int& pos) const override {
        if (CodePoints(input) <= limit_) {
            last_ = input;
            return Acceptable;
        }
        // The edit replaced a middle part of the last accepted text by new text that ends at pos.
        const qsizetype suffix = input.size() - pos;
        if (pos < 0 || suffix < 0 || suffix > last_.size()) return Invalid;
        const qsizetype prefixLimit = std::min<qsizetype>(pos, last_.size() - suffix);
        qsizetype start = 0;
        while (start < prefixLimit && input[start] == last_[start]) ++start;
        if (start > 0 && input[start - 1].isHighSurrogate()) --start;
        const int room =
            limit_ - CodePoints(QStringView(input).left(start)) - CodePoints(QStringView(input).mid(pos));
        if (room <= 0) return Invalid;
        const QStringView inserted = QStringView(input).mid(start, pos - start);
        qsizetype cut = 0;
        for (int taken = 0; cut < inserted.size() && taken < room; ++taken) {
            const bool pair = inserted[cut].isHighSurrogate() && cut + 1 < inserted.size() &&
                              inserted[cut + 1].isLowSurrogate();
            cut += pair ? 2 : 1;
        }
        input = input.left(start) + inserted.left(cut).toString() + input.mid(pos);
        pos = static_cast<int>(start + cut);
        last_ = input;
        return Acceptable;
    }

  private:
    int limit_;
    mutable QString last_;
};

// The key of the main keyboard that types 0 on a US layout, found by its place on the keyboard: on layouts
// where it types another character (a French one gives "à") Ctrl with it still makes the cell null.
bool IsZeroKey(const QKeyEvent& event) {
    if (event.key() == Qt::Key_0) return true;
#if defined(Q_OS_WIN)
    return event.nativeVirtualKey() == 0x30;  // VK_0 names the key, not the character
#elif defined(Q_OS_MACOS)
    return event.nativeVirtualKey() == 0x1D;  // kVK_ANSI_0
#else
    return event.nativeScanCode() == 19;  // X11 and Wayland key code: the evdev KEY_0 (11) plus 8
#endif
}

// The text a cell editor was loaded with, kept on the editor. QLineEdit::isModified is no guide: a
// keystroke the size limit refuses is undone together with the modified flag.
const char* const kLoadedText = "zdsLoadedText";

bool EditorChanged(const QLineEdit* line) {
    return line && line->text() != line->property(kLoadedText).toString();
}

}  // namespace

// Paints the cells (with the null box), makes the cell editors and routes the grid's keys out of them.
class DataGridDelegate : public QStyledItemDelegate {
  public:
    explicit DataGridDelegate(DataGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex& index) const override {
        auto* editor = new QLineEdit(parent);
        editor->setFrame(false);
        // QLineEdit's default limit is 32767 units; only String fields have a limit of their own.
        editor->setMaxLength(std::numeric_limits<int>::max());
        zds::Field* field = grid_->model_->FieldAt(index.column());
        if (field && field->DataType() == zds::ftString && field->Size() > 0)
            editor->setValidator(new CharLimitValidator(field->Size(), editor));
        grid_->EditorOpened(editor, index);
        return editor;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        auto* line = qobject_cast<QLineEdit*>(editor);
        // A row change while the user types (the record entered edit mode, a value was stored) must
        // not overwrite the typed text.
        if (!line || EditorChanged(line)) return;
        const QString text = index.data(Qt::EditRole).toString();
        line->setProperty(kLoadedText, text);
        line->setText(text);
    }

    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
        auto* line = qobject_cast<QLineEdit*>(editor);
        if (line) grid_->Guard([this, line, &index] { grid_->model_->CommitText(index, line->text()); });
    }

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override {
        QRect rect = option.rect;
        if (grid_->HasEllipsisButton(index.column())) rect.setRight(rect.right() - grid_->EllipsisWidth());
        editor->setGeometry(rect);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        // A null cell shows a silver box, except the focused cell, which shows as an empty cell.
        if (index == grid_->currentIndex() && grid_->FocusWithin()) return;
        if (!index.data(DataGridModel::NullRole).toBool()) return;
        painter->save();
        painter->setPen(QPen(kNullOutline, 1));
        painter->setBrush(kNullFill);
        painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && grid_->HandleGridKey(static_cast<QKeyEvent*>(event), true))
            return true;
        // Switching to another application is no move inside the window: the editor keeps its text
        // without a commit (and so without a refusal popping up over the other application). The focus
        // comes back to it when the window is active again.
        if (event->type() == QEvent::FocusOut &&
            static_cast<QFocusEvent*>(event)->reason() == Qt::ActiveWindowFocusReason &&
            !QApplication::activeWindow())
            return false;
        return QStyledItemDelegate::eventFilter(object, event);
    }

  private:
    DataGrid* grid_;
};

DataGrid::DataGrid(QWidget* parent)
    : QTableView(parent),
      model_(new DataGridModel(this)),
      delegate_(new DataGridDelegate(this)),
      ellipsis_(new QToolButton(viewport())) {
    setModel(model_);
    setItemDelegate(delegate_);
    setSelectionMode(SingleSelection);
    setSelectionBehavior(SelectItems);
    setEditTriggers(AnyKeyPressed | EditKeyPressed | DoubleClicked | SelectedClicked);
    setTabKeyNavigation(true);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setSortingEnabled(false);

    QHeaderView* titles = horizontalHeader();
    titles->setSectionsMovable(true);
    titles->setSectionsClickable(false);
    titles->setHighlightSections(false);
    titles->setSectionResizeMode(QHeaderView::Interactive);
    titles->setStretchLastSection(false);
    titles->setMinimumSectionSize(kColumnPadding);
    // A double click on a separator would fit the column to every record's text.
    disconnect(titles, &QHeaderView::sectionHandleDoubleClicked, this, nullptr);
    connect(titles, &QHeaderView::sectionMoved, this, &DataGrid::OnSectionMoved);
    connect(titles, &QHeaderView::sectionResized, this, &DataGrid::OnSectionResized);

    QHeaderView* indicator = verticalHeader();
    indicator->setSectionResizeMode(QHeaderView::Fixed);
    indicator->setSectionsClickable(false);
    indicator->setHighlightSections(false);
    indicator->setMinimumSectionSize(1);

    ellipsis_->setObjectName(QStringLiteral("ellipsisButton"));
    ellipsis_->setText(QStringLiteral("..."));
    ellipsis_->setFocusPolicy(Qt::NoFocus);
    ellipsis_->hide();
    connect(ellipsis_, &QToolButton::clicked, this, &DataGrid::EllipsisClicked);

    connect(model_, &DataGridModel::tableEventHandled, this, &DataGrid::OnTableEvent);
    connect(model_, &DataGridModel::modelRebuilt, this, &DataGrid::OnRebuilt);
    connect(qApp, &QApplication::focusChanged, this, &DataGrid::OnFocusChanged);

    ApplyFontMetrics();
}

DataGrid::~DataGrid() {
    // The focus moves while the widget is torn down; the handler must not run on a half-destroyed grid.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
}

// ---- binding -------------------------------------------------------------------------------------

void DataGrid::SetDataSource(DataSource* source, Prompts* prompts) {
    if (DataSource* old = model_->Source()) disconnect(old, &DataSource::updateRecord, this, nullptr);
    DropEditor();
    prompts_ = prompts;
    model_->SetDataSource(source);
    if (source) connect(source, &DataSource::updateRecord, this, &DataGrid::OnUpdateRecord);
}

DataSource* DataGrid::GetDataSource() const {
    return model_->Source();
}

zds::Table* DataGrid::BoundTable() const {
    return model_->ActiveTable();
}

int DataGrid::FieldCount() const {
    return model_->columnCount();
}

int DataGrid::CurrentColumn() const {
    const int columns = model_->columnCount();
    if (columns == 0) return -1;
    const QModelIndex current = currentIndex();
    const int column = current.isValid() ? current.column() : selectedColumn_;
    return std::clamp(column, 0, columns - 1);
}

zds::Field* DataGrid::SelectedField() const {
    return model_->FieldAt(CurrentColumn());
}

void DataGrid::OnRebuilt() {
    // New fields (or none): the editor, the ellipsis flags and the widths belonged to the old ones.
    editor_ = nullptr;
    editorIndex_ = QPersistentModelIndex();
    refused_ = false;
    ellipsisFields_.clear();
    ApplyColumnWidths();
    SyncToCursor();
    PlaceEllipsis();
}

void DataGrid::OnTableEvent(const zds::TableEvent& event) {
    zds::Table* table = BoundTable();
    switch (event.kind) {
        case zds::TableEvent::StateChanged:
            // Posted or cancelled by someone else (the navigator, a command): a text still in the
            // editor belongs to an edit that is over.
            if (table && table->State() == zds::dsBrowse && guardDepth_ == 0) DropEditor();
            // A record inserted into an empty table takes the cursor without a cursor event.
            SyncToCursor();
            break;
        case zds::TableEvent::FieldsMoved:
            KeepNaturalOrder();
            ApplyColumnWidths();
            break;
        case zds::TableEvent::RowsInserted:
        case zds::TableEvent::RowsRemoved:
        case zds::TableEvent::RowMoved:
        case zds::TableEvent::OrderChanged:
        case zds::TableEvent::CursorMoved:
            SyncToCursor();
            break;
        default:
            break;
    }
    PlaceEllipsis();
}

void DataGrid::SyncToCursor(int column) {
    zds::Table* table = BoundTable();
    const int rows = model_->rowCount();
    if (!table || rows == 0 || model_->columnCount() == 0) return;
    const int row = table->RecNo();
    if (row < 0 || row >= rows) return;
    if (column < 0 || column >= model_->columnCount()) column = CurrentColumn();
    if (editor_ && editorIndex_.isValid() && editorIndex_.row() != row) DropEditor();
    const QModelIndex target = model_->index(row, column);
    if (currentIndex() != target) {
        QScopedValueRollback following(syncing_, true);
        selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
    }
    scrollTo(target);
}

// ---- guarded calls ------------------------------------------------------------------------------

template <class Body>
bool DataGrid::Guard(const Body& body) {
    QScopedValueRollback depth(guardDepth_, guardDepth_ + 1);
    QString message;
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        // Nothing else is raised on purpose; it must still not cross the event loop.
        message = QStringLiteral("Unknown error");
    }
    if (prompts_)
        prompts_->Failure(message);
    else
        qWarning("%s", qPrintable(message));
    return false;
}

// ---- the cell editor ----------------------------------------------------------------------------

void DataGrid::EditorOpened(QWidget* editor, const QModelIndex& index) {
    editor_ = editor;
    editorIndex_ = index;
    refused_ = false;
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        connect(line, &QLineEdit::textEdited, this, [this] {
            refused_ = false;
            StartEditing();
        });
    }
    PlaceEllipsis();
}

void DataGrid::StartEditing() {
    // An editor opened by F2 or a click puts the record into edit mode with the first change.
    DataSource* source = GetDataSource();
    if (guardDepth_ == 0 && source && source->State() == zds::dsBrowse) Guard([source] { source->Edit(); });
}

bool DataGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // Typing into a cell starts editing the current record before the key reaches the editor.
    if (trigger == AnyKeyPressed && state() != EditingState && index.isValid()) {
        DataSource* source = GetDataSource();
        if (source && !Guard([source] { source->Edit(); })) return false;
    }
    return QTableView::edit(index, trigger, event);
}

void DataGrid::commitData(QWidget* editor) {
    if (guardDepth_ > 0 || !editor || editor != editor_) return;
    QPointer<QLineEdit> line = qobject_cast<QLineEdit*>(editor);
    if (!EditorChanged(line)) {
        refused_ = false;
        return;
    }
    // While the text goes to the field (and an error box may take the focus), the delegate must not
    // see the editor's focus loss.
    line->removeEventFilter(delegate_);
    const QModelIndex index = editorIndex_;
    const QString text = line->text();
    const bool taken = Guard([this, &index, &text] { model_->CommitText(index, text); });
    if (line) {
        line->installEventFilter(delegate_);
        if (taken) line->setProperty(kLoadedText, line->text());
    }
    refused_ = !taken;
}

void DataGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    if (guardDepth_ > 0) return;  // the focus went to an error box or a question: the editor stays as it is
    if (editor && editor == editor_ && refused_ && hint != QAbstractItemDelegate::RevertModelCache) {
        // The field refused the text: keep it for correction (Esc brings the old value back).
        editor->setFocus();
        return;
    }
    // Tab and Shift+Tab are the grid's own moves (routed before the delegate sees them).
    if (hint == QAbstractItemDelegate::EditNextItem || hint == QAbstractItemDelegate::EditPreviousItem)
        hint = QAbstractItemDelegate::NoHint;
    refused_ = false;
    QTableView::closeEditor(editor, hint);
    if (editor == editor_) {
        editor_ = nullptr;
        editorIndex_ = QPersistentModelIndex();
    }
    PlaceEllipsis();
}

bool DataGrid::CommitEditor() {
    if (!editor_) return true;
    if (guardDepth_ > 0) return false;
    commitData(editor_);
    if (refused_) {
        if (editor_) editor_->setFocus();
        return false;
    }
    if (editor_) {
        QWidget* editor = editor_;
        editor_ = nullptr;
        editorIndex_ = QPersistentModelIndex();
        QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
    PlaceEllipsis();
    return true;
}

void DataGrid::DropEditor() {
    if (!editor_) return;
    QWidget* editor = editor_;
    editor_ = nullptr;
    editorIndex_ = QPersistentModelIndex();
    refused_ = false;
    QTableView::closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
    PlaceEllipsis();
}

void DataGrid::OnUpdateRecord(bool* accepted) {
    if (!CommitEditor() && accepted) *accepted = false;
}

// ---- moving ------------------------------------------------------------------------------------

void DataGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    if (current.isValid()) selectedColumn_ = current.column();
    PlaceEllipsis();
    if (syncing_ || model_->InEvent() || !current.isValid()) return;
    zds::Table* table = BoundTable();
    if (table && current.row() != table->RecNo()) MoveToRow(current.row(), current.column());
}

void DataGrid::MoveToRow(int row, int column) {
    zds::Table* table = BoundTable();
    if (!table) return;
    // Leaving a record posts it when it was changed and abandons it otherwise (an unchanged new
    // record disappears); the table does both in MoveTo.
    Guard([table, row] { table->MoveTo(row); });
    SyncToCursor(column);
}

void DataGrid::MoveToColumn(int column) {
    zds::Table* table = BoundTable();
    if (!table || column < 0 || column >= model_->columnCount()) return;
    const int row = std::max(table->RecNo(), 0);
    if (row >= model_->rowCount()) {
        selectedColumn_ = column;
        PlaceEllipsis();
        return;
    }
    const QModelIndex target = model_->index(row, column);
    {
        QScopedValueRollback following(syncing_, true);
        selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
    }
    scrollTo(target);
}

void DataGrid::FinishPending(zds::Table& table) {
    if (table.State() == zds::dsEdit || table.State() == zds::dsInsert) {
        if (table.Modified())
            table.Post();
        else
            table.Cancel();
    }
}

void DataGrid::AppendRecord() {
    zds::Table* table = BoundTable();
    if (!table) return;
    // Down on a new record that is still empty stays there instead of piling up empty records.
    if (table->State() == zds::dsInsert && !table->Modified() && table->RecNo() == table->RecordCount() - 1)
        return;
    Guard([this, table] {
        FinishPending(*table);
        table->Append();
    });
    SyncToCursor();
}

void DataGrid::InsertRecord() {
    zds::Table* table = BoundTable();
    if (!table) return;
    Guard([this, table] {
        FinishPending(*table);
        table->Insert();
    });
    SyncToCursor();
}

void DataGrid::StepColumn(bool back) {
    zds::Table* table = BoundTable();
    const int columns = model_->columnCount();
    if (!table || columns == 0) return;
    const int column = CurrentColumn();
    const int row = table->RecNo();
    if (!back) {
        if (column < columns - 1) {
            MoveToColumn(column + 1);
        } else if (row < model_->rowCount() - 1) {
            MoveToRow(row + 1, 0);
        } else {
            selectedColumn_ = 0;
            AppendRecord();
            SyncToCursor(0);
        }
    } else {
        if (column > 0)
            MoveToColumn(column - 1);
        else if (row > 0)
            MoveToRow(row - 1, columns - 1);
    }
}

// ---- keys --------------------------------------------------------------------------------------

void DataGrid::keyPressEvent(QKeyEvent* event) {
    if (HandleGridKey(event, false)) {
        event->accept();
        return;
    }
    // Typing into an empty table starts a new record, which the key then fills.
    zds::Table* table = BoundTable();
    const bool plainText = !event->text().isEmpty() && event->text().at(0).isPrint() &&
                           !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (table && plainText && model_->rowCount() == 0 && model_->columnCount() > 0) {
        DataSource* source = GetDataSource();
        Guard([source] { source->Edit(); });
    }
    QTableView::keyPressEvent(event);
}

bool DataGrid::HandleGridKey(QKeyEvent* event, bool fromEditor) {
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Ctrl+0 makes the cell null: the main keyboard's 0 key with exactly Ctrl and no mouse button. The
    // keypad's 0 carries KeypadModifier, so it does not match.
    if (IsZeroKey(*event) && modifiers == Qt::ControlModifier &&
        QGuiApplication::mouseButtons() == Qt::NoButton) {
        CtrlZero();
        return true;
    }
    zds::Table* table = BoundTable();
    if (!table || model_->columnCount() == 0) return false;
    const Qt::KeyboardModifiers keys = modifiers & ~Qt::KeypadModifier;
    const bool plain = keys == Qt::NoModifier;
    const bool ctrl = keys == Qt::ControlModifier;

    if (key == Qt::Key_Delete && ctrl) {
        DeleteRecord();
        return true;
    }
    if ((key == Qt::Key_Tab && (plain || keys == Qt::ShiftModifier)) || key == Qt::Key_Backtab) {
        if (CommitEditor()) StepColumn(key == Qt::Key_Backtab || keys == Qt::ShiftModifier);
        return true;
    }
    if ((key == Qt::Key_Up || key == Qt::Key_Down) && plain) {
        if (!CommitEditor()) return true;
        const int row = table->RecNo();
        if (key == Qt::Key_Up) {
            if (row > 0) MoveToRow(row - 1);
        } else if (row < model_->rowCount() - 1) {
            MoveToRow(row + 1);
        } else {
            AppendRecord();
        }
        return true;
    }
    if ((key == Qt::Key_PageUp || key == Qt::Key_PageDown) && plain) {
        if (!CommitEditor()) return true;
        if (!fromEditor) return false;  // the view pages; its current-cell change moves the cursor
        keyPressEvent(event);
        return true;
    }
    if ((key == Qt::Key_Home || key == Qt::Key_End) && (ctrl || (plain && !fromEditor))) {
        if (!CommitEditor()) return true;
        if (ctrl || model_->columnCount() == 1) {
            const bool first = key == Qt::Key_Home;
            Guard([table, first] { first ? table->First() : table->Last(); });
            SyncToCursor();
        } else {
            MoveToColumn(key == Qt::Key_Home ? 0 : model_->columnCount() - 1);
        }
        return true;
    }
    if ((key == Qt::Key_Left || key == Qt::Key_Right) && plain && fromEditor) {
        // At the caret's end of the text (Right) or its start (Left), with nothing selected, the key leaves
        // the cell as Up and Down do; elsewhere it moves the caret.
        auto* line = qobject_cast<QLineEdit*>(editor_.data());
        if (!line || line->hasSelectedText()) return false;
        const bool right = key == Qt::Key_Right;
        if (line->cursorPosition() != (right ? line->text().size() : 0)) return false;
        if (!CommitEditor()) return true;
        MoveToColumn(CurrentColumn() + (right ? 1 : -1));
        return true;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && ctrl) {
        // Ctrl+Enter opens the text dialog of a String cell, as its ellipsis button does.
        if (HasEllipsisButton(CurrentColumn())) EllipsisClicked();
        return true;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && fromEditor && (keys & ~Qt::ShiftModifier) == 0) {
        // Enter hands the text over at once (the delegate would do it later, from the event loop).
        CommitEditor();
        return true;
    }
    if (key == Qt::Key_Insert && plain) {
        if (CommitEditor()) InsertRecord();
        return true;
    }
    if (key == Qt::Key_Escape && plain && !fromEditor && !editor_) {
        // The editor's Esc undoes the typing (the delegate closes it); the next one cancels the edit.
        if (table->State() == zds::dsEdit || table->State() == zds::dsInsert) {
            Guard([table] { table->Cancel(); });
            SyncToCursor();
            return true;
        }
        return false;
    }
    return false;
}

void DataGrid::CtrlZero() {
    zds::Table* table = BoundTable();
    DataSource* source = GetDataSource();
    const int column = CurrentColumn();
    if (!table || !source || column < 0) return;
    DropEditor();
    Guard([this, source, column] {
        source->Edit();
        if (zds::Field* field = model_->FieldAt(column)) field->Clear();
    });
    SyncToCursor(column);
}

void DataGrid::DeleteRecord() {
    zds::Table* table = BoundTable();
    if (!table || table->RecordCount() == 0) return;
    bool confirmed = false;
    {
        // The question takes the focus; the editor must neither commit nor close meanwhile.
        QScopedValueRollback asking(guardDepth_, guardDepth_ + 1);
        confirmed = prompts_ && prompts_->ConfirmDelete();
    }
    if (!confirmed) return;
    DropEditor();
    Guard([table] { table->Delete(); });
    SyncToCursor();
}

void DataGrid::keyboardSearch(const QString&) {}

// ---- mouse and focus ---------------------------------------------------------------------------

void DataGrid::mousePressEvent(QMouseEvent* event) {
    if (editor_) {
        const QModelIndex target = indexAt(event->position().toPoint());
        if (target != QModelIndex(editorIndex_) && (refused_ || !CommitEditor())) {
            // A refused text stays until it is corrected or undone with Esc.
            event->accept();
            if (editor_) editor_->setFocus();
            return;
        }
    }
    QTableView::mousePressEvent(event);
}

bool DataGrid::FocusWithin() const {
    QWidget* focus = QApplication::focusWidget();
    return focus && (focus == this || isAncestorOf(focus));
}

void DataGrid::OnFocusChanged(QWidget* old, QWidget* now) {
    if (!old || !now || guardDepth_ > 0) return;
    const bool wasInside = old == this || isAncestorOf(old);
    const bool isInside = now == this || isAncestorOf(now);
    // Only a move to another control of the same window counts; a message box is not leaving.
    if (!wasInside || isInside || now->window() != window()) return;
    zds::Table* table = BoundTable();
    if (!table || table->State() != zds::dsInsert || table->Modified()) return;
    if (EditorChanged(qobject_cast<QLineEdit*>(editor_.data()))) return;
    DropEditor();
    Guard([table] { table->Cancel(); });
    SyncToCursor();
}

// ---- geometry ----------------------------------------------------------------------------------

void DataGrid::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange) ApplyFontMetrics();
}

void DataGrid::ApplyFontMetrics() {
    // One fixed row height from the font: no row is ever measured.
    const QFontMetrics metrics(font());
    const int rowHeight = metrics.height() + 3;
    verticalHeader()->setDefaultSectionSize(rowHeight);
    verticalHeader()->setFixedWidth(std::max(12, metrics.height()));
    ApplyColumnWidths();
}

int DataGrid::DigitWidth() const {
    return std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('0')));
}

int DataGrid::TitleMinimum(int column) const {
    const QString title = model_->headerData(column, Qt::Horizontal).toString();
    return horizontalHeader()->fontMetrics().horizontalAdvance(title) + kColumnPadding;
}

int DataGrid::PixelsForCharacters(qint64 chars, int column) const {
    const qint64 text = std::max<qint64>(0, chars) * DigitWidth() + kColumnPadding;
    return std::max(static_cast<int>(std::min<qint64>(text, kMaxColumnPixels)), TitleMinimum(column));
}

void DataGrid::ApplyColumnWidths() {
    QScopedValueRollback fixing(fixingHeader_, true);
    for (int column = 0; column < model_->columnCount(); ++column) {
        zds::Field* field = model_->FieldAt(column);
        if (field) setColumnWidth(column, PixelsForCharacters(field->DisplayWidth(), column));
    }
    PlaceEllipsis();
}

int DataGrid::DefaultColumnPixelWidth(int column) const {
    const zds::Field* field = model_->FieldAt(column);
    if (!field) return 0;
    const zds::FieldType type = field->DataType();
    return PixelsForCharacters(type == zds::ftString    ? field->Size()
                               : type == zds::ftBoolean ? 6
                                                        : 10,
                               column);
}

int DataGrid::IndicatorWidth() const {
    return verticalHeader()->width();
}

zds::Field* DataGrid::FieldAt(int column) const {
    return model_->FieldAt(column);
}

void DataGrid::NoteClientWidth() {
    const int width = ClientWidth();
    if (width == lastClientWidth_) return;
    lastClientWidth_ = width;
    emit clientWidthChanged();
}

int DataGrid::ColumnPixelWidth(int column) const {
    return columnWidth(column);
}

void DataGrid::SetColumnPixelWidth(int column, int px) {
    zds::Field* field = model_->FieldAt(column);
    if (!field) return;
    const int digit = DigitWidth();
    const double chars = std::nearbyint(static_cast<double>(px - kColumnPadding) / digit);
    const int stored =
        static_cast<int>(std::clamp(chars, 0.0, static_cast<double>(std::numeric_limits<int>::max())));
    field->SetDisplayWidth(stored);
    QScopedValueRollback fixing(fixingHeader_, true);
    setColumnWidth(column, PixelsForCharacters(stored, column));
    PlaceEllipsis();
}

int DataGrid::ClientWidth() const {
    int width = contentsRect().width();
    if (verticalScrollBar()->isVisibleTo(this)) width -= verticalScrollBar()->width();
    return width;
}

void DataGrid::OnSectionResized(int logical, int, int newSize) {
    if (fixingHeader_) return;
    // A width dragged by the user is kept in whole characters.
    SetColumnPixelWidth(logical, newSize);
}

void DataGrid::OnSectionMoved(int logical, int oldVisual, int newVisual) {
    if (fixingHeader_) return;
    // The header stays in field order; the dragged column's field moves instead, so saving, the
    // export and the structure editor see the new order.
    {
        QScopedValueRollback fixing(fixingHeader_, true);
        horizontalHeader()->moveSection(newVisual, oldVisual);
    }
    zds::Field* field = model_->FieldAt(logical);
    if (field && CommitEditor()) Guard([field, newVisual] { field->SetIndex(newVisual); });
}

void DataGrid::KeepNaturalOrder() {
    QHeaderView* titles = horizontalHeader();
    if (!titles->sectionsMoved()) return;
    QScopedValueRollback fixing(fixingHeader_, true);
    for (int visual = 0; visual < titles->count(); ++visual) {
        const int from = titles->visualIndex(visual);
        if (from != visual) titles->moveSection(from, visual);
    }
}

int DataGrid::sizeHintForRow(int) const {
    return verticalHeader()->defaultSectionSize();
}

int DataGrid::sizeHintForColumn(int column) const {
    return columnWidth(column);
}

void DataGrid::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    PlaceEllipsis();
    NoteClientWidth();
}

void DataGrid::scrollContentsBy(int dx, int dy) {
    QTableView::scrollContentsBy(dx, dy);
    PlaceEllipsis();
}

void DataGrid::updateGeometries() {
    QTableView::updateGeometries();
    PlaceEllipsis();
    NoteClientWidth();
}

// ---- the ellipsis button -------------------------------------------------------------------------

void DataGrid::SetEllipsisButton(int column, bool on) {
    zds::Field* field = model_->FieldAt(column);
    if (!field) return;
    if (on)
        ellipsisFields_.insert(field);
    else
        ellipsisFields_.remove(field);
    PlaceEllipsis();
    updateEditorGeometries();
}

bool DataGrid::HasEllipsisButton(int column) const {
    zds::Field* field = model_->FieldAt(column);
    return field && ellipsisFields_.contains(field);
}

int DataGrid::EllipsisWidth() const {
    return verticalHeader()->defaultSectionSize();
}

void DataGrid::PlaceEllipsis() {
    if (!ellipsis_) return;
    const QModelIndex current = currentIndex();
    bool show = current.isValid() && HasEllipsisButton(current.column());
    if (show) {
        const QRect cell = visualRect(current);
        show = cell.isValid() && viewport()->rect().intersects(cell);
        if (show) {
            const int width = std::min(EllipsisWidth(), cell.width());
            ellipsis_->setGeometry(cell.right() - width + 1, cell.top(), width, cell.height());
            ellipsis_->raise();
        }
    }
    ellipsis_->setVisible(show);
}

void DataGrid::EllipsisClicked() {
    // The text dialog works on the field's value: a text still in the editor goes there first.
    if (!CommitEditor()) return;
    emit editButtonClicked();
}

bool DataGrid::focusNextPrevChild(bool next) {
    // Qt also comes here when the focused grid is hidden, to pass the focus on. That is no Tab key: only
    // a visible grid takes it as a move to the next or previous cell.
    if (!isVisible()) return QWidget::focusNextPrevChild(next);
    return QTableView::focusNextPrevChild(next);
}
