// The platform's message boxes and file dialogs, behind one seam: the windows ask through Prompts, the
// program runs with QtPrompts, and the tests script the answers with ScriptedPrompts.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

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

// A scripted stand-in for tests. Each expectation answers the next call of the platform's dialogs, in order;
// every call is logged. A call that does not match the next expectation (or comes when none is left) is
// recorded as a problem and answered No / cancelled, so a test sees it in Problems() instead of hanging in a
// modal box.
class ScriptedPrompts : public Prompts {
  public:
    enum class Kind { Question, Message, OpenFile, SaveFile };
    struct Call {
        Kind kind;
        QString caption;  // Question, Message
        QString text;     // Question, Message
        Buttons buttons = Buttons::YesNo;
        Icon icon = Icon::None;
        QString filter;         // OpenFile, SaveFile
        QString proposed;       // SaveFile
        QString defaultSuffix;  // SaveFile
    };

    void ExpectQuestion(bool answer) { expected_.append({Kind::Question, answer, {}}); }
    void ExpectMessage() { expected_.append({Kind::Message, true, {}}); }
    // std::nullopt: the dialog is cancelled.
    void ExpectOpen(std::optional<QString> path) {
        expected_.append({Kind::OpenFile, true, std::move(path)});
    }
    void ExpectSave(std::optional<QString> path) {
        expected_.append({Kind::SaveFile, true, std::move(path)});
    }

    const QList<Call>& Calls() const { return calls_; }
    const Call& LastCall() const { return calls_.constLast(); }
    QStringList Problems() const { return problems_; }
    int Pending() const { return static_cast<int>(expected_.size()); }
    // Forgets the log (not the expectations), for tests that look at one step at a time.
    void ClearCalls() { calls_.clear(); }

    bool Question(const QString& caption, const QString& text, Buttons buttons) override;
    void Message(const QString& caption, const QString& text, Icon icon) override;
    std::optional<QString> OpenFileName(const QString& filter) override;
    std::optional<QString> SaveFileName(const QString& filter, const QString& proposed,
                                        const QString& defaultSuffix) override;

  private:
    struct Expected {
        Kind kind;
        bool answer;
        std::optional<QString> path;
    };
    // The matching expectation, or nothing after recording the problem.
    std::optional<Expected> Take(const Call& call);

    QList<Expected> expected_;
    QList<Call> calls_;
    QStringList problems_;
};
