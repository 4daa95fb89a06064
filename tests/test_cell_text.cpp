// The texts a grid cell shows and takes, by field type.
#include <QTest>

#include "table/cell_text.h"
#include "table/table_model.h"

using namespace zds;

namespace {

// Gives a table one field per tested type, creates it and appends a single row for the store tests
// to write into.
void Create(Table& t) {
    for (auto [name, type] : {std::pair{"S", ftString}, {"F", ftFloat}, {"I", ftInteger}, {"B", ftBoolean}}) {
        FieldDef& d = t.GetFieldDefs().AddFieldDef();
        d.SetName(name);
        d.SetDataType(type);
        // The size 8 is what cuts 'abcdef  xyz' in the store rows: its first 8 characters are
        // 'abcdef  ', shown as 'abcdef' once the trailing blanks go.
        if (type == ftString) d.SetSize(8);
    }
    t.CreateDataSet();
    t.Append();
}

// The cell's value after storing `typed`: its shown text, "<null>", or the refusal's message.
QString Stored(const char* field, const std::string& typed) {
    // Each row builds a fresh table, so no stored value carries over from an earlier row.
    Table t("cdsZDS1");
    Create(t);
    Field& f = t.FieldByName(field);
    // The float cell starts at 9 so a refused text shows 'kept 9'; the integer cell is left unset,
    // which is why its refusals end in 'kept ' with nothing after.
    if (f.DataType() == ftFloat) f.SetAsFloat(9);
    try {
        StoreCellText(f, typed);
    } catch (const Error& e) {
        // The cell's text after a refusal is appended to show that the store left the old value in
        // place.
        return QString::fromUtf8(e.what()) + " kept " + QString::fromStdString(ShownCellText(f));
    }
    // '<null>' tells an emptied number, which becomes null, apart from an emptied string, which
    // shows as an empty text.
    return f.IsNull() ? QStringLiteral("<null>") : QString::fromStdString(ShownCellText(f));
}

}  // namespace

class TestCellText : public QObject {
    Q_OBJECT
  private slots:
    void store_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        // Per these rows, 'FALSE', 'F', '0' and the empty text give false; any other text, even
        // 'no', gives true.
        QTest::newRow("boolean FALSE") << "B"
                                       << "FALSE"
                                       << "false";
        QTest::newRow("boolean F") << "B"
                                   << "F"
                                   << "false";
        QTest::newRow("boolean 0") << "B"
                                   << "0"
                                   << "false";
        QTest::newRow("boolean emptied") << "B"
                                         << ""
                                         << "false";
        QTest::newRow("boolean yes") << "B"
                                     << "yes"
                                     << "true";
        QTest::newRow("boolean no") << "B"
                                    << "no"
                                    << "true";
        QTest::newRow("boolean 1") << "B"
                                   << "1"
                                   << "true";
        // Booleans are not trimmed, so the trailing blank makes 'False ' a true text.
        QTest::newRow("boolean false with a blank") << "B"
                                                    << "False "
                                                    << "true";
        QTest::newRow("number") << "F"
                                << "1.5"
                                << "1.5";
        QTest::newRow("number with exponent") << "F"
                                              << "-2e2"
                                              << "-200";
        // Numbers are trimmed before parsing, unlike booleans.
        QTest::newRow("number with blanks") << "F"
                                            << " 7 "
                                            << "7";
        QTest::newRow("number emptied") << "F"
                                        << ""
                                        << "<null>";
        // Only a point separates the decimals; the refusal quotes the typed text and the cell
        // keeps 9.
        QTest::newRow("decimal comma refused") << "F"
                                               << "1,5"
                                               << "'1,5' is not a valid number. kept 9";
        QTest::newRow("lone point refused") << "F"
                                            << "."
                                            << "'.' is not a valid number. kept 9";
        QTest::newRow("beyond a double refused") << "F"
                                                 << "1e999"
                                                 << "'1e999' is not a valid number. kept 9";
        QTest::newRow("whole number") << "I"
                                      << "-42"
                                      << "-42";
        QTest::newRow("whole number emptied") << "I"
                                              << ""
                                              << "<null>";
        QTest::newRow("fraction refused") << "I"
                                          << "1.5"
                                          << "'1.5' is not a valid whole number. kept ";
        // 2147483648 is one past the largest 32-bit int, so the whole-number field refuses it.
        QTest::newRow("beyond 32 bits refused") << "I"
                                                << "2147483648"
                                                << "'2147483648' is not a valid whole number. kept ";
        QTest::newRow("string cut and trimmed") << "S"
                                                << "abcdef  xyz"
                                                << "abcdef";
        // An emptied string stays a value, so Stored returns an empty text and not '<null>'.
        QTest::newRow("string emptied is no null") << "S"
                                                   << ""
                                                   << "";
    }
    void store() {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        // Stored takes the field name as a C string and the typed text as a std::string, hence the
        // two conversions.
        QCOMPARE(Stored(field.toUtf8().constData(), typed.toStdString()), shown);
    }

    void nullCellsShowEmpty() {
        Table t("cdsZDS1");
        Create(t);
        // Every cell of the untouched appended row shows as an empty text, whatever its field's
        // type.
        for (int i = 0; i < t.FieldCount(); ++i) QCOMPARE(ShownCellText(t.Fields(i)), std::string());
    }
};

// The cell texts need no widgets, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestCellText)
#include "test_cell_text.moc"
