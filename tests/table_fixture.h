#pragma once
// Small helpers shared by the core tests: defining a table in one line, and the message of a refusal.
#include <QString>

#include <functional>
#include <initializer_list>

#include "table/table_model.h"

namespace zds::test {

struct NewField {
    const char* name;
    FieldType type;
    int size = 0;  // String fields; 0 keeps the type's default
};

// Defines the fields and creates the table (active, empty).
inline void Create(Table& t, std::initializer_list<NewField> fields) {
    t.Close();
    t.GetFieldDefs().Clear();
    for (const NewField& f : fields) {
        FieldDef& d = t.GetFieldDefs().AddFieldDef();
        d.SetName(f.name);
        d.SetDataType(f.type);
        if (f.type == ftString && f.size) d.SetSize(f.size);
    }
    t.CreateDataSet();
}

// The message of the failure `f` raises, or "(no failure)".
inline QString Message(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return QString::fromUtf8(e.what());
    }
    return "(no failure)";
}

}  // namespace zds::test
