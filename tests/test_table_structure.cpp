// Fields from the dialogs' rows of texts, and the structure change: the type-text table, the refusals,
// the conversion table, which records and fields are carried, and the report of what a change loses.
#include <QtTest>

#include "table/table_structure.h"
#include "table_fixture.h"
#include "text/number_text.h"

using namespace zds;
using namespace zds::test;

Q_DECLARE_METATYPE(zds::FieldType)

namespace {

// A cell as the tests compare it: the value in a type-neutral text, "<null>" for null.
QString CellText(const Table& t, int row, int field) {
    if (t.IsNullAt(row, field)) return "<null>";
    switch (t.Fields(field).DataType()) {
        case ftString:
            return QString::fromStdString(std::string(t.StringAt(row, field)));
        case ftFloat:
            return QString::fromStdString(text::FloatText(t.FloatAt(row, field)));
        case ftBoolean:
            return t.BooleanAt(row, field) ? "true" : "false";
        default:
            return QString::number(t.IntegerAt(row, field));
    }
}

QStringList ColumnTexts(const Table& t, int field) {
    QStringList out;
    for (int r = 0; r < t.RecordCount(); ++r) out << CellText(t, r, field);
    return out;
}

// Appends a record whose values are given as texts through the fields ("<null>" leaves a cell null).
void AppendTexts(Table& t, const QStringList& values) {
    t.Append();
    for (int f = 0; f < values.size(); ++f)
        if (values[f] != "<null>") t.Fields(f).SetAsString(values[f].toStdString());
    t.Post();
}

StructureRow Row(const char* oldName, const char* newName, const char* type, const char* size = "-----") {
    return {oldName, newName, type, size};
}

QStringList Lines(const LossReport& report) {
    QStringList out;
    for (const std::string& line : report.Lines()) out << QString::fromStdString(line);
    return out;
}

}  // namespace

class TestTableStructure : public QObject {
    Q_OBJECT

  private slots:
    void sizeText_data();
    void sizeText();
    void typeTexts_data();
    void typeTexts();
    void refusals_data();
    void refusals();
    void editorRows();
    void thousandFieldsAndALongName();
    void conversions_data();
    void conversions();
    void carriesRecordsAndFields();
    void carriesTheSortedOrder();
    void onlyInsertedFieldsGiveNoRecords();
    void lossReport();
    void cancelLeavesTargetEmpty();
};

void TestTableStructure::sizeText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("size");  // -999: refused
    QTest::newRow("plain") << "32" << 32;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("not in the list") << "37" << 37;
    QTest::newRow("plus sign") << "+5" << 5;
    QTest::newRow("negative reads, the table refuses it") << "-1" << -1;
    QTest::newRow("letters") << "abc" << -999;
    QTest::newRow("empty") << "" << -999;
    QTest::newRow("the no-size dashes") << "-----" << -999;
    QTest::newRow("beyond 32 bits") << "99999999999" << -999;
    QTest::newRow("blank before") << " 32" << -999;
    QTest::newRow("blank after") << "32 " << -999;
    QTest::newRow("two signs") << "+-1" << -999;
    QTest::newRow("exponent") << "1e3" << -999;
    QTest::newRow("hexadecimal") << "0x10" << -999;
}

void TestTableStructure::sizeText() {
    QFETCH(QString, text);
    QFETCH(int, size);
    if (size != -999) {
        QCOMPARE(SizeFromText(text.toStdString()), size);
    } else {
        QCOMPARE(Message([&] { SizeFromText(text.toStdString()); }),
                 "'" + text + "' ist kein gültiger Integerwert");
    }
}

void TestTableStructure::typeTexts_data() {
    QTest::addColumn<QString>("typeText");
    QTest::addColumn<QString>("sizeText");
    QTest::addColumn<FieldType>("type");
    QTest::addColumn<int>("size");
    QTest::newRow("String with its size") << "String"
                                          << "37" << ftString << 37;
    QTest::newRow("String of size 0") << "String"
                                      << "0" << ftString << 0;
    QTest::newRow("Integer") << "Integer"
                             << "-----" << ftInteger << 0;
    QTest::newRow("Number") << "Number"
                            << "-----" << ftFloat << 0;
    QTest::newRow("Boolean ignores a size") << "Boolean"
                                            << "64" << ftBoolean << 0;
    QTest::newRow("other text: String 20, size not read") << "Date"
                                                          << "abc" << ftString << 20;
    QTest::newRow("letter case counts") << "string"
                                        << "37" << ftString << 20;
    QTest::newRow("blanks count") << "Number "
                                  << "-----" << ftString << 20;
}

