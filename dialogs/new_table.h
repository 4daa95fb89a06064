// The new-table dialog: a field count with its spinner and the grid of field rows (name, data type, size).
#pragma once

#include <QWidget>

#include <vector>

#include "dialogs/field_grid.h"
#include "table/table_structure.h"

class QFrame;
class QLabel;
class QLineEdit;
class QToolButton;

// An up-down spinner beside an edit: two arrow buttons that step a position between a minimum and a maximum
// without wrapping, and write it into the edit as decimal text. The up and down arrow keys in the edit step
// it too.
class UpDown : public QWidget {
    Q_OBJECT
  public:
    UpDown(QWidget* parent, QLineEdit* associate, int minimum, int maximum);
    int Position() const { return position_; }
    // Clamped to the limits; steps there one by one, writing the edit's text at each step.
    void SetPosition(int position);
    void StepUp() { SetPosition(position_ + 1); }
    void StepDown() { SetPosition(position_ - 1); }

    QToolButton* btUp = nullptr;
    QToolButton* btDown = nullptr;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QLineEdit* associate_;
    int minimum_;
    int maximum_;
    int position_;
};

// Single instance "fmNewTable", created at start-up and hidden between uses: it keeps its count, rows and
// lists from one use to the next. The New command reads Rows() after exec() accepts.
class TfmNewTable : public FieldGridDialog {
    Q_OBJECT
  public:
    explicit TfmNewTable(QWidget* parent = nullptr);

    QFrame* Panel1 = nullptr;
    QLabel* lFieldCount = nullptr;  // the label of leFieldCount
    QLineEdit* leFieldCount = nullptr;
    UpDown* udFieldCount = nullptr;

    // Rows 1 ... N of the grid as they stand.
    std::vector<zds::FieldRow> Rows() const;

    void FormCreate();

  protected:
    // Centred on the screen (the structure editor stands over the main window instead).
    void showEvent(QShowEvent* event) override;

  public slots:
    // The count changed: the grid gets N + 1 rows and row N the defaults "Field" + N, "String", "32".
    void leFieldCountChange();
};
