/*
 * Links a single table at a time to Qt: it registers as the table's listener, re-emits each table
 * event as tableChanged, and asks bound controls for their pending text through the updateRecord
 * signal.
 */
#include "widgets/data_source.h"

DataSource::DataSource(QObject* parent) : QObject(parent) {}

DataSource::~DataSource() {
    // Unregisters so the table never calls back into a destroyed object.
    if (table_) table_->RemoveListener(this);
}

void DataSource::SetDataSet(zds::Table* table) {
    // Setting the same table again neither re-registers nor emits dataSetChanged.
    if (table == table_) return;
    if (table_) table_->RemoveListener(this);
    table_ = table;
    if (table_) table_->AddListener(this);
    emit dataSetChanged();
}

void DataSource::Edit() {
    if (autoEdit_ && table_ && table_->State() == zds::dsBrowse) table_->Edit();
}

zds::DataSetState DataSource::State() const {
    return table_ ? table_->State() : zds::dsInactive;
}

bool DataSource::UpdateRecord() {
    bool accepted = true;
    // accepted starts true, so with no connected control the answer is true; any one receiver that
    // sets it false makes the result false.
    emit updateRecord(&accepted);
    return accepted;
}

void DataSource::TableChanged(const zds::TableEvent& event) {
    emit tableChanged(event);
}
