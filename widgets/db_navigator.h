#pragma once
// DBNavigator: the record navigator. Eight buttons (first, prior, next, last, insert, delete, post,
// cancel) acting on whatever table its data source presents; their enabled states follow the table.
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>

#include "widgets/data_source.h"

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

    void SetDataSource(DataSource* source);
    DataSource* GetDataSource() const { return source_; }

    // The button of that kind, object name "nbFirst" ... "nbCancel"; nullptr for nbEdit and nbRefresh,
    // which this navigator does not show.
    QAbstractButton* Button(NavigateBtn kind) const;

    // Ten hints in NavigateBtn order; each shown button takes its hint as tool tip. Missing entries
    // leave the tool tip empty.
    void SetHints(const QStringList& hints);
    QStringList Hints() const { return hints_; }

    // Runs the body of a button's action; the main window installs its error handler here. The default
    // shows the exception text in a message box.
    std::function<void(std::function<void()>)> RunGuarded;
    // Asked before delete ("Datensatz löschen?"); true deletes. The default is a message box with
    // the buttons "OK" and "Abbrechen".
    std::function<bool(const QString& question)> ConfirmDelete;

    // Clicks a button as the user would (also when it is disabled: then nothing happens).
    void BtnClick(NavigateBtn kind);

  private:
    void UpdateButtons();
    void Act(NavigateBtn kind);

    QPointer<DataSource> source_;
    std::array<QAbstractButton*, kButtonKinds> buttons_{};
    QStringList hints_;
};
