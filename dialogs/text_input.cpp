#include "dialogs/text_input.h"

#include <QCheckBox>
#include <QFont>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

#include "dialogs/dialog_panel.h"
#include "text/encoding.h"

namespace {

// The document keeps a line break as one U+2029 between blocks (toRawText and selectedText show it so); the
// stored value holds CR LF there. Every other position is one UTF-16 unit.
constexpr char16_t kBlockBreak = u'\u2029';

// The length a raw document text will have as a stored value, in the table's characters (code points): a line
// break counts two because it is stored as CR LF.
int StoredLength(QStringView raw) {
    QString stored = raw.toString();
    stored.replace(kBlockBreak, QStringLiteral("\r\n"));
    return static_cast<int>(zds::text::Utf8Length(stored.toUtf8().toStdString()));
}

// The longest beginning of a text to insert whose stored length is at most room. The document will make a
// block break of every CR, LF and CR LF, stored as CR LF, so each counts two; a surrogate pair is never
// split.
QString FitText(const QString& text, int room) {
    int length = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype units = 1;
        int weight = 1;
        const QChar ch = text[i];
        if (ch == u'\r' || ch == u'\n' || ch == kBlockBreak) {
            weight = 2;
            if (ch == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') units = 2;
        } else if (ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            units = 2;
        }
        if (length + weight > room) break;
        length += weight;
        i += units;
    }
    return text.left(i);
}

// The text box of the dialog. A plain text box has no maximum length, so this one enforces it on every path
// by which the user adds text - keys, input methods, paste and drop - by cutting what is about to go in to
// the room left before the base class inserts it. Cutting beforehand rather than afterwards keeps undo
// honest: no undo step can bring a cut tail back. Text that is already there (from Prepare) is never cut, so
// an over-long value just cannot grow.
class FieldTextEdit final : public QPlainTextEdit {
  public:
    explicit FieldTextEdit(QWidget* parent) : QPlainTextEdit(parent) {}

    int limit = 0;  // characters, a line break counting two; 0: no limit

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool lineBreak = event->matches(QKeySequence::InsertParagraphSeparator) ||
                               event->matches(QKeySequence::InsertLineSeparator);
        if (limit > 0 && lineBreak && Room() < 2) {
            event->accept();  // swallowed, not passed on: Enter must not reach the dialog's buttons
            return;
        }
        if (event->matches(QKeySequence::InsertLineSeparator)) {
            // Shift+Enter would put a U+2028 into the text, which looks like a line break here but is stored
            // as an odd character; every line break of a cell text is CR LF, so it inserts an ordinary one.
            QTextCursor cursor = textCursor();
            cursor.beginEditBlock();
            cursor.removeSelectedText();
            cursor.insertBlock();
            cursor.endEditBlock();
            setTextCursor(cursor);
            ensureCursorVisible();
            event->accept();
            return;
        }
        const QString text = event->text();
        // The base class types a key's text when it is printable (after it has tried the key as a shortcut,
        // which does not look at the text); a key whose text does not fit goes on with the part that does,
        // maybe none.
        if (limit > 0 && !lineBreak && !text.isEmpty() && (text[0].isPrint() || text[0] == u'\t')) {
            const QString fit = FitText(text, Room());
            if (fit.size() != text.size()) {
                QKeyEvent cut(event->type(), event->key(), event->modifiers(), event->nativeScanCode(),
                              event->nativeVirtualKey(), event->nativeModifiers(), fit, event->isAutoRepeat(),
                              event->count());
                QPlainTextEdit::keyPressEvent(&cut);
                event->setAccepted(cut.isAccepted());
                return;
            }
        }
        QPlainTextEdit::keyPressEvent(event);
    }

    void inputMethodEvent(QInputMethodEvent* event) override {
        if (limit > 0 && !event->commitString().isEmpty()) {
            const QString fit = FitText(event->commitString(), Room());
            if (fit.size() != event->commitString().size()) {
                QInputMethodEvent cut(event->preeditString(), event->attributes());
                cut.setCommitString(fit, event->replacementStart(), event->replacementLength());
                QPlainTextEdit::inputMethodEvent(&cut);
                event->setAccepted(cut.isAccepted());
                return;
            }
        }
        QPlainTextEdit::inputMethodEvent(event);
    }

    void insertFromMimeData(const QMimeData* source) override {
        // Paste and drop both land here with the cursor at the place of insertion.
        if (limit <= 0 || !source->hasText()) {
            QPlainTextEdit::insertFromMimeData(source);
            return;
        }
        QMimeData fitting;
        fitting.setText(FitText(source->text(), Room()));
        QPlainTextEdit::insertFromMimeData(&fitting);
    }

  private:
    // What may still go in at the cursor: the limit less the text that stays (the selection is replaced).
    int Room() const {
        return limit - (StoredLength(document()->toRawText()) - StoredLength(textCursor().selectedText()));
    }
};

}  // namespace

