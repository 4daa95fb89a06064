// The text dialog, the CSV export settings dialog and the about box, driven through their widgets.
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <algorithm>
#include <functional>

#include "app/info_dlg.h"
#include "dialogs/csv_export.h"
#include "dialogs/text_input.h"

namespace {

// Types keys into a widget one character at a time: '\n' is Enter, '\v' is Shift+Enter, anything else (a
// surrogate pair included) is sent as the text of one key press.
void Type(QWidget* widget, const QString& keys) {
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (keys[i] == u'\n') {
            QTest::keyClick(widget, Qt::Key_Return);
        } else if (keys[i] == u'\v') {
            QTest::keyClick(widget, Qt::Key_Return, Qt::ShiftModifier);
        } else {
            // A high surrogate followed by another unit is sent together with that unit as the
            // text of one key event, so a character outside the basic plane arrives as one key
            // press; a lone high surrogate at the end of the string is sent by itself. Example:
            // kEmoji has two UTF-16 units, so units is 2 and the loop steps over both.
            const qsizetype units = keys[i].isHighSurrogate() && i + 1 < keys.size() ? 2 : 1;
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, keys.mid(i, units), Qt::NoModifier);
            i += units - 1;
        }
    }
}

// Runs a modal dialog with exec(); `during` runs inside its event loop and must close it. A dialog it
// leaves open (a check in it failed, or a key that should close it did not) is closed here and fails
// the test at once, instead of waiting for ctest's timeout.
int RunModal(QDialog& dialog, const std::function<void()>& during) {
    bool leftOpen = false;
    // The dialog is the timer's context object, so the callback runs once exec() has started the
    // dialog's event loop, and it is dropped if the dialog is destroyed first. A failed QVERIFY or
    // QCOMPARE inside `during` only returns from `during`, so the visibility check below still
    // runs.
    QTimer::singleShot(0, &dialog, [&] {
        during();
        if (dialog.isVisible()) {
            leftOpen = true;
            dialog.done(QDialog::Rejected);
        }
    });
    const int result = dialog.exec();
    // The failure is recorded only after exec() has returned, so the test fails with the dialog
    // already closed rather than blocking in a nested loop.
    if (leftOpen) QTest::qFail("the dialog was left open", __FILE__, __LINE__);
    return result;
}

const QString kEmoji = QStringLiteral("\U0001F600");  // one character, two UTF-16 units

}  // namespace

// QtTest runs each private slot as a test, and each slot ending in _data supplies the rows for the
// slot of the same name without that suffix.
class TestDialogs : public QObject {
    Q_OBJECT

  private slots:
    void prepareNormalisesLineBreaks_data();
    void prepareNormalisesLineBreaks();
    void limitOnTyping_data();
    void limitOnTyping();
    void limitOnInsert_data();
    void limitOnInsert();
    void textDialogResult_data();
    void textDialogResult();
    void wordWrapAddsNoLineBreak();
    void textDialogKeepsStateBetweenUses();

    void exportDefaults();
    void exportValuesFollowControls();
    void exportQuotingBoxesLinked();
    void exportKeepsSettingsBetweenUses();

    void aboutBoxOpensRepeatedly();
};

// Each lone LF or lone CR in the value becomes CR LF, and an existing CR LF is left as it is.
// Example: "a\n\r\n\rb" gives LF→CR LF, CR LF kept, CR→CR LF, which is "a\r\n\r\n\r\nb". The
// 16-character row shows that Prepare with a limit of 10 does not shorten a value that is already
// too long.
void TestDialogs::prepareNormalisesLineBreaks_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("line feeds") << QStringLiteral("a\nb\nc") << QStringLiteral("a\r\nb\r\nc");
    QTest::newRow("carriage returns") << QStringLiteral("a\rb") << QStringLiteral("a\r\nb");
    QTest::newRow("CR LF kept") << QStringLiteral("a\r\nb") << QStringLiteral("a\r\nb");
    QTest::newRow("LF, CR LF, CR in a row")
        << QStringLiteral("a\n\r\n\rb") << QStringLiteral("a\r\n\r\n\r\nb");
    QTest::newRow("trailing and leading breaks") << QStringLiteral("\na\n") << QStringLiteral("\r\na\r\n");
    QTest::newRow("blanks and tabs kept") << QStringLiteral("  a\tb  ") << QStringLiteral("  a\tb  ");
    QTest::newRow("no-break space and U+2028 kept")
        << QStringLiteral("a\u00A0b\u2028c") << QStringLiteral("a\u00A0b\u2028c");
    QTest::newRow("longer than the limit, not cut")
        << QStringLiteral("0123456789ABCDEF") << QStringLiteral("0123456789ABCDEF");
    QTest::newRow("empty") << QString() << QString();
}

