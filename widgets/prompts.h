// The platform's message boxes and file dialogs, behind one seam: the windows, the grid and the navigator ask
// through Prompts, the program runs with QtPrompts, and the tests script the answers with a stand-in of their
// own.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

// The application title: caption of the error box and of plain message boxes.
inline constexpr const char* kApplicationTitle = "ZDS Editor";

class Prompts {
  public:
    enum class Icon { None, Information, Warning, Error, Question };
    // The captions stay the platform's German ones: "&Ja"/"&Nein" and "OK"/"Abbrechen".
    enum class Buttons { YesNo, OkCancel };

    virtual ~Prompts() = default;

    // True for Yes or OK. Esc and the close box answer No or Cancel.
    virtual bool Question(const QString& caption, const QString& text, Buttons buttons) = 0;
    // A message with one OK button. Icon::None is the plain box.
    virtual void Message(const QString& caption, const QString& text, Icon icon) = 0;
    // Filters in Qt's form: "Zorvan Data Sheet (*.zds);;Alle Dateien (*)". Nothing when cancelled. The open
    // dialog takes a typed name whether or not the file exists; the save dialog replaces a file without
    // asking and appends defaultSuffix to a name typed without one.
    virtual std::optional<QString> OpenFileName(const QString& filter) = 0;
    virtual std::optional<QString> SaveFileName(const QString& filter, const QString& proposed,
                                                const QString& defaultSuffix) = 0;

    void Info(const QString& caption, const QString& text) { Message(caption, text, Icon::None); }
    void Error(const QString& caption, const QString& text) { Message(caption, text, Icon::Error); }

    // The box of a failed command or edit: caption kApplicationTitle, the error icon, ErrorBoxText.
    void Failure(const QString& message);
    // The error box text: the message, with "." appended unless it is empty or ends in "." or in a character
    // whose code is below that of ".".
    static QString ErrorBoxText(const QString& message);
    // "Datensatz löschen?" in the platform's confirmation box, OK and Abbrechen; true deletes.
    bool ConfirmDelete();
};

// QMessageBox and QFileDialog, owned by (centred on, modal to) the owner window.
class QtPrompts : public Prompts {
  public:
    explicit QtPrompts(QWidget* owner = nullptr) : owner_(owner) {}
    void SetOwner(QWidget* owner) { owner_ = owner; }

    bool Question(const QString& caption, const QString& text, Buttons buttons) override;
    void Message(const QString& caption, const QString& text, Icon icon) override;
    std::optional<QString> OpenFileName(const QString& filter) override;
    std::optional<QString> SaveFileName(const QString& filter, const QString& proposed,
                                        const QString& defaultSuffix) override;

  private:
    QPointer<QWidget> owner_;
};