void TestTableStructure::typeTexts() {
    QFETCH(QString, typeText);
    QFETCH(QString, sizeText);
    QFETCH(FieldType, type);
    QFETCH(int, size);
    // The new-table dialog's rows and the structure editor's rows define alike.
    Table created("cdsZDS1");
    CreateTableFromRows({{"Field1", typeText.toStdString(), sizeText.toStdString()}}, created);
    Table changed("cdsZDS2");
    CreateStructureFromRows({{"", "Field1", typeText.toStdString(), sizeText.toStdString()}}, changed);
    for (Table* t : {&created, &changed}) {
        QVERIFY(t->Active());
        QCOMPARE(t->RecordCount(), 0);
        QCOMPARE(t->Fields(0).DataType(), type);
        QCOMPARE(t->Fields(0).Size(), size);
        QCOMPARE(t->Fields(0).FieldName(), std::string("Field1"));
    }
}

void TestTableStructure::refusals_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("sizes");  // every row is a String row
    QTest::addColumn<QString>("message");
    QTest::newRow("empty name") << QStringList{"A", ""} << QStringList{"8", "8"}
                                << "cdsZDS1: Feld 2 hat keinen Namen";
    QTest::newRow("repeated name") << QStringList{"Name", "name"} << QStringList{"8", "8"}
                                   << "Doppelter Name 'name' in TFieldDefs";
    QTest::newRow("repeated beyond ASCII")
        << QStringList{"ÄRGER", "ärger"} << QStringList{"8", "8"} << "Doppelter Name 'ärger' in TFieldDefs";
    QTest::newRow("size of letters") << QStringList{"A"} << QStringList{"abc"}
                                     << "'abc' ist kein gültiger Integerwert";
    QTest::newRow("empty size") << QStringList{"A"} << QStringList{""} << "'' ist kein gültiger Integerwert";
    QTest::newRow("dashes on a String row")
        << QStringList{"A"} << QStringList{"-----"} << "'-----' ist kein gültiger Integerwert";
    QTest::newRow("size beyond 32 bits")
        << QStringList{"A"} << QStringList{"99999999999"} << "'99999999999' ist kein gültiger Integerwert";
    QTest::newRow("negative size") << QStringList{"A"} << QStringList{"-1"}
                                   << "cdsZDS1: Ungültige Größe -1 für das Feld 'A'";
    QTest::newRow("a repeated name before its size")
        << QStringList{"A", "a"} << QStringList{"8", "x"} << "Doppelter Name 'a' in TFieldDefs";
    QTest::newRow("the first refused row ends it")
        << QStringList{"A", "B", "a"} << QStringList{"8", "x", "8"} << "'x' ist kein gültiger Integerwert";
}

void TestTableStructure::refusals() {
    QFETCH(QStringList, names);
    QFETCH(QStringList, sizes);
    QFETCH(QString, message);
    std::vector<FieldRow> rows;
    std::vector<StructureRow> editorRows;
    for (int i = 0; i < names.size(); ++i) {
        rows.push_back({names[i].toStdString(), "String", sizes[i].toStdString()});
        editorRows.push_back({"", names[i].toStdString(), "String", sizes[i].toStdString()});
    }
    Table table("cdsZDS1");
    QCOMPARE(Message([&] { CreateTableFromRows(rows, table); }), message);
    QVERIFY(!table.Active());
    Table target("cdsZDS1");
    QCOMPARE(Message([&] { CreateStructureFromRows(editorRows, target); }), message);
    QVERIFY(!target.Active());
}