void TestDialogs::prepareNormalisesLineBreaks() {
    QFETCH(QString, value);
    QFETCH(QString, text);
    TfmTextInput dialog;
    // The title passed to Prepare becomes the window title unchanged, brackets included.
    dialog.Prepare(QStringLiteral("Edit field Title [10]"), value, 10);
    QCOMPARE(dialog.Text(), text);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Edit field Title [10]"));
}

// The limit counts characters (code points), and a line break counts as two. Example:
// "abcd\nefghX" is 4 + 2 + 4 = 10, so the X is refused. "012345678\n" would need 9 + 2 = 11, so
// the break is refused. A limit of 0 means no limit, and a value already over the limit takes no
// more input.
void TestDialogs::limitOnTyping_data() {
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    QTest::newRow("ten characters fill size 10")
        << 10 << QString() << QStringLiteral("0123456789AB") << QStringLiteral("0123456789");
    QTest::newRow("four, line break, four fill size 10")
        << 10 << QString() << QStringLiteral("abcd\nefghX") << QStringLiteral("abcd\r\nefgh");
    QTest::newRow("line break needs two places")
        << 10 << QString() << QStringLiteral("012345678\n") << QStringLiteral("012345678");
    QTest::newRow("surrogate pair is one character")
        << 3 << QString() << QStringLiteral("ab") + kEmoji + QStringLiteral("c")
        << QStringLiteral("ab") + kEmoji;
    QTest::newRow("over-long value cannot grow")
        << 10 << QStringLiteral("0123456789AB") << QStringLiteral("x\n") << QStringLiteral("0123456789AB");
    QTest::newRow("Shift+Enter is a CR LF")
        << 0 << QString() << QStringLiteral("ab\vcd") << QStringLiteral("ab\r\ncd");
    QTest::newRow("no limit") << 0 << QString() << QStringLiteral("0123456789ABCDEF")
                              << QStringLiteral("0123456789ABCDEF");
}

void TestDialogs::limitOnTyping() {
    QFETCH(int, limit);
    QFETCH(QString, value);
    QFETCH(QString, keys);
    QFETCH(QString, text);
    TfmTextInput dialog;
    dialog.Prepare(QStringLiteral("Edit"), value, limit);
    Type(dialog.mFieldText, keys);
    QCOMPARE(dialog.Text(), text);
    // Undo steps back through the typing without ever bringing a cut tail back.
    const qsizetype most =
        limit > 0 ? std::max<qsizetype>(limit, value.toUcs4().size()) : text.toUcs4().size();
    while (dialog.mFieldText->document()->isUndoAvailable()) {
        dialog.mFieldText->undo();
        QVERIFY(dialog.Text().toUcs4().size() <= most);
    }
    // Undoing everything has to land exactly on the prepared value, so Prepare's own text is not
    // an undo step that can be undone.
    QCOMPARE(dialog.Text(), value);
}

// The insert goes in at the cursor, which starts at the front after Prepare. Example: with "ab"
// and a limit of 10 there is room for 8, so "01234567" goes in before "ab". With the input method,
// a limit of 5 and "ab" leave room for 3, so "xyz" is kept and "w" is dropped. With a limit of 2,
// "a" plus the emoji is 2 characters, so "b" goes.
void TestDialogs::limitOnInsert_data() {
    QTest::addColumn<QString>("via");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("selectAll");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QString>("text");
    QTest::newRow("paste cut to the room left")
        << "paste" << QStringLiteral("ab") << false << 10 << QStringLiteral("0123456789")
        << QStringLiteral("01234567ab");
    QTest::newRow("pasted line breaks count two")
        << "paste" << QString() << false << 10 << QStringLiteral("abcd\r\nefgh\nij")
        << QStringLiteral("abcd\r\nefgh");
    QTest::newRow("paste replaces the selection") << "paste" << QStringLiteral("0123456789") << true << 10
                                                  << QStringLiteral("xyz") << QStringLiteral("xyz");
    QTest::newRow("paste never splits a surrogate pair")
        << "paste" << QString() << false << 2 << QStringLiteral("a") + kEmoji + "b"
        << QStringLiteral("a") + kEmoji;
    QTest::newRow("full box takes no paste") << "paste" << QStringLiteral("0123456789") << false << 10
                                             << QStringLiteral("xyz") << QStringLiteral("0123456789");
    QTest::newRow("input method commit cut") << "input method" << QStringLiteral("ab") << false << 5
                                             << QStringLiteral("xyzw") << QStringLiteral("xyzab");
}