TfmTextInput::TfmTextInput(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fmTextInput"));
    setSizeGripEnabled(true);

    // The designed face is 8-point Tahoma; where it is not installed the platform's sans face at the same
    // size takes its place, without a word to the user.
    QFont face = font();
    if (QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) face.setFamily(QStringLiteral("Tahoma"));
    face.setPointSize(8);
    setFont(face);

    QFrame* Panel1 = NewRaisedPanel(this);
    Panel1->setLineWidth(1);

    auto* Panel3 = new QWidget(Panel1);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setFixedHeight(32);
    chkbWordWrap = new QCheckBox(QStringLiteral("Virtueller Zeilenumbruch"), Panel3);
    chkbWordWrap->setObjectName(QStringLiteral("chkbWordWrap"));
    chkbWordWrap->move(20, 8);

    auto* Panel4 = new QWidget(Panel1);
    Panel4->setObjectName(QStringLiteral("Panel4"));
    Panel4->setFixedWidth(20);
    auto* Panel5 = new QWidget(Panel1);
    Panel5->setObjectName(QStringLiteral("Panel5"));
    Panel5->setFixedWidth(20);

    auto* edit = new FieldTextEdit(Panel1);
    mFieldText = edit;
    mFieldText->setObjectName(QStringLiteral("mFieldText"));
    mFieldText->setLineWrapMode(QPlainTextEdit::NoWrap);
    mFieldText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mFieldText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mFieldText->setTabChangesFocus(true);

    auto* Panel2 = new QWidget(Panel1);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFixedHeight(64);
    btOK = new QPushButton(QStringLiteral("OK"), Panel2);
    btOK->setObjectName(QStringLiteral("btOK"));
    btOK->setFixedSize(113, 33);
    btCancel = new QPushButton(QStringLiteral("Abbrechen"), Panel2);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setFixedSize(113, 33);

    // OK stays at the left margin, Cancel keeps its 20-pixel right margin as the dialog is resized (at the
    // designed width it stands at left 419).
    auto* buttons = new QHBoxLayout(Panel2);
    buttons->setContentsMargins(20, 16, 20, 15);
    buttons->setSpacing(0);
    buttons->addWidget(btOK, 0, Qt::AlignLeft | Qt::AlignTop);
    buttons->addStretch(1);
    buttons->addWidget(btCancel, 0, Qt::AlignRight | Qt::AlignTop);

    auto* middle = new QHBoxLayout;
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(0);
    middle->addWidget(Panel4);
    middle->addWidget(mFieldText, 1);
    middle->addWidget(Panel5);

    auto* column = new QVBoxLayout(Panel1);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(Panel3);
    column->addLayout(middle, 1);
    column->addWidget(Panel2);

    auto* whole = new QVBoxLayout(this);
    whole->setContentsMargins(0, 0, 0, 0);
    whole->addWidget(Panel1);

    const QSize wrapBox = chkbWordWrap->sizeHint();
    chkbWordWrap->resize(std::max(141, wrapBox.width()), std::max(17, wrapBox.height()));

    connect(chkbWordWrap, &QCheckBox::toggled, this, &TfmTextInput::chkbWordWrapClick);
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Small enough to be useful, large enough that the two buttons and the margins never overlap.
    setMinimumSize(2 * 20 + 2 * 113 + 20, 32 + 64 + 40);
    resize(554, 289);
    mFieldText->setFocus();
}

void TfmTextInput::Prepare(const QString& caption, const QString& text, int sizeLimit) {
    auto* edit = static_cast<FieldTextEdit*>(mFieldText);
    sizeLimit_ = std::max(0, sizeLimit);
    // The document turns CR, LF and CR LF alike into a line break between blocks, and Text() writes each as
    // CR LF. (So does a U+2029 in the value: the document has no way to hold it as a character.) The limit is
    // set after the text is in, so the value itself is never cut.
    edit->limit = 0;
    mFieldText->setPlainText(text);
    edit->limit = sizeLimit_;
    setWindowTitle(caption);
    // Each use starts typing in the text box, whichever control had the focus when the dialog last closed.
    mFieldText->setFocus();
}

QString TfmTextInput::Text() const {
    // toPlainText() would turn non-breaking spaces into blanks and U+2028 into line feeds; the raw text keeps
    // every character as typed, with U+2029 only where the document breaks a line.
    QString text = mFieldText->document()->toRawText();
    text.replace(QChar(kBlockBreak), QStringLiteral("\r\n"));
    return text;
}

void TfmTextInput::chkbWordWrapClick() {
    // Only the view changes: wrapping adds no character to the document.
    mFieldText->setLineWrapMode(chkbWordWrap->isChecked() ? QPlainTextEdit::WidgetWidth
                                                          : QPlainTextEdit::NoWrap);
}

void TfmTextInput::hideEvent(QHideEvent* event) {
    // A dialog shown again is centred over its parent unless its position was set explicitly; setting it to
    // where the user left it keeps the place from one use to the next. (Spontaneous hides, such as
    // minimising, do not count.)
    if (!event->spontaneous()) move(pos());
    QDialog::hideEvent(event);
}
