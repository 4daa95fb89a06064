// The structure editor: one grid row per field with its present name beside its new name, type and size, and
// four buttons that move, insert and delete rows.
#pragma once

#include <vector>

#include "dialogs/field_grid.h"
#include "table/table_structure.h"

class QToolButton;

// Single instance "fmEditTable", created at start-up and hidden between uses. The structure change fills it
// from the current table with Fill, shows it, and reads Rows() after exec() accepts. Column 0 (the old name)
// is fixed: it travels with its row, so a renamed or moved field keeps its link to its data.
class TfmEditTable : public FieldGridDialog {
    Q_OBJECT
  public:
    explicit TfmEditTable(QWidget* parent = nullptr);

    QToolButton* sbRowUp = nullptr;
    QToolButton* sbRowInsert = nullptr;
    QToolButton* sbRowDelete = nullptr;
    QToolButton* sbRowDown = nullptr;

    // The grid rebuilt from the rows (at least one): N + 1 grid rows, the current row kept where it was as
    // far as the rows now reach. Showing the dialog then moves the selection to the new-name column.
    void Fill(const std::vector<zds::StructureRow>& rows);
    // Rows 1 ... N as they stand.
    std::vector<zds::StructureRow> Rows() const;

    void FormCreate();
    void FormShow();

  public slots:
    void sbRowUpClick();
    void sbRowDownClick();
    void sbRowInsertClick();
    void sbRowDeleteClick();

  protected:
    void showEvent(QShowEvent* event) override;
};
