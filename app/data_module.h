// The data module: the two table objects and the data source through which the grid and the navigator see the
// current one.
#pragma once

#include <QObject>

#include "table/table_model.h"

class DataSource;

// Single instance "dm1", created right after the main window. Open, New and CSV import fill cdsZDS1; a
// structure change builds into the one that is not current, so the two take turns. Both live as long as the
// program.
class Tdm1 : public QObject {
    Q_OBJECT
  public:
    explicit Tdm1(QObject* parent = nullptr);
    // Unbinds dsZDS before the tables go, so the source never outlives the table it listens to.
    ~Tdm1() override;

    zds::Table cdsZDS1{"cdsZDS1"};
    zds::Table cdsZDS2{"cdsZDS2"};
    // Presents cdsZDS2 (inactive, no fields) until a table is first shown, so the navigator starts disabled.
    DataSource* dsZDS = nullptr;
};
