/*
 * Implements the shared Prompts helpers and the QtPrompts dialogs. The helpers reach the screen
 * only through the virtual Question and Message: Failure passes the message through ErrorBoxText
 * to Error, which calls Message, and ConfirmDelete calls Question. QtPrompts builds each
 * QMessageBox or QFileDialog on the stack with owner_ as parent and runs it modally with exec.
 */
#include "widgets/prompts.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Icon::None, and any value the switch does not list, ends as QMessageBox::NoIcon.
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

}  // namespace

void Prompts::Failure(const QString& message) {
    Error(QLatin1String(kApplicationTitle), ErrorBoxText(message));
}

QString Prompts::ErrorBoxText(const QString& message) {
    // The empty test comes first because back() needs a character. Examples: "Datei fehlt" becomes
    // "Datei fehlt."; "Fertig!" stays unchanged, since '!' is below '.'; "Wert:" gets the dot,
    // since ':' is above '.'.
    if (message.isEmpty() || message.back() <= QLatin1Char('.')) return message;
    return message + QLatin1Char('.');
}

bool Prompts::ConfirmDelete() {
    return Question(QStringLiteral("Bestätigen"), QStringLiteral("Datensatz löschen?"), Buttons::OkCancel);
}

bool QtPrompts::Question(const QString& caption, const QString& text, Buttons buttons) {
    // NoButton starts the box without standard buttons, so only the captions added below appear.
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::NoButton, owner_);
    QPushButton* yes = nullptr;
    if (buttons == Buttons::YesNo) {
        yes = box.addButton(QStringLiteral("&Ja"), QMessageBox::YesRole);
        box.addButton(QStringLiteral("&Nein"), QMessageBox::NoRole);
    } else {
        yes = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    }
    box.setDefaultButton(yes);
    box.exec();
    // Only the Yes or OK button returns true; Esc, the close box or the other button all leave
    // clickedButton different from yes.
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
    // The type reads as its name ("Zorvan Data Sheet"), without the pattern.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    // A typed name is taken as it is; a missing file is reported by the reading, with the system's reason.
    dialog.setFileMode(QFileDialog::AnyFile);
    // An accepted dialog with no selection is still treated as cancelled.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

std::optional<QString> QtPrompts::SaveFileName(const QString& filter, const QString& proposed,
                                               const QString& defaultSuffix) {
    QFileDialog dialog(owner_, QString(), QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setDefaultSuffix(defaultSuffix);
    if (!proposed.isEmpty()) dialog.selectFile(proposed);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    // For example, with defaultSuffix "zds", "bericht" becomes "bericht.zds", while "bericht.txt"
    // keeps its own extension.
    QString chosen = dialog.selectedFiles().constFirst();
    // The dialog adds the default extension only in some cases (not at all in some desktops' native dialogs);
    // a name typed without an extension always gets it.
    if (!defaultSuffix.isEmpty() && QFileInfo(chosen).suffix().isEmpty()) chosen += u'.' + defaultSuffix;
    return chosen;
}
