#pragma once
// DBNavigator: the record navigator. Eight buttons (first, prior, next, last, insert, delete, post,
// cancel) acting on whatever table its data source presents; their enabled states follow the table.
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <array>

#include "widgets/data_source.h"

class Prompts;
class QAbstractButton;

class DBNavigator : public QWidget {
    Q_OBJECT
  public:
    enum NavigateBtn {
        nbFirst,
        nbPrior,
        nbNext,
        nbLast,
        nbInsert,
        nbDelete,
        nbEdit,
        nbPost,
        nbCancel,
        nbRefresh
    };
    static constexpr int kButtonKinds = nbRefresh + 1;

    explicit DBNavigator(QWidget* parent = nullptr);

    // The failures of the buttons' actions (Prompts::Failure) and the delete question go to prompts.
    void SetDataSource(DataSource* source, Prompts* prompts = nullptr);
    DataSource* GetDataSource() const { return source_; }

    // The button of that kind, object name "nbFirst" ... "nbCancel"; nullptr for nbEdit and nbRefresh,
    // which this navigator does not show.
    QAbstractButton* Button(NavigateBtn kind) const;

    // Ten hints in NavigateBtn order; each shown button takes its hint as tool tip. Missing entries
    // leave the tool tip empty.
    void SetHints(const QStringList& hints);
    QStringList Hints() const { return hints_; }

    // Clicks a button as the user would (also when it is disabled: then nothing happens).
    void BtnClick(NavigateBtn kind);

  private:
    void UpdateButtons();
    void Act(NavigateBtn kind);

    QPointer<DataSource> source_;
    Prompts* prompts_ = nullptr;
    std::array<QAbstractButton*, kButtonKinds> buttons_{};
    QStringList hints_;
};