void TestDialogs::limitOnInsert() {
    QFETCH(QString, via);
    QFETCH(QString, value);
    QFETCH(bool, selectAll);
    QFETCH(int, limit);
    QFETCH(QString, clip);
    QFETCH(QString, text);
    TfmTextInput dialog;
    dialog.Prepare(QStringLiteral("Edit"), value, limit);
    // With everything selected, the insert replaces the whole text, so the room is the full limit
    // and not what the value left.
    if (selectAll) dialog.mFieldText->selectAll();
    if (via == "paste") {
        QGuiApplication::clipboard()->setText(clip);
        dialog.mFieldText->paste();
    } else {
        // The event carries only a commit string and no preedit text, so it acts like a finished
        // input-method entry.
        QInputMethodEvent commit;
        commit.setCommitString(clip);
        QCoreApplication::sendEvent(dialog.mFieldText, &commit);
    }
    QCOMPARE(dialog.Text(), text);
    // What went in is one undo step: one Undo restores the value.
    dialog.mFieldText->undo();
    QCOMPARE(dialog.Text(), value);
}

// Enter in the edit box inserts CR LF at the cursor (the front) and does not close the dialog,
// hence "\r\nab". Cancel and Esc leave the text as it was typed, so Text() still reads "ab" after
// a rejection.
void TestDialogs::textDialogResult_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("text");
    QTest::newRow("OK") << "ok" << int(QDialog::Accepted) << QStringLiteral("ab");
    QTest::newRow("Cancel") << "cancel" << int(QDialog::Rejected) << QStringLiteral("ab");
    QTest::newRow("Esc") << "escape" << int(QDialog::Rejected) << QStringLiteral("ab");
    QTest::newRow("Enter adds a line break, OK closes")
        << "enter" << int(QDialog::Accepted) << QStringLiteral("\r\nab");
}

void TestDialogs::textDialogResult() {
    QFETCH(QString, action);
    QFETCH(int, result);
    QFETCH(QString, text);
    TfmTextInput dialog;
    dialog.Prepare(QStringLiteral("Edit"), QStringLiteral("ab"), 0);
    const int got = RunModal(dialog, [&] {
        if (action == "ok") {
            dialog.btOK->click();
        } else if (action == "cancel") {
            dialog.btCancel->click();
        } else if (action == "escape") {
            QTest::keyClick(dialog.mFieldText, Qt::Key_Escape);
        } else {
            QTest::keyClick(dialog.mFieldText, Qt::Key_Return);
            // Clicking OK only if Enter left the dialog open avoids pressing a button on a dialog
            // that is already closed. If Enter had closed it, the text check would then fail.
            if (dialog.isVisible()) dialog.btOK->click();
        }
    });
    QCOMPARE(got, result);
    QCOMPARE(dialog.Text(), text);
}

