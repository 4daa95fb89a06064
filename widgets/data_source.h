#pragma once
// DataSource: the link between one table and the controls that show it (the grid, the navigator).
// It listens to the table and re-emits every change as a Qt signal, so no control ever polls.
#include <QObject>

#include "table/table_model.h"

class DataSource : public QObject, public zds::TableListener {
    Q_OBJECT
  public:
    explicit DataSource(QObject* parent = nullptr);
    ~DataSource() override;

    // The table presented; nullptr is allowed (no table). Setting it emits dataSetChanged.
    // The table must outlive the link: unbind (SetDataSet(nullptr)) or destroy this object first.
    zds::Table* DataSet() const { return table_; }
    void SetDataSet(zds::Table* table);

    // True (the default): typing in a bound control may move the table into dsEdit.
    bool AutoEdit() const { return autoEdit_; }
    void SetAutoEdit(bool on) { autoEdit_ = on; }

    // Table Edit() when AutoEdit is on and the table is in dsBrowse; on an empty table that starts an
    // insert. Nothing happens without an active table or while a record is already edited or inserted.
    // Table failures propagate.
    void Edit();

    // dsInactive without a table or while the table is closed.
    zds::DataSetState State() const;

    // Asks every bound control to hand over a text still pending in its cell editor, before a record
    // is posted or left by someone other than that control (the navigator, a command). False when a
    // control refused its text: the caller must then leave the record alone. Never throws.
    bool UpdateRecord();

    void TableChanged(const zds::TableEvent& event) override;

  signals:
    void dataSetChanged();
    // Every table event, re-emitted as it arrives (after the table has changed).
    void tableChanged(const zds::TableEvent& event);
    // Emitted by UpdateRecord; a control that refuses its pending text sets *accepted to false.
    void updateRecord(bool* accepted);

  private:
    zds::Table* table_ = nullptr;
    bool autoEdit_ = true;
};