void TestTableStructure::editorRows() {
    Table t("cdsZDS1");
    Create(t, {{"A", ftString, 40}, {"B", ftFloat}, {"C", ftBoolean}, {"D", ftInteger}});
    const std::vector<StructureRow> rows = StructureRowsOf(t);
    QCOMPARE(rows.size(), std::size_t{4});
    const char* expected[4][4] = {{"A", "A", "String", "40"},
                                  {"B", "B", "Number", "-----"},
                                  {"C", "C", "Boolean", "-----"},
                                  {"D", "D", "Integer", "-----"}};
    for (std::size_t i = 0; i < 4; ++i) {
        QCOMPARE(rows[i].oldName, std::string(expected[i][0]));
        QCOMPARE(rows[i].newName, std::string(expected[i][1]));
        QCOMPARE(rows[i].typeText, std::string(expected[i][2]));
        QCOMPARE(rows[i].sizeText, std::string(expected[i][3]));
    }
}

void TestTableStructure::thousandFieldsAndALongName() {
    std::vector<FieldRow> rows;
    rows.push_back({std::string(10000, 'N'), "String", "32"});
    for (int i = 2; i <= 1000; ++i) rows.push_back({"Field" + std::to_string(i), "Number", "-----"});
    Table table("cdsZDS1");
    CreateTableFromRows(rows, table);
    QCOMPARE(table.FieldCount(), 1000);
    QCOMPARE(table.Fields(0).FieldName().size(), std::size_t{10000});
    // Every field retyped and renamed, in reverse order.
    std::vector<StructureRow> editor = StructureRowsOf(table);
    std::reverse(editor.begin(), editor.end());
    for (StructureRow& row : editor) {
        row.newName = "X" + row.oldName;
        row.typeText = "String";
        row.sizeText = "8";
    }
    Table target("cdsZDS2");
    ChangeStructure(table, editor, target);
    QCOMPARE(target.FieldCount(), 1000);
    QCOMPARE(target.Fields(0).FieldName(), std::string("XField1000"));
}