// 200 copies of "word " give 1000 characters on one line. show() gives the edit a real width, so
// ticking word wrap lays the block out over several lines. Text() stays equal to the value in both
// modes, so the wrapping is visual only and adds no line breaks.
void TestDialogs::wordWrapAddsNoLineBreak() {
    TfmTextInput dialog;
    const QString line = QStringLiteral("word ").repeated(200);
    dialog.Prepare(QStringLiteral("Edit"), line, 0);
    dialog.show();
    QCOMPARE(dialog.mFieldText->lineWrapMode(), QPlainTextEdit::NoWrap);
    dialog.chkbWordWrap->click();
    QCOMPARE(dialog.mFieldText->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QVERIFY(dialog.mFieldText->document()->firstBlock().layout()->lineCount() > 1);
    QCOMPARE(dialog.Text(), line);
    dialog.chkbWordWrap->click();
    QCOMPARE(dialog.mFieldText->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(dialog.Text(), line);
}

void TestDialogs::textDialogKeepsStateBetweenUses() {
    TfmTextInput dialog;
    dialog.Prepare(QStringLiteral("First"), QStringLiteral("one"), 0);
    RunModal(dialog, [&] {
        dialog.chkbWordWrap->click();
        dialog.resize(600, 320);
        // Setting the frame position through the window handle moves the window from outside the
        // widget's own API. processEvents delivers the resulting move events before OK closes the
        // dialog.
        dialog.windowHandle()->setFramePosition(
            QPoint(123, 77));  // as the user drags it, not set by the program
        QCoreApplication::processEvents();
        dialog.btOK->click();
    });

    dialog.Prepare(QStringLiteral("Second"), QStringLiteral("two"), 0);
    // Each value captured in the second run starts out as the opposite of what is expected, so a
    // callback that never ran fails the checks below.
    bool wrapTicked = false;
    QPlainTextEdit::LineWrapMode wrapMode = QPlainTextEdit::NoWrap;
    QSize size;
    QPoint place;
    QWidget* focus = nullptr;
    RunModal(dialog, [&] {
        wrapTicked = dialog.chkbWordWrap->isChecked();
        wrapMode = dialog.mFieldText->lineWrapMode();
        size = dialog.size();
        place = dialog.pos();
        focus = dialog.focusWidget();
        dialog.btCancel->click();
    });
    QVERIFY(wrapTicked);
    QCOMPARE(wrapMode, QPlainTextEdit::WidgetWidth);
    QCOMPARE(size, QSize(600, 320));
    QCOMPARE(place, QPoint(123, 77));
    QCOMPARE(focus, dialog.mFieldText);  // not the OK button that closed it last time
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Second"));
    QCOMPARE(dialog.Text(), QStringLiteral("two"));
}

// Settings() mirrors the controls: headers on, delimiter ';' as an optional char32_t, no quoting,
// single-line cells, and Unicode chosen over ANSI. The object-name loops only check that each
// named widget exists.
void TestDialogs::exportDefaults() {
    TfmCSVExport dialog;
    QCOMPARE(dialog.Settings().FirstRowHeaders, true);
    QCOMPARE(dialog.Settings().Delimiter, std::optional<char32_t>(U';'));
    QCOMPARE(dialog.Settings().AlwaysQuotes, false);
    QCOMPARE(dialog.Settings().QuoteEmptyCells, false);
    QCOMPARE(dialog.Settings().MultiLineCells, false);
    QVERIFY(dialog.cbWithColumns->isChecked());
    QCOMPARE(dialog.edDelimiter->text(), QStringLiteral(";"));
    QVERIFY(!dialog.cbAlwaysQuotes->isChecked());
    QVERIFY(!dialog.cbQuoteEmptyCells->isChecked());
    QVERIFY(dialog.cbQuoteEmptyCells->isEnabled());
    QVERIFY(!dialog.cbMultiLine->isChecked());
    QVERIFY(dialog.rbUnicode->isChecked());
    QVERIFY(!dialog.rbAnsi->isChecked());
    // The main window puts the English texts in by object name.
    for (const char* name :
         {"cbWithColumns", "edDelimiter", "cbAlwaysQuotes", "cbQuoteEmptyCells", "cbMultiLine", "rbAnsi",
          "rbUnicode", "lSeperator", "lCoding", "bbOK", "bbCancel"})
        QVERIFY2(dialog.findChild<QWidget*>(QString::fromLatin1(name)), name);
    TfmTextInput text;
    for (const char* name : {"chkbWordWrap", "mFieldText", "btOK", "btCancel"})
        QVERIFY2(text.findChild<QWidget*>(QString::fromLatin1(name)), name);
}

// Settings() follows each control at once, with no need for OK. Typing ",|" into the selected box
// leaves ",". Emptying the box makes the delimiter empty (nullopt). A character that needs two
// UTF-16 units is refused whole, so the box stays empty.
void TestDialogs::exportValuesFollowControls() {
    TfmCSVExport dialog;
    dialog.show();
    dialog.cbWithColumns->click();
    QCOMPARE(dialog.Settings().FirstRowHeaders, false);
    dialog.cbMultiLine->click();
    QCOMPARE(dialog.Settings().MultiLineCells, true);
    dialog.edDelimiter->selectAll();
    QTest::keyClicks(dialog.edDelimiter, QStringLiteral(",|"));
    QCOMPARE(dialog.Settings().Delimiter, std::optional<char32_t>(U','));  // one character at most
    dialog.edDelimiter->selectAll();
    QTest::keyClick(dialog.edDelimiter, Qt::Key_Backspace);
    QVERIFY(!dialog.Settings().Delimiter);
    // A character beyond the basic plane does not fit the one-unit box; half of it must not become the
    // delimiter.
    Type(dialog.edDelimiter, kEmoji);
    QVERIFY(!dialog.Settings().Delimiter);
    QCOMPARE(dialog.edDelimiter->text(), QString());
}

// Ticking AlwaysQuotes ticks QuoteEmptyCells and disables it. Unticking AlwaysQuotes clears
// QuoteEmptyCells and enables it again, even when QuoteEmptyCells had been ticked on its own
// before, as the second half shows.
void TestDialogs::exportQuotingBoxesLinked() {
    TfmCSVExport dialog;
    dialog.show();
    dialog.cbAlwaysQuotes->click();
    QCOMPARE(dialog.Settings().AlwaysQuotes, true);
    QVERIFY(dialog.cbQuoteEmptyCells->isChecked());
    QVERIFY(!dialog.cbQuoteEmptyCells->isEnabled());
    QCOMPARE(dialog.Settings().QuoteEmptyCells, true);
    dialog.cbAlwaysQuotes->click();
    QCOMPARE(dialog.Settings().AlwaysQuotes, false);
    QVERIFY(!dialog.cbQuoteEmptyCells->isChecked());
    QVERIFY(dialog.cbQuoteEmptyCells->isEnabled());
    QCOMPARE(dialog.Settings().QuoteEmptyCells, false);

    // Empty cells quoted on their own first: quoting all keeps them quoted, turning it off again clears both.
    dialog.cbQuoteEmptyCells->click();
    QCOMPARE(dialog.Settings().QuoteEmptyCells, true);
    dialog.cbAlwaysQuotes->click();
    QCOMPARE(dialog.Settings().QuoteEmptyCells, true);
    QVERIFY(!dialog.cbQuoteEmptyCells->isEnabled());
    dialog.cbAlwaysQuotes->click();
    QCOMPARE(dialog.Settings().QuoteEmptyCells, false);
}

// The same dialog object is run twice. Changes accepted with OK must show up again in the second
// run, and cancelling that run must leave Settings() as the first run left it.
void TestDialogs::exportKeepsSettingsBetweenUses() {
    TfmCSVExport dialog;
    const int first = RunModal(dialog, [&] {
        dialog.cbWithColumns->click();
        dialog.edDelimiter->selectAll();
        QTest::keyClicks(dialog.edDelimiter, QStringLiteral(","));
        dialog.cbAlwaysQuotes->click();
        dialog.cbMultiLine->click();
        dialog.rbAnsi->click();
        dialog.bbOK->click();
    });
    QCOMPARE(first, int(QDialog::Accepted));

    // The starting values are the opposite of what is expected, so a callback that never ran
    // cannot pass.
    bool headers = true, always = false, empties = false, emptiesEnabled = true, multi = false, ansi = false;
    QString delimiter;
    const int second = RunModal(dialog, [&] {
        headers = dialog.cbWithColumns->isChecked();
        delimiter = dialog.edDelimiter->text();
        always = dialog.cbAlwaysQuotes->isChecked();
        empties = dialog.cbQuoteEmptyCells->isChecked();
        emptiesEnabled = dialog.cbQuoteEmptyCells->isEnabled();
        multi = dialog.cbMultiLine->isChecked();
        ansi = dialog.rbAnsi->isChecked();
        dialog.bbCancel->click();
    });
    QCOMPARE(second, int(QDialog::Rejected));
    QVERIFY(!headers);
    QCOMPARE(delimiter, QStringLiteral(","));
    QVERIFY(always);
    QVERIFY(empties);
    QVERIFY(!emptiesEnabled);
    QVERIFY(multi);
    QVERIFY(ansi);
    QVERIFY(!dialog.rbUnicode->isChecked());
    QCOMPARE(dialog.Settings().FirstRowHeaders, false);
    QCOMPARE(dialog.Settings().Delimiter, std::optional<char32_t>(U','));
    QCOMPARE(dialog.Settings().AlwaysQuotes, true);
    QCOMPARE(dialog.Settings().QuoteEmptyCells, true);
    QCOMPARE(dialog.Settings().MultiLineCells, true);
}

// The same about box is opened twice. In each round the OK button is looked up by name again and
// must still be the default button, so Return accepts the box both times.
void TestDialogs::aboutBoxOpensRepeatedly() {
    TAboutBox box;
    for (int round = 0; round < 2; ++round) {
        auto* ok = box.findChild<QPushButton*>(QStringLiteral("OKButton"));
        QVERIFY(ok);
        QVERIFY(ok->isDefault());
        QCOMPARE(RunModal(box, [&] { QTest::keyClick(&box, Qt::Key_Return); }), int(QDialog::Accepted));
    }
}

// QTEST_MAIN creates the application object and runs the slots. The .moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
