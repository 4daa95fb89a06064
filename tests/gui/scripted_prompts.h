// The prompts test double: scripted answers for the platform's dialogs, and a log of every call.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "widgets/prompts.h"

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