void TestTableStructure::conversions_data() {
    QTest::addColumn<FieldType>("from");
    QTest::addColumn<QString>("value");  // stored through SetAsString; "<null>" stays null
    QTest::addColumn<QString>("typeText");
    QTest::addColumn<QString>("sizeText");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("loss");  // the report's line, empty when nothing is lost

    // String to Number: the first comma is the decimal point; anything else that is no number gives 0.
    QTest::newRow("text comma to number") << ftString << "3,5"
                                          << "Number"
                                          << "-----"
                                          << "3.5"
                                          << "";
    QTest::newRow("text point to number") << ftString << "3.5"
                                          << "Number"
                                          << "-----"
                                          << "3.5"
                                          << "";
    QTest::newRow("text with blanks to number") << ftString << " 42 "
                                                << "Number"
                                                << "-----"
                                                << "42"
                                                << "";
    QTest::newRow("only the first comma") << ftString << "1,234.5"
                                          << "Number"
                                          << "-----"
                                          << "0"
                                          << "F: 1 text is not a number and becomes 0, e.g. '1,234.5'";
    QTest::newRow("letters to number") << ftString << "n/a"
                                       << "Number"
                                       << "-----"
                                       << "0"
                                       << "F: 1 text is not a number and becomes 0, e.g. 'n/a'";
    QTest::newRow("beyond a double") << ftString << "1e999"
                                     << "Number"
                                     << "-----"
                                     << "0"
                                     << "F: 1 text is not a number and becomes 0, e.g. '1e999'";
    // String to Boolean.
    QTest::newRow("FALSE") << ftString << "FALSE"
                           << "Boolean"
                           << "-----"
                           << "false"
                           << "";
    QTest::newRow("f with a tab") << ftString << "\tf"
                                  << "Boolean"
                                  << "-----"
                                  << "false"
                                  << "";
    QTest::newRow("digit 0") << ftString << "0"
                             << "Boolean"
                             << "-----"
                             << "false"
                             << "";
    QTest::newRow("empty text") << ftString << ""
                                << "Boolean"
                                << "-----"
                                << "false"
                                << "";
    QTest::newRow("True") << ftString << "True"
                          << "Boolean"
                          << "-----"
                          << "true"
                          << "";
    QTest::newRow("no") << ftString << "no"
                        << "Boolean"
                        << "-----"
                        << "true"
                        << "F: 1 text is no Boolean word and becomes true, e.g. 'no'";
    QTest::newRow("0.0") << ftString << "0.0"
                         << "Boolean"
                         << "-----"
                         << "true"
                         << "F: 1 text is no Boolean word and becomes true, e.g. '0.0'";
    // String to String: cut to the new size.
    QTest::newRow("shrunk") << ftString << "Alexander"
                            << "String"
                            << "8"
                            << "Alexande"
                            << "F: 1 text is cut to 8 characters, e.g. 'Alexander'";
    QTest::newRow("shrunk, characters not bytes") << ftString << "ÄÖÜäöü"
                                                  << "String"
                                                  << "6"
                                                  << "ÄÖÜäöü"
                                                  << "";
    QTest::newRow("grown") << ftString << "Ann"
                           << "String"
                           << "64"
                           << "Ann"
                           << "";
    QTest::newRow("other type text") << ftFloat << "1.5"
                                     << "Date"
                                     << "-----"
                                     << "1.5"
                                     << "";
    // Number.
    QTest::newRow("number to text") << ftFloat << "1E-5"
                                    << "String"
                                    << "32"
                                    << "1E-5"
                                    << "";
    QTest::newRow("number text cut") << ftFloat << "1234.5"
                                     << "String"
                                     << "3"
                                     << "123"
                                     << "F: 1 text is cut to 3 characters, e.g. '1234.5'";
    QTest::newRow("0 to Boolean") << ftFloat << "0"
                                  << "Boolean"
                                  << "-----"
                                  << "false"
                                  << "";
    QTest::newRow("0.5 to Boolean") << ftFloat << "0.5"
                                    << "Boolean"
                                    << "-----"
                                    << "true"
                                    << "";
    QTest::newRow("-1 to Boolean") << ftFloat << "-1"
                                   << "Boolean"
                                   << "-----"
                                   << "true"
                                   << "";
    // Boolean.
    QTest::newRow("true to number") << ftBoolean << "true"
                                    << "Number"
                                    << "-----"
                                    << "1"
                                    << "";
    QTest::newRow("false to number") << ftBoolean << "false"
                                     << "Number"
                                     << "-----"
                                     << "0"
                                     << "";
    QTest::newRow("true to text") << ftBoolean << "true"
                                  << "String"
                                  << "8"
                                  << "true"
                                  << "";
    QTest::newRow("false to text") << ftBoolean << "false"
                                   << "String"
                                   << "8"
                                   << "false"
                                   << "";
    // Integer values are carried, and "Integer" defines an Integer.
    QTest::newRow("Integer kept") << ftInteger << "-7"
                                  << "Integer"
                                  << "-----"
                                  << "-7"
                                  << "";
    QTest::newRow("Integer to text") << ftInteger << "-123456"
                                     << "String"
                                     << "4"
                                     << "-123"
                                     << "F: 1 text is cut to 4 characters, e.g. '-123456'";
    QTest::newRow("Integer to number") << ftInteger << "2147483647"
                                       << "Number"
                                       << "-----"
                                       << "2147483647"
                                       << "";
    QTest::newRow("Integer 0 to Boolean") << ftInteger << "0"
                                          << "Boolean"
                                          << "-----"
                                          << "false"
                                          << "";
    QTest::newRow("Integer 5 to Boolean") << ftInteger << "5"
                                          << "Boolean"
                                          << "-----"
                                          << "true"
                                          << "";
    QTest::newRow("true to Integer") << ftBoolean << "true"
                                     << "Integer"
                                     << "-----"
                                     << "1"
                                     << "";
    QTest::newRow("false to Integer") << ftBoolean << "false"
                                      << "Integer"
                                      << "-----"
                                      << "0"
                                      << "";
    QTest::newRow("whole number to Integer") << ftFloat << "42"
                                             << "Integer"
                                             << "-----"
                                             << "42"
                                             << "";
    QTest::newRow("half away from zero") << ftFloat << "2.5"
                                         << "Integer"
                                         << "-----"
                                         << "3"
                                         << "F: 1 number is rounded to a whole number, e.g. 2.5";
    QTest::newRow("negative half away from zero") << ftFloat << "-2.5"
                                                  << "Integer"
                                                  << "-----"
                                                  << "-3"
                                                  << "F: 1 number is rounded to a whole number, e.g. -2.5";
    QTest::newRow("largest Integer") << ftFloat << "2147483647.4"
                                     << "Integer"
                                     << "-----"
                                     << "2147483647"
                                     << "F: 1 number is rounded to a whole number, e.g. 2147483647.4";
    QTest::newRow("beyond the Integer range")
        << ftFloat << "1E10"
        << "Integer"
        << "-----"
        << "0"
        << "F: 1 number lies beyond the Integer range and becomes 0, e.g. "
           "10000000000";
    QTest::newRow("text to Integer") << ftString << "42"
                                     << "Integer"
                                     << "-----"
                                     << "42"
                                     << "";
    QTest::newRow("text comma to Integer") << ftString << "3,7"
                                           << "Integer"
                                           << "-----"
                                           << "4"
                                           << "F: 1 number is rounded to a whole number, e.g. '3,7'";
    QTest::newRow("letters to Integer") << ftString << "n/a"
                                        << "Integer"
                                        << "-----"
                                        << "0"
                                        << "F: 1 text is not a number and becomes 0, e.g. 'n/a'";
    // A null is never converted.
    QTest::newRow("null text to number") << ftString << "<null>"
                                         << "Number"
                                         << "-----"
                                         << "<null>"
                                         << "";
    QTest::newRow("null number to text") << ftFloat << "<null>"
                                         << "String"
                                         << "8"
                                         << "<null>"
                                         << "";
    QTest::newRow("null Boolean to Integer") << ftBoolean << "<null>"
                                             << "Integer"
                                             << "-----"
                                             << "<null>"
                                             << "";
    QTest::newRow("null Integer to Boolean") << ftInteger << "<null>"
                                             << "Boolean"
                                             << "-----"
                                             << "<null>"
                                             << "";
}

