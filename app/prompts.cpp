/*
 * Implements the prompt interface in two ways. QtPrompts shows real Qt message boxes and file
 * dialogs owned by owner_. ScriptedPrompts answers from a queue of expected prompts: it records
 * every call and collects each mismatch as a problem text. Each scripted method builds a Call and
 * hands it to Take, which consumes expectations strictly in order.
 */
#include "app/prompts.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Icon::None gives no icon, and so does any value the switch does not list.
QMessageBox::Icon BoxIcon(Prompts::Icon icon) {
    switch (icon) {
        case Prompts::Icon::Information:
            return QMessageBox::Information;
        case Prompts::Icon::Warning:
            return QMessageBox::Warning;
        case Prompts::Icon::Error:
            return QMessageBox::Critical;
        case Prompts::Icon::Question:
            return QMessageBox::Question;
        case Prompts::Icon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

// Names a kind for Take's problem texts; a value the switch does not list gives "?".
const char* KindName(ScriptedPrompts::Kind kind) {
    switch (kind) {
        case ScriptedPrompts::Kind::Question:
            return "question";
        case ScriptedPrompts::Kind::Message:
            return "message";
        case ScriptedPrompts::Kind::OpenFile:
            return "open dialog";
        case ScriptedPrompts::Kind::SaveFile:
            return "save dialog";
    }
    return "?";
}

}  // namespace

// True only when the Ja or OK button was clicked; any other way of closing the box gives false.
bool QtPrompts::Question(const QString& caption, const QString& text, Buttons buttons) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::NoButton, owner_);
    QPushButton* yes = nullptr;
    if (buttons == Buttons::YesNo) {
        yes = box.addButton(QStringLiteral("&Ja"), QMessageBox::YesRole);
        box.addButton(QStringLiteral("&Nein"), QMessageBox::NoRole);
    } else {
        yes = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    }
    // Making the yes/OK button the default lets Enter answer the question positively.
    box.setDefaultButton(yes);
    box.exec();
    return box.clickedButton() == yes;
}

void QtPrompts::Message(const QString& caption, const QString& text, Icon icon) {
    QMessageBox box(BoxIcon(icon), caption, text, QMessageBox::NoButton, owner_);
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.exec();
}

std::optional<QString> QtPrompts::OpenFileName(const QString& filter) {
    QFileDialog dialog(owner_, QString(), QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A typed name is taken as it is; a missing file is reported by the reading, with the system's reason.
    dialog.setFileMode(QFileDialog::AnyFile);
    // A cancelled dialog or an empty selection yields no name, which the callers treat as a
    // cancelled command.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

std::optional<QString> QtPrompts::SaveFileName(const QString& filter, const QString& proposed,
                                               const QString& defaultSuffix) {
    QFileDialog dialog(owner_, QString(), QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The dialog asks nothing when the chosen file already exists.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setDefaultSuffix(defaultSuffix);
    // An empty proposal leaves the name field blank instead of selecting a nameless file.
    if (!proposed.isEmpty()) dialog.selectFile(proposed);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    QString chosen = dialog.selectedFiles().constFirst();
    // The dialog adds the default extension only in some cases (not at all in some desktops' native dialogs);
    // a name typed without an extension always gets it.
    if (!defaultSuffix.isEmpty() && QFileInfo(chosen).suffix().isEmpty()) chosen += u'.' + defaultSuffix;
    return chosen;
}

// Every call is recorded, even when it does not match. With the queue [Question, SaveFile], a
// Message call adds "expected a question, got the message ..." and leaves the queue untouched, so
// the question still waits for the next call. A call with no text, such as a file dialog, is
// described by its filter instead.
std::optional<ScriptedPrompts::Expected> ScriptedPrompts::Take(const Call& call) {
    calls_.append(call);
    const QString what =
        QStringLiteral("%1 \"%2\"")
            .arg(QLatin1String(KindName(call.kind)), call.text.isEmpty() ? call.filter : call.text);
    if (expected_.isEmpty()) {
        problems_.append(QStringLiteral("unexpected ") + what);
        return std::nullopt;
    }
    if (expected_.constFirst().kind != call.kind) {
        problems_.append(QStringLiteral("expected a %1, got the %2")
                             .arg(QLatin1String(KindName(expected_.constFirst().kind)), what));
        return std::nullopt;
    }
    return expected_.takeFirst();
}

bool ScriptedPrompts::Question(const QString& caption, const QString& text, Buttons buttons) {
    Call call{Kind::Question, caption, text, buttons, Icon::Question, {}, {}, {}};
    const auto expected = Take(call);
    // A missing or mismatched expectation answers the question with No, or Cancel for OK/Cancel
    // buttons.
    return expected && expected->answer;
}

void ScriptedPrompts::Message(const QString& caption, const QString& text, Icon icon) {
    Call call{Kind::Message, caption, text, Buttons::YesNo, icon, {}, {}, {}};
    // A message only consumes its expectation; the expected answer and path are ignored.
    Take(call);
}

std::optional<QString> ScriptedPrompts::OpenFileName(const QString& filter) {
    Call call{Kind::OpenFile, {}, {}, Buttons::YesNo, Icon::None, filter, {}, {}};
    const auto expected = Take(call);
    // A mismatch behaves like a cancelled dialog, as does an expectation holding no path.
    return expected ? expected->path : std::nullopt;
}

std::optional<QString> ScriptedPrompts::SaveFileName(const QString& filter, const QString& proposed,
                                                     const QString& defaultSuffix) {
    Call call{Kind::SaveFile, {}, {}, Buttons::YesNo, Icon::None, filter, proposed, defaultSuffix};
    const auto expected = Take(call);
    return expected ? expected->path : std::nullopt;
}
