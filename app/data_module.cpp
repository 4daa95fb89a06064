/*
 * Creates the data source bound to cdsZDS2, and unbinds and deletes it before the tables go.
 */
#include "app/data_module.h"

#include "widgets/data_source.h"

Tdm1::Tdm1(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("dm1"));
    dsZDS = new DataSource(this);
    dsZDS->setObjectName(QStringLiteral("dsZDS"));
    dsZDS->SetDataSet(&cdsZDS2);
}

Tdm1::~Tdm1() {
    dsZDS->SetDataSet(nullptr);
    delete dsZDS;
    dsZDS = nullptr;
}