void TestTableStructure::conversions() {
    QFETCH(FieldType, from);
    QFETCH(QString, value);
    QFETCH(QString, typeText);
    QFETCH(QString, sizeText);
    QFETCH(QString, result);
    QFETCH(QString, loss);
    Table source("cdsZDS1");
    Create(source, {{"F", from, 40}});
    AppendTexts(source, {value});
    const std::vector<StructureRow> rows{{"F", "F", typeText.toStdString(), sizeText.toStdString()}};

    QCOMPARE(Lines(CheckStructureChange(source, rows)), loss.isEmpty() ? QStringList() : QStringList{loss});
    Table target("cdsZDS2");
    ChangeStructure(source, rows, target);
    QCOMPARE(target.RecordCount(), 1);
    QCOMPARE(CellText(target, 0, 0), result);
    // The source is read, never changed.
    QCOMPARE(source.RecordCount(), 1);
    QCOMPARE(source.Fields(0).DataType(), from);
}

void TestTableStructure::carriesRecordsAndFields() {
    Table source("cdsZDS1");
    Create(source, {{"Name", ftString, 20}, {"Price", ftFloat}, {"Paid", ftBoolean}, {"Qty", ftInteger}});
    AppendTexts(source, {"Ann", "2.5", "true", "3"});
    AppendTexts(source, {"Bob", "<null>", "false", "-1"});
    AppendTexts(source, {"Cy", "10", "<null>", "<null>"});
    // Price renamed and moved first, Name kept, Paid dropped, an inserted field, Qty carried twice: only the
    // first row naming it gets its values.
    const std::vector<StructureRow> rows{Row("Price", "Cost", "Number"), Row("Name", "Name", "String", "20"),
                                         Row("", "Note", "String", "32"), Row("Qty", "Qty", "Integer"),
                                         Row("Qty", "Qty2", "Integer")};
    Table target("cdsZDS2");
    ChangeStructure(source, rows, target);
    QCOMPARE(target.FieldCount(), 5);
    QCOMPARE(target.Fields(0).FieldName(), std::string("Cost"));
    QCOMPARE(ColumnTexts(target, 0), (QStringList{"2.5", "<null>", "10"}));
    QCOMPARE(ColumnTexts(target, 1), (QStringList{"Ann", "Bob", "Cy"}));
    QCOMPARE(ColumnTexts(target, 2), (QStringList{"<null>", "<null>", "<null>"}));
    QCOMPARE(ColumnTexts(target, 3), (QStringList{"3", "-1", "<null>"}));
    QCOMPARE(ColumnTexts(target, 4), (QStringList{"<null>", "<null>", "<null>"}));
    QCOMPARE(Lines(CheckStructureChange(source, rows)),
             QStringList{"Paid: 2 values are dropped with the field, e.g. true, false"});

    // A dropped field and a new one of the same name each have their line.
    QCOMPARE(Lines(CheckStructureChange(
                 source, {Row("Price", "Paid", "String", "2"), Row("Name", "Name", "String", "20")})),
             (QStringList{"Paid: 1 text is cut to 2 characters, e.g. '2.5'",
                          "Paid: 2 values are dropped with the field, e.g. true, false",
                          "Qty: 2 values are dropped with the field, e.g. 3, -1"}));

    // Old names link with letter case counting: "name" is an inserted field, Name is dropped.
    Table other("cdsZDS2");
    ChangeStructure(source, {Row("name", "Name", "String", "20")}, other);
    QCOMPARE(other.RecordCount(), 0);
}

void TestTableStructure::carriesTheSortedOrder() {
    Table source("cdsZDS1");
    Create(source, {{"N", ftFloat}, {"S", ftString, 8}});
    for (const char* n : {"2", "3", "1"}) AppendTexts(source, {n, QString("r") + n});
    source.AddIndex("NIndex", "N", ixDescending);
    source.SetIndexName("NIndex");
    Table target("cdsZDS2");
    ChangeStructure(source, StructureRowsOf(source), target);
    QVERIFY(target.IndexName().empty());
    QCOMPARE(ColumnTexts(target, 0), (QStringList{"3", "2", "1"}));
    QCOMPARE(ColumnTexts(target, 1), (QStringList{"r3", "r2", "r1"}));
}

void TestTableStructure::onlyInsertedFieldsGiveNoRecords() {
    Table source("cdsZDS1");
    Create(source, {{"A", ftString, 8}});
    AppendTexts(source, {"x"});
    AppendTexts(source, {"<null>"});
    Table target("cdsZDS2");
    ChangeStructure(source, {Row("", "Feld2", "String", "32")}, target);
    QVERIFY(target.Active());
    QCOMPARE(target.FieldCount(), 1);
    QCOMPARE(target.RecordCount(), 0);
    // A dropped field's nulls are no loss.
    QCOMPARE(Lines(CheckStructureChange(source, {Row("", "Feld2", "String", "32")})),
             QStringList{"A: 1 value is dropped with the field, e.g. 'x'"});
}

void TestTableStructure::lossReport() {
    Table source("cdsZDS1");
    Create(source, {{"Price", ftString, 40}, {"Code", ftString, 40}});
    for (const char* price : {"n/a", "1,5", "?", "-", "2.5", "?"}) AppendTexts(source, {price, "ABCDEFGHIJ"});
    // Kinds of one field share its line; examples are distinct and at most three; texts longer than 30
    // characters are shortened in the example.
    AppendTexts(source, {"x", QString(35, 'y')});
    const LossReport report =
        CheckStructureChange(source, {Row("Price", "Price", "Integer"), Row("Code", "Code", "String", "4")});
    QCOMPARE(Lines(report),
             (QStringList{
                 "Price: 5 texts are not numbers and become 0, e.g. 'n/a', '?', '-'; 2 numbers are "
                 "rounded to a whole number, e.g. '1,5', '2.5'",
                 "Code: 7 texts are cut to 4 characters, e.g. 'ABCDEFGHIJ', '" + QString(30, 'y') + "...'"}));
    QVERIFY(CheckStructureChange(source, StructureRowsOf(source)).Empty());
}

void TestTableStructure::cancelLeavesTargetEmpty() {
    Table source("cdsZDS1");
    Create(source, {{"A", ftString, 8}});
    for (int i = 0; i < 10; ++i) AppendTexts(source, {QString::number(i)});
    Table target("cdsZDS2");
    CreateStructureFromRows(StructureRowsOf(source), target);
    QVERIFY_THROWS_EXCEPTION(Cancelled, CarryRecords(source, StructureRowsOf(source), target,
                                                     [](std::uint64_t, std::uint64_t) { return false; }));
    QVERIFY(target.Active());
    QCOMPARE(target.RecordCount(), 0);
}

QTEST_GUILESS_MAIN(TestTableStructure)
#include "test_table_structure.moc"
