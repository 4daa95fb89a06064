// The in-memory table: storing rules, cursor and edit states, indexes kept sorted through edits,
// change events, and the messages of refused operations.
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "table/table_model.h"
#include "table_fixture.h"
#include "text/collation.h"

using namespace zds;
using namespace zds::test;

namespace {

// The texts of one field in presented order; null reads "<null>".
QStringList Column(Table& t, int field) {
    // Rows are read through the table's row-addressed readers, so the list follows whatever order
    // is presented, natural or by the active index. The null check comes first so that an empty
    // text ("") and a null cell ("<null>") stay apart.
    QStringList out;
    for (int r = 0; r < t.RecordCount(); ++r) {
        out << (t.IsNullAt(r, field) ? QString("<null>") : QString::fromStdString(t.AsStringAt(r, field)));
    }
    return out;
}

// A table of the one field "F" of the type, with a new record appended and not posted.
void AppendToOneField(Table& t, FieldType type) {
    // Create runs before Append because an append on a closed table is refused (see the "append on
    // closed" row of refusedOperations). The record is left unposted so each caller can still
    // write to it.
    Create(t, {{"F", type}});
    t.Append();
}

// Keeps every event passed to TableChanged in the order it arrives. Count tallies the events of
// one kind, so tests clear events between phases to count only what one phase caused.
struct Recorder : TableListener {
    std::vector<TableEvent> events;
    void TableChanged(const TableEvent& e) override { events.push_back(e); }
    int Count(TableEvent::Kind k) const {
        return int(
            std::count_if(events.begin(), events.end(), [k](const TableEvent& e) { return e.kind == k; }));
    }
};

}  // namespace

// The slots ending in _data are QtTest data tables. Each newRow runs the slot of the same name
// without the suffix once, and that slot reads the row's columns with QFETCH.
class TestTableModel : public QObject {
    Q_OBJECT

  private slots:
    void stringStoringRules_data();
    void stringStoringRules();
    void largeTexts();
    void readsByType_data();
    void readsByType();
    void setAsStringConverts_data();
    void setAsStringConverts();
    void refusedValues_data();
    void refusedValues();
    void fieldDefs();
    void namesIgnoreCase_data();
    void namesIgnoreCase();
    void createDataSetRefuses_data();
    void createDataSetRefuses();
    void refusedOperations_data();
    void refusedOperations();
    void closeOpenKeepsRecordsDropsHooks();
    void emptyTable();
    void cursorAndInsertPositions();
    void implicitPostAndCancel();
    void deleteRecords();
    void madeNullReadsNull();
    void zeroValuedColumns();
    void sortOrder_data();
    void sortOrder();
    void sortMatchesReference();
    void sortCancelledKeepsTheOrder();
    void sortStaysSortedThroughEdits();
    void sortKeepsCursorRecord();
    void indexDefinitions();
    void events();
    void displayRowAndPendingReads();
    void fieldMoveAndHooks();
    void swapKeepsNamesAndListeners();
    void fillerFastPath();
};

// Each row gives the field size, the bytes passed to SetAsString and the bytes expected after
// Post. The text is cut to size before trailing spaces go: for "ab  cd" at size 4 the cut gives
// "ab  ", and dropping the spaces leaves "ab".
void TestTableModel::stringStoringRules_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("trailing spaces dropped") << 20 << QByteArray("abc   ") << QByteArray("abc");
    QTest::newRow("leading spaces kept") << 20 << QByteArray("  abc") << QByteArray("  abc");
    QTest::newRow("tab is no space") << 20 << QByteArray("abc\t") << QByteArray("abc\t");
    QTest::newRow("cut to size") << 8 << QByteArray("abcdefghijk") << QByteArray("abcdefgh");
    QTest::newRow("cut, then spaces dropped") << 4 << QByteArray("ab  cd") << QByteArray("ab");
    // Each of the four input characters takes two bytes, so size 3 keeps three characters, which
    // is six bytes, not three.
    QTest::newRow("size counts characters") << 3 << QByteArray("äöüß") << QByteArray("äöü");
    // The character after 'a' takes several bytes. Size 2 keeps 'a' and that whole character and
    // drops 'z'.
    QTest::newRow("cut never splits a character")
        << 2 << QByteArray("a\xF0\x9F\x98\x80z") << QByteArray("a\xF0\x9F\x98\x80");
    // The explicit length 5 keeps the NUL and the bytes after it inside the QByteArray, so the
    // stored value shows where the table ends the text.
    QTest::newRow("NUL ends the text") << 20 << QByteArray("ab\0cd", 5) << QByteArray("ab");
    QTest::newRow("empty stays non-null") << 20 << QByteArray("") << QByteArray("");
    // Size 0 stores an empty value that is still not null, because the test slot checks !IsNull
    // for every row.
    QTest::newRow("size 0 keeps nothing") << 0 << QByteArray("abc") << QByteArray("");
    // The literal is split so that the hex escape ends at its two digits; written as one literal,
    // the following 'b' would be read as part of the escape.
    QTest::newRow("invalid UTF-8 repaired") << 20
                                            << QByteArray(
                                                   "a\xFF"
                                                   "b")
                                            << QByteArray(
                                                   "a\xEF\xBF\xBD"
                                                   "b");
}

void TestTableModel::stringStoringRules() {
    QFETCH(int, size);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, stored);
    // The definition is built by hand: the list is cleared, then a single ftString definition gets
    // the row's size before CreateDataSet.
    Table t("cdsZDS1");
    t.GetFieldDefs().Clear();
    FieldDef& d = t.GetFieldDefs().AddFieldDef();
    d.SetName("S");
    d.SetDataType(ftString);
    d.SetSize(size);
    t.CreateDataSet();
    t.Append();
    // The view is passed with its explicit size so that an embedded NUL reaches SetAsString
    // instead of ending the C string early.
    t.Fields(0).SetAsString(std::string_view(input.constData(), std::size_t(input.size())));
    t.Post();
    QVERIFY(!t.Fields(0).IsNull());
    QCOMPARE(QByteArray::fromStdString(t.Fields(0).AsString()), stored);
    // Reading again after Edit shows that the edit buffer is filled from the stored value, which
    // is already cut and trimmed, not from the original input.
    t.Edit();  // the edit buffer starts from the stored value
    QCOMPARE(QByteArray::fromStdString(t.Fields(0).AsString()), stored);
}

void TestTableModel::largeTexts() {
    // Texts of every size class keep their bytes: small ones share storage, large ones (64 KiB and
    // more, 1 MiB and more) are held apart; later edits do not disturb earlier values.
    Table t("cdsZDS1");
    // The size of 5'000'000 is above the longest value (3'000'000), so no text is cut and each
    // value must come back byte for byte.
    Create(t, {{"S", ftString, 5'000'000}});
    std::vector<std::string> values;
    // The pairs 65535/65536 and 1048575/1048576 sit on either side of the 64 KiB and 1 MiB limits.
    // The three equal lengths of 60'000 check that values of the same size stay apart.
    for (std::size_t len :
         {std::size_t(1), std::size_t(4095), std::size_t(65535), std::size_t(65536), std::size_t(1048575),
          std::size_t(1048576), std::size_t(3'000'000), std::size_t(60'000), std::size_t(60'000),
          std::size_t(60'000), std::size_t(700'000), std::size_t(10)}) {
        std::string v(len, 'a');
        // Every 997th byte gets a letter that depends on the record's position, 'b' plus the
        // position modulo 20, so equal lengths still differ: the three 60'000 records at positions
        // 7, 8 and 9 get 'i', 'j' and 'k'.
        for (std::size_t k = 0; k < len; k += 997) v[k] = char('b' + values.size() % 20);
        values.push_back(v);
        t.Append();
        t.Fields(0).SetAsString(v);
        t.Post();
    }
    // Once all the records are stored, the first value (one byte) is overwritten. This checks that
    // a late change to a small value leaves every larger value unchanged.
    t.First();
    t.Edit();
    t.Fields(0).SetAsString("changed");
    t.Post();
    values[0] = "changed";
    // StringAt returns a view that is compared against the kept std::string, so both the length
    // and the bytes must match.
    for (std::size_t r = 0; r < values.size(); ++r) QVERIFY(t.StringAt(int(r), 0) == values[r]);
}

void TestTableModel::readsByType_data() {
    QTest::addColumn<int>("type");
    // Boolean values print as "Wahr" and "Falsch". Floats print with an exponent only when they
    // are small (1E-5); 1500 prints plainly.
    QTest::addColumn<QString>("text");  // AsString after storing through the typed setter
    QTest::addColumn<double>("value");
    QTest::newRow("integer negative") << int(ftInteger) << "-42" << -42.0;
    QTest::newRow("float fraction") << int(ftFloat) << "2.5" << 2.5;
    QTest::newRow("float small") << int(ftFloat) << "1E-5" << 0.00001;
    QTest::newRow("float large") << int(ftFloat) << "1500" << 1500.0;
    QTest::newRow("boolean true") << int(ftBoolean) << "Wahr" << 1.0;
    QTest::newRow("boolean false") << int(ftBoolean) << "Falsch" << 0.0;
}

// The value is stored with the typed setter for the row's type. Integers arrive as a double and
// are cast to std::int32_t, so -42.0 becomes -42.
void TestTableModel::readsByType() {
    QFETCH(int, type);
    QFETCH(QString, text);
    QFETCH(double, value);
    Table t("cdsZDS1");
    AppendToOneField(t, FieldType(type));
    Field& f = t.Fields(0);
    if (type == ftBoolean)
        f.SetAsBoolean(value != 0);
    else if (type == ftFloat)
        f.SetAsFloat(value);
    else
        f.SetAsInteger(std::int32_t(value));
    t.Post();
    // f still refers to Fields(0) after Post, and it now reads the posted record's value as text.
    QCOMPARE(QString::fromStdString(f.AsString()), text);
    // The same Field object is reused after Append and now reads the new, all-null record, which
    // is why f needs no fresh lookup.
    t.Append();  // a new record is all null: typed reads give the zero value
    QVERIFY(f.IsNull());
    QCOMPARE(f.AsString(), std::string());
    QCOMPARE(f.AsInteger(), 0);
    QCOMPARE(f.AsFloat(), 0.0);
    QCOMPARE(f.AsBoolean(), false);
}

// The rows show which texts SetAsString accepts. " -3.5 " is accepted despite the spaces around
// it, an empty text makes the float cell null, and "TRUE" and "wahr" are both stored as true,
// which prints as "Wahr".
void TestTableModel::setAsStringConverts_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("text");  // "<null>" for a null cell
    QTest::newRow("float") << int(ftFloat) << " -3.5 "
                           << "-3.5";
    QTest::newRow("float empty clears") << int(ftFloat) << ""
                                        << "<null>";
    QTest::newRow("integer") << int(ftInteger) << "-17"
                             << "-17";
    QTest::newRow("smallint") << int(ftSmallint) << "300"
                              << "300";
    QTest::newRow("boolean true") << int(ftBoolean) << "TRUE"
                                  << "Wahr";
    QTest::newRow("boolean Wahr") << int(ftBoolean) << "wahr"
                                  << "Wahr";
    QTest::newRow("boolean false") << int(ftBoolean) << "Falsch"
                                   << "Falsch";
}

void TestTableModel::setAsStringConverts() {
    QFETCH(int, type);
    QFETCH(QString, input);
    QFETCH(QString, text);
    Table t("cdsZDS1");
    AppendToOneField(t, FieldType(type));
    t.Fields(0).SetAsString(input.toStdString());
    t.Post();
    // Column reads after Post, so the check covers the stored value and not the edit buffer.
    QCOMPARE(Column(t, 0), QStringList{text});
}

// The float "3,5" is refused because of its comma. 2147483648 is one above the int32 maximum. The
// smallint message names the field and quotes the allowed range, and unlike the other messages it
// does not put the value in quotes.
void TestTableModel::refusedValues_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("message");
    QTest::newRow("float text") << int(ftFloat) << "abc"
                                << "'abc' ist kein gültiger Gleitkommawert";
    QTest::newRow("float comma") << int(ftFloat) << "3,5"
                                 << "'3,5' ist kein gültiger Gleitkommawert";
    QTest::newRow("integer fraction") << int(ftInteger) << "1.5"
                                      << "'1.5' ist kein gültiger Integerwert";
    QTest::newRow("integer overflow") << int(ftInteger) << "2147483648"
                                      << "'2147483648' ist kein gültiger Integerwert";
    QTest::newRow("smallint range")
        << int(ftSmallint) << "40000"
        << "40000 ist kein gültiger Wert für das Feld 'F'. Der erlaubte Bereich ist "
           "-32768 bis 32767";
    QTest::newRow("boolean") << int(ftBoolean) << "ja"
                             << "'ja' ist kein gültiger boolescher Wert";
}

void TestTableModel::refusedValues() {
    QFETCH(int, type);
    QFETCH(QString, input);
    QFETCH(QString, message);
    Table t("cdsZDS1");
    AppendToOneField(t, FieldType(type));
    // A known value is set first so that the check below can show a refused text left the cell as
    // it was.
    t.Fields(0).SetAsInteger(1);
    QCOMPARE(Message([&] { t.Fields(0).SetAsString(input.toStdString()); }), message);
    QCOMPARE(t.Fields(0).AsInteger(), 1);  // the refused text changed nothing
}

void TestTableModel::fieldDefs() {
    Table t("cdsZDS1");
    FieldDefs& defs = t.GetFieldDefs();
    FieldDef& a = defs.AddFieldDef();
    // A fresh definition has no type until SetDataType is called.
    QCOMPARE(a.DataType(), ftUnknown);
    a.SetName("Name");
    FieldDef& b = defs.AddFieldDef();
    // "NAME" clashes with a's "Name" because letter case is ignored.
    QCOMPARE(Message([&] { b.SetName("NAME"); }), QString("Doppelter Name 'NAME' in TFieldDefs"));
    // "nÄme" is accepted because Ä is not the same letter as a, even with case ignored.
    QCOMPARE(Message([&] { b.SetName("nÄme"); }), QString("(no failure)"));
    // "NäME" matches b's own current name when case is ignored, and a definition does not count as
    // a duplicate of itself.
    QCOMPARE(Message([&] { b.SetName("NäME"); }), QString("(no failure)"));  // renaming itself
    // Renaming a is refused as well: "NÄME" matches b's "NäME" when case is ignored.
    QCOMPARE(Message([&] { a.SetName("NÄME"); }), QString("Doppelter Name 'NÄME' in TFieldDefs"));
    b.SetDataType(ftString);
    // Switching to ftString gives a default size of 20.
    QCOMPARE(b.Size(), 20);
    b.SetSize(5);
    b.SetDataType(ftFloat);
    // Switching to ftFloat resets the size to 0, even though SetSize(5) was called before.
    QCOMPARE(b.Size(), 0);
    // IndexOf ignores case and returns -1 when no definition has the name.
    QCOMPARE(defs.IndexOf("name"), 0);
    QCOMPARE(defs.IndexOf("missing"), -1);
    // A renamed definition gives its old name free; two fresh, still unnamed definitions share the
    // empty name, and naming one of them empty again counts as a duplicate.
    b.SetName("Other");
    // a still holds "Name" because the earlier rename to "NÄME" was refused, so "NAME" only
    // matches its own name.
    QCOMPARE(Message([&] { a.SetName("NAME"); }), QString("(no failure)"));
    QCOMPARE(Message([&] { defs.AddFieldDef().SetName("other"); }),
             QString("Doppelter Name 'other' in TFieldDefs"));
    // The definition added in the statement above kept its empty name after its rename was
    // refused, so naming c "" matches that one.
    FieldDef& c = defs.AddFieldDef();
    QCOMPARE(Message([&] { c.SetName(""); }), QString("Doppelter Name '' in TFieldDefs"));
    // The table swapped with another takes its names along: the checks follow the definitions.
    Table other("cdsZDS2");
    // After the swap, other holds t's definitions, named "Name", "Other" and the unnamed ones.
    other.Swap(t);
    QCOMPARE(Message([&] { other.GetFieldDefs().AddFieldDef().SetName("name"); }),
             QString("Doppelter Name 'name' in TFieldDefs"));
    // t now has the list other had before the swap, and "name" is free in it.
    QCOMPARE(Message([&] { t.GetFieldDefs().AddFieldDef().SetName("name"); }), QString("(no failure)"));
    defs.Clear();
    // Once other's list is cleared, no entry holds "Name" any more, so adding it again succeeds.
    QCOMPARE(Message([&] {
                 other.GetFieldDefs().Clear();
                 other.GetFieldDefs().AddFieldDef().SetName("Name");
             }),
             QString("(no failure)"));
}

// Names are compared with full case folding, so "Straße" matches "STRASSE" because ß folds to
// "ss". Accents are kept: "Preis" and "Préis" are two different names.
void TestTableModel::namesIgnoreCase_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("same");
    QTest::newRow("ASCII") << "Price"
                           << "PRICE" << true;
    QTest::newRow("caron") << "Ǎ"
                           << "ǎ" << true;
    QTest::newRow("fullwidth") << "Ａ"
                               << "ａ" << true;
    QTest::newRow("sharp s") << "Straße"
                             << "STRASSE" << true;
    QTest::newRow("Greek") << "ΤΙΜΗ"
                           << "τιμη" << true;
    QTest::newRow("accent is another name") << "Preis"
                                            << "Préis" << false;
}

void TestTableModel::namesIgnoreCase() {
    // Every comparison of names with letter case ignored uses full case folding: the definitions'
    // duplicate check, FieldByName and the indexes' field.
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, same);
    const std::string a = first.toStdString();
    const std::string b = second.toStdString();
    Table t("cdsZDS1");
    t.GetFieldDefs().AddFieldDef().SetName(a);
    QCOMPARE(Message([&] { t.GetFieldDefs().AddFieldDef().SetName(b); }),
             same ? "Doppelter Name '" + second + "' in TFieldDefs" : QString("(no failure)"));
    // When the names match, IndexOf(b) finds a at 0. Otherwise b was added as entry 1 and finds
    // itself there.
    QCOMPARE(t.GetFieldDefs().IndexOf(b), same ? 0 : 1);
    // Create replaces the definitions with a single string field named a, so the lookups below run
    // on a live field.
    Create(t, {{a.c_str(), ftString}});
    QCOMPARE(t.FindField(b) != nullptr, same);
    QCOMPARE(Message([&] { t.AddIndex("X", b); }),
             same ? QString("(no failure)") : "cdsZDS1: Das Feld '" + second + "' wurde nicht gefunden");
}

// The fields column picks a case. 0 adds no definitions; 1 leaves the second definition without a
// name; 2 gives the second a size of -1; 3 leaves the second with ftUnknown.
void TestTableModel::createDataSetRefuses_data() {
    QTest::addColumn<int>("fields");  // 0: none, 1: empty name, 2: negative size, 3: unknown type
    QTest::addColumn<QString>("message");
    QTest::newRow("no fields")
        << 0 << "cdsZDS1: Es wurden keine Felder definiert.  Datenmenge kann nicht erzeugt werden";
    // The field is counted from 1 in the message, so the second definition is "Feld 2".
    QTest::newRow("empty name") << 1 << "cdsZDS1: Feld 2 hat keinen Namen";
    QTest::newRow("negative size") << 2 << "cdsZDS1: Ungültige Größe -1 für das Feld 'B'";
    QTest::newRow("unknown type") << 3 << "cdsZDS1: Feld 'B' hat einen ungültigen Datentyp";
}

void TestTableModel::createDataSetRefuses() {
    QFETCH(int, fields);
    QFETCH(QString, message);
    Table t("cdsZDS1");
    if (fields > 0) {
        FieldDef& a = t.GetFieldDefs().AddFieldDef();
        a.SetName("A");
        a.SetDataType(ftFloat);
        FieldDef& b = t.GetFieldDefs().AddFieldDef();
        if (fields != 1) b.SetName("B");
        b.SetDataType(fields == 3 ? ftUnknown : ftString);
        if (fields == 2) b.SetSize(-1);
    }
    QCOMPARE(Message([&] { t.CreateDataSet(); }), message);
    // When CreateDataSet refuses, the table is left inactive.
    QVERIFY(!t.Active());
}

// op is the position of the matching lambda in refusedOperations' ops array, so the rows and the
// lambdas must stay in the same order.
void TestTableModel::refusedOperations_data() {
    QTest::addColumn<int>("op");
    QTest::addColumn<QString>("message");
    QTest::newRow("write in browse") << 0 << "cdsZDS1: Datenmenge weder im Editier- noch im Einfügemodus";
    QTest::newRow("post in browse") << 1 << "cdsZDS1: Datenmenge weder im Editier- noch im Einfügemodus";
    QTest::newRow("unknown field") << 2 << "cdsZDS1: Das Feld 'Nope' wurde nicht gefunden";
    QTest::newRow("next on closed") << 3 << "cdsZDS1: Operation bei geschlossener Datenmenge nicht möglich";
    QTest::newRow("append on closed") << 4 << "cdsZDS1: Operation bei geschlossener Datenmenge nicht möglich";
    QTest::newRow("unknown index") << 5 << "cdsZDS1: Index 'XIndex' nicht gefunden";
    QTest::newRow("index on unknown field") << 6 << "cdsZDS1: Das Feld 'X' wurde nicht gefunden";
    QTest::newRow("delete on empty") << 7 << "cdsZDS1: Löschen nicht möglich: Die Datenmenge ist leer";
    QTest::newRow("create while open") << 8 << "cdsZDS1: Operation bei geöffneter Datenmenge nicht möglich";
    QTest::newRow("open never created") << 9 << "cdsZDS2: Die Datenmenge wurde noch nicht erzeugt";
    // After one Append and Post the table holds only row 0, so a read of row 1 is refused with
    // that row's number in the message.
    QTest::newRow("row out of range") << 10 << "cdsZDS1: Datensatz 1 nicht gefunden";
}

void TestTableModel::refusedOperations() {
    QFETCH(int, op);
    QFETCH(QString, message);
    Table t("cdsZDS1");
    Create(t, {{"A", ftString, 10}});
    Table never("cdsZDS2");
    // The comma operator runs both calls in turn, for example Close and then Next, so that the
    // second call meets the state the first one left behind.
    const std::function<void()> ops[] = {
        [&] { t.Fields(0).SetAsString("x"); },
        [&] { t.Post(); },
        [&] { t.FieldByName("Nope"); },
        [&] { t.Close(), t.Next(); },
        [&] { t.Close(), t.Append(); },
        [&] { t.SetIndexName("XIndex"); },
        [&] { t.AddIndex("XIndex", "X"); },
        [&] { t.Delete(); },
        [&] { t.CreateDataSet(); },
        [&] { never.Open(); },
        [&] { t.Append(), t.Post(), t.IsNullAt(1, 0); },
    };
    QCOMPARE(Message(ops[op]), message);
}

void TestTableModel::closeOpenKeepsRecordsDropsHooks() {
    Table t("cdsZDS1");
    Create(t, {{"A", ftString, 10}, {"B", ftFloat}});
    for (int i = 0; i < 3; ++i) {
        t.Append();
        t.Fields(0).SetAsString("r" + std::to_string(i));
        t.Fields(1).SetAsFloat(i);
        t.Post();
    }
    // OnGetText replaces the text that Text produces for this field.
    t.Fields(0).OnGetText = [](Field&, std::string& s, bool) { s = "hooked"; };
    QCOMPARE(t.Fields(0).Text(true), std::string("hooked"));
    t.Append();
    t.Fields(0).SetAsString("pending");
    // Close drops the unposted "pending" record. While the table is inactive, RecordCount reports
    // 0.
    t.Close();  // the pending insert is abandoned
    QVERIFY(!t.Active());
    QCOMPARE(t.RecordCount(), 0);
    // Open brings back the three posted records with the cursor on row 0, and it removes the
    // OnGetText hook, so Text shows the stored "r0".
    t.Open();
    QCOMPARE(t.RecordCount(), 3);
    QCOMPARE(t.RecNo(), 0);
    QVERIFY(!t.Fields(0).OnGetText);
    QCOMPARE(t.Fields(0).Text(true), std::string("r0"));
    QCOMPARE(Column(t, 1), (QStringList{"0", "1", "2"}));
}

void TestTableModel::emptyTable() {
    Table t("cdsZDS1");
    Create(t, {{"A", ftString, 10}});
    QVERIFY(t.Eof());
    t.First();
    QVERIFY(t.Eof());
    QCOMPARE(t.RecordCount(), 0);
    // RecNo is -1 when the cursor has no record, and field reads give null.
    QCOMPARE(t.RecNo(), -1);
    QVERIFY(t.Fields(0).IsNull());
    t.Edit();  // on an empty table Edit starts an insert
    QCOMPARE(t.State(), dsInsert);
    QCOMPARE(t.RecordCount(), 1);
}

void TestTableModel::cursorAndInsertPositions() {
    Table t("cdsZDS1");
    Create(t, {{"A", ftString, 10}});
    for (const char* v : {"a", "b", "c"}) {
        t.Append();
        t.Fields(0).SetAsString(v);
        t.Post();
    }
    // After the last Append and Post, the cursor is on that new record, row 2.
    QCOMPARE(t.RecNo(), 2);
    t.First();
    QVERIFY(!t.Eof());
    QVERIFY(t.Bof());
    int seen = 0;
    // Eof becomes true only when Next is called on the last row. The loop therefore counts 3 rows
    // and the cursor stays on row 2.
    while (!t.Eof()) {
        ++seen;
        t.Next();
    }
    QCOMPARE(seen, 3);
    QCOMPARE(t.RecNo(), 2);
    t.MoveTo(1);
    t.Insert();  // at the cursor: the new record takes row 1
    QCOMPARE(t.RecNo(), 1);
    QCOMPARE(t.RecordCount(), 4);
    t.Fields(0).SetAsString("x");
    t.Post();
    QCOMPARE(Column(t, 0), (QStringList{"a", "x", "b", "c"}));
    // Prior moves from row 1 to row 0. A second Prior cannot go further, so it sets Bof.
    t.Prior();
    QCOMPARE(t.RecNo(), 0);
    t.Prior();
    QVERIFY(t.Bof());
    // Last puts the cursor on row 3 and also reports Eof.
    t.Last();
    QCOMPARE(t.RecNo(), 3);
    QVERIFY(t.Eof());
}

void TestTableModel::implicitPostAndCancel() {
    Table t("cdsZDS1");
    Create(t, {{"A", ftString, 10}});
    for (const char* v : {"a", "b", "c"}) {
        t.Append();
        t.Fields(0).SetAsString(v);
        t.Post();
    }
    // An unchanged inserted record disappears on a move; Next goes to the row below it.
    t.MoveTo(1);
    t.Insert();
    QCOMPARE(t.RecordCount(), 4);
    // The inserted record was never changed, so Next drops it instead of posting it. The cursor
    // then lands on "b", the row that followed it.
    t.Next();
    QCOMPARE(t.State(), dsBrowse);
    QCOMPARE(Column(t, 0), (QStringList{"a", "b", "c"}));
    QCOMPARE(t.Fields(0).AsString(), std::string("b"));
    // A changed one is stored by the move.
    t.Insert();
    t.Fields(0).Clear();  // clearing counts as a change
    // The insert at row 1 was changed by the Clear, so moving to row 0 posts it as a null record
    // between "a" and "b".
    t.MoveTo(0);
    QCOMPARE(Column(t, 0), (QStringList{"a", "<null>", "b", "c"}));
    // Cancel of an edit brings the old value back; Cancel of an insert removes the record.
    t.Edit();
    t.Fields(0).SetAsString("changed");
    // StringAt on the cursor row returns the unposted edit instead of the stored value.
    QCOMPARE(t.StringAt(0, 0), std::string_view("changed"));  // the cursor row reads the edit
    t.Cancel();
    QCOMPARE(Column(t, 0), (QStringList{"a", "<null>", "b", "c"}));
    t.Last();
    t.Append();
    t.Fields(0).SetAsString("new");
    // Cancel removes the appended record: the count is back to 4 and the cursor returns to row 3,
    // the last row.
    t.Cancel();
    QCOMPARE(t.RecordCount(), 4);
    QCOMPARE(t.RecNo(), 3);
    // MoveTo past a given-up insert lands on the record the caller pointed at.
    t.MoveTo(1);
    t.Insert();
    // With the insert, the rows are a, new, null, b, c. Moving to row 3 drops the unchanged
    // insert, and the cursor lands on "b", which becomes row 2 once the insert is gone.
    t.MoveTo(3);  // row 3 of the view with the new record: "b"
    QCOMPARE(t.Fields(0).AsString(), std::string("b"));
}

void TestTableModel::deleteRecords() {
    Table t("cdsZDS1");
    Create(t, {{"A", ftInteger}});
    for (int i = 0; i < 4; ++i) {
        t.Append();
        t.Fields(0).SetAsInteger(i);
        t.Post();
    }
    t.MoveTo(1);
    // Deleting row 1 (value 1) leaves the cursor on row 1, which now holds 2.
    t.Delete();
    QCOMPARE(Column(t, 0), (QStringList{"0", "2", "3"}));
    QCOMPARE(t.RecNo(), 1);
    t.Last();
    // The last row is deleted, so the cursor moves to the new last row, 1.
    t.Delete();
    QCOMPARE(t.RecNo(), 1);
    t.Append();  // Delete while inserting gives the insert up
    t.Delete();
    QCOMPARE(Column(t, 0), (QStringList{"0", "2"}));
    // Two more deletes empty the table, and then Eof is true.
    t.Delete();
    t.Delete();
    QCOMPARE(t.RecordCount(), 0);
    QVERIFY(t.Eof());
}

void TestTableModel::madeNullReadsNull() {
    // A cell that held a value and was made null reads as null through every reader: the cell reads,
    // the bulk view (the writer's and the export's path) and a later edit.
    Table t("cdsZDS1");
    Create(t, {{"S", ftString}, {"F", ftFloat}, {"B", ftBoolean}, {"I", ftInteger}});
    t.Append();
    t.Fields(0).SetAsString("secret");
    t.Fields(1).SetAsFloat(2.5);
    t.Fields(2).SetAsBoolean(true);
    t.Fields(3).SetAsInteger(7);
    t.Post();
    t.Edit();
    for (int f = 0; f < 4; ++f) t.Fields(f).Clear();
    t.Post();
    // TableCellView reads the stored cells in bulk. Here it must agree with the table's own row
    // readers that every cell is null.
    const TableCellView view(t);
    for (int f = 0; f < 4; ++f) {
        QVERIFY(t.IsNullAt(0, f));
        QVERIFY(view.IsNullAt(0, f));
        QCOMPARE(t.AsStringAt(0, f), std::string());
    }
    // A null string cell reads as an empty view, not as stale bytes from the value it held before.
    QCOMPARE(t.StringAt(0, 0), std::string_view());
    QCOMPARE(view.StringAt(0, 0), std::string_view());
    QCOMPARE(view.FloatAt(0, 1), 0.0);
    QCOMPARE(view.BooleanAt(0, 2), false);
    QCOMPARE(view.IntegerAt(0, 3), 0);
    // Edit fills the buffer from the stored null, so the field reads as null and as an empty text.
    t.Edit();
    QVERIFY(t.Fields(0).IsNull());
    QCOMPARE(t.Fields(0).AsString(), std::string());
    t.Cancel();
}

void TestTableModel::zeroValuedColumns() {
    // Columns that hold only nulls, empty texts, 0 and false keep no values; every reader still reads
    // them, and the first other value (-0 among them) is kept.
    Table t("cdsZDS1");
    Create(t, {{"S", ftString}, {"F", ftFloat}, {"B", ftBoolean}, {"I", ftInteger}});
    {
        // The filler covers three records and sets only row 1, so rows 0 and 2 stay null in every
        // field.
        TableFiller fill(t, 3);
        fill.SetString(0, 1, "");
        fill.SetFloat(1, 1, 0);
        fill.SetBoolean(2, 1, false);
        fill.SetInteger(3, 1, 0);
        fill.Finish();
    }
    // Row 1 holds an empty text, 0 or false, each shown as a value, while the rows around it show
    // "<null>".
    QCOMPARE(Column(t, 0), (QStringList{"<null>", "", "<null>"}));
    QCOMPARE(Column(t, 1), (QStringList{"<null>", "0", "<null>"}));
    QCOMPARE(Column(t, 2), (QStringList{"<null>", "Falsch", "<null>"}));
    QCOMPARE(Column(t, 3), (QStringList{"<null>", "0", "<null>"}));
    {
        const TableCellView view(t);
        QCOMPARE(view.StringAt(1, 0), std::string_view());
        QCOMPARE(view.FloatAt(1, 1), 0.0);
        QCOMPARE(view.BooleanAt(1, 2), false);
        QCOMPARE(view.IntegerAt(1, 3), 0);
    }
    t.MoveTo(2);
    t.Edit();
    t.Fields(0).SetAsString("x");
    // -0.0 is the first value in F that is not plain zero, and its sign bit must survive storing.
    t.Fields(1).SetAsFloat(-0.0);
    t.Fields(2).SetAsBoolean(true);
    t.Fields(3).SetAsInteger(-4);
    t.Post();
    const TableCellView view(t);
    QCOMPARE(view.StringAt(2, 0), std::string_view("x"));
    QVERIFY(std::signbit(view.FloatAt(2, 1)));
    QCOMPARE(view.BooleanAt(2, 2), true);
    QCOMPARE(view.IntegerAt(2, 3), -4);
    QCOMPARE(view.FloatAt(1, 1), 0.0);
    // Row 1's zero stays positive, so storing -0 in row 2 did not affect it.
    QVERIFY(!std::signbit(view.FloatAt(1, 1)));
    t.Append();
    t.Post();  // a record after the first values: null everywhere
    // Row 2's -0 prints as "0" even though its sign bit is set. The new record is null.
    QCOMPARE(Column(t, 1), (QStringList{"<null>", "0", "0", "<null>"}));
}

void TestTableModel::sortOrder_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QStringList>("values");  // natural order, "<null>" for null
    QTest::addColumn<QStringList>("expected");
    // Equal keys keep natural order: the tag after "/" tells duplicates apart.
    const QStringList strings{"b/1", "a", "<null>", "B",           "b/2",
                              "ä",   "a", "<null>", "abcdefghij2", "abcdefghij1"};
    // Texts by the collation: accents and then letter case decide only between equal letters, runs of
    // digits by their value.
    QTest::newRow("string ascending")
        << int(ftString) << false << strings
        << QStringList{"<null>", "<null>", "a", "a", "ä", "abcdefghij1", "abcdefghij2", "b/1", "b/2", "B"};
    // Descending reverses the order of the keys but not of equal keys: b/1 still comes before b/2.
    // Nulls go last.
    QTest::newRow("string descending")
        << int(ftString) << true << strings
        << QStringList{"B", "b/1", "b/2", "abcdefghij2", "abcdefghij1", "ä", "a", "a", "<null>", "<null>"};
    const QStringList names{"Zoe", "anna", "Ärger", "Zoo", "Item 10", "Item 9", "item 9", "Anna"};
    // "item 9" comes before "Item 9" because case decides last. "Item 9" comes before "Item 10"
    // because digit runs compare by their value. "Ärger" falls between "Anna" and "item 9".
    QTest::newRow("collation") << int(ftString) << false << names
                               << QStringList{"anna",   "Anna",    "Ärger", "item 9",
                                              "Item 9", "Item 10", "Zoe",   "Zoo"};
    const QStringList floats{"2", "-1", "<null>", "0", "1E-5", "-1E20", "2"};
    // In both directions, nulls sit at the low end of the order and -1E20 is the smallest value.
    QTest::newRow("float ascending") << int(ftFloat) << false << floats
                                     << QStringList{"<null>", "-1E20", "-1", "0", "1E-5", "2", "2"};
    QTest::newRow("float descending")
        << int(ftFloat) << true << floats << QStringList{"2", "2", "1E-5", "0", "-1", "-1E20", "<null>"};
    QTest::newRow("integer") << int(ftInteger) << false << QStringList{"5", "-2147483648", "2147483647", "0"}
                             << QStringList{"-2147483648", "0", "5", "2147483647"};
    // Booleans sort null, then false, then true; descending reverses that order.
    QTest::newRow("boolean") << int(ftBoolean) << false << QStringList{"Wahr", "Falsch", "<null>"}
                             << QStringList{"<null>", "Falsch", "Wahr"};
    QTest::newRow("boolean descending") << int(ftBoolean) << true << QStringList{"Wahr", "<null>", "Falsch"}
                                        << QStringList{"Wahr", "Falsch", "<null>"};
}

void TestTableModel::sortOrder() {
    QFETCH(int, type);
    QFETCH(bool, descending);
    QFETCH(QStringList, values);
    QFETCH(QStringList, expected);
    Table t("cdsZDS1");
    // The size of 20 applies only to string keys. Tag stores each record's position in values.
    Create(t, {{"K", FieldType(type), 20}, {"Tag", ftInteger}});
    for (int i = 0; i < values.size(); ++i) {
        t.Append();
        QString v = values[i];
        // section keeps the text before "/", so "b/1" is stored as "b".
        if (v != "<null>") t.Fields(0).SetAsString(v.section('/', 0, 0).toStdString());
        t.Fields(1).SetAsInteger(i);
        t.Post();
    }
    t.AddIndex("KIndex", "K", descending ? unsigned(ixDescending) : 0u);
    // AddIndex does not switch the order on, so the rows still read in natural order.
    // replaceInStrings removes the tags from values in place.
    QCOMPARE(Column(t, 0), values.replaceInStrings(QRegularExpression("/.*"), ""));  // not active yet
    t.SetIndexName("KIndex");
    QStringList got;
    for (int r = 0; r < t.RecordCount(); ++r) {
        QString v = t.IsNullAt(r, 0) ? "<null>" : QString::fromStdString(t.AsStringAt(r, 0));
        // Only a lowercase "b" gets a label back: Tag 0 is the "b/1" row, and any other tag (4 for
        // "b/2") gives "/2". "B" keeps no label because the comparison is case-sensitive.
        if (v == "b") v += "/" + QString::number(t.IntegerAt(r, 1) == 0 ? 1 : 2);
        got << v;
    }
    QCOMPARE(got, expected);
    // An empty index name returns to natural order, where the record with Tag 0 comes first again.
    t.SetIndexName("");
    QCOMPARE(Column(t, 1).first(), QString("0"));  // natural order is back
}

void TestTableModel::sortMatchesReference() {
    // Thousands of keys with long shared prefixes, duplicates, digit runs and negative numbers, against a
    // plain stable sort by the comparison of values (texts by the collation, then code point).
    std::mt19937 rng(11);
    const int n = 5000;
    std::vector<std::string> texts(n);
    std::vector<double> numbers(n);
    Table t("cdsZDS1");
    Create(t, {{"S", ftString, 40}, {"F", ftFloat}, {"Id", ftInteger}});
    for (int i = 0; i < n; ++i) {
        std::string s = (rng() % 2) ? "prefix-shared-by-many/" : "";
        const int len = int(rng() % 12);
        // Two of the seven bytes together form one two-byte character. A random pick can split it,
        // and texts left invalid by a split are replaced with "x", which also adds duplicates.
        for (int k = 0; k < len; ++k) s += "ab\xC3\xA4Z19"[rng() % 7];  // bytes, not always whole characters
        if (!QByteArray::fromStdString(s).isValidUtf8()) s = "x";
        texts[std::size_t(i)] = s;
        // The values are whole numbers from -1000 to 1000 divided by 8, so -125 to 125 in steps of
        // 0.125. They are exact in a double, and 5000 draws from 2001 values give many duplicates.
        numbers[std::size_t(i)] = double(int(rng() % 2001) - 1000) / 8;
        t.Append();
        t.Fields(0).SetAsString(s);
        t.Fields(1).SetAsFloat(numbers[std::size_t(i)]);
        t.Fields(2).SetAsInteger(i);
        t.Post();
    }
    for (int field : {0, 1}) {
        for (bool desc : {false, true}) {
            std::vector<int> want(n);
            std::iota(want.begin(), want.end(), 0);
            // For descending order the arguments are swapped rather than the result negated.
            // stable_sort then keeps equal keys in natural order, as the table must.
            std::stable_sort(want.begin(), want.end(), [&](int a, int b) {
                if (field == 0)
                    return desc ? text::CompareTexts(texts[std::size_t(b)], texts[std::size_t(a)]) < 0
                                : text::CompareTexts(texts[std::size_t(a)], texts[std::size_t(b)]) < 0;
                return desc ? numbers[std::size_t(b)] < numbers[std::size_t(a)]
                            : numbers[std::size_t(a)] < numbers[std::size_t(b)];
            });
            const char* name = field == 0 ? "S" : "F";
            // A fresh "X" index is added for each pass, after DeleteIndex has removed the previous
            // one.
            t.AddIndex("X", name, desc ? unsigned(ixDescending) : 0u);
            t.SetIndexName("X");
            std::vector<int> got(n);
            // The Id field gives each record's natural position, so got lists the sorted order as
            // positions.
            for (int r = 0; r < n; ++r) got[std::size_t(r)] = t.IntegerAt(r, 2);
            QVERIFY2(got == want, name);
            t.DeleteIndex("X");
        }
    }
}

void TestTableModel::sortCancelledKeepsTheOrder() {
    // A sort stopped through its progress callback changes nothing: order, index name, cursor.
    Table t("cdsZDS1");
    Create(t, {{"K", ftString}, {"N", ftFloat}});
    // The count is large enough that the sort reports progress more than once, so it can be
    // stopped at the second report.
    const int n = 200000;
    {
        TableFiller fill(t, n);
        for (int i = 0; i < n; ++i) {
            // The keys run downward: row 0 holds "k200000". Digit runs compare by their value, so
            // "k1" sorts first.
            fill.SetString(0, std::size_t(i), "k" + std::to_string(n - i));
            fill.SetFloat(1, std::size_t(i), n - i);
        }
        fill.Finish();
    }
    t.AddIndex("KIndex", "K");
    t.AddIndex("NIndex", "N", ixDescending);
    t.MoveTo(5);
    for (const char* index : {"KIndex", "NIndex"}) {
        std::uint64_t calls = 0;
        std::uint64_t total = 0;
        QCOMPARE(Message([&] {
                     // The callback returns false on its second call, which stops the sort. The
                     // refusal text is "Cancelled".
                     t.SetIndexName(index, [&](std::uint64_t, std::uint64_t all) {
                         total = all;
                         return ++calls < 2;
                     });
                 }),
                 QString("Cancelled"));
        // The second argument of the callback is the total work, here the record count.
        QCOMPARE(total, std::uint64_t(n));
        QCOMPARE(t.IndexName(), std::string());
        QCOMPARE(t.RecNo(), 5);
        // Row 0 still reads "k200000", so the stopped sort left the natural order in place.
        QCOMPARE(t.AsStringAt(0, 0), std::string("k200000"));
    }
    // Carried through, the callback sees the whole count and the order changes.
    std::uint64_t last = 0;
    // The first argument of the callback is the work done so far. Its last value equals the record
    // count when the sort finishes.
    t.SetIndexName("KIndex", [&](std::uint64_t done, std::uint64_t) {
        last = done;
        return true;
    });
    QCOMPARE(last, std::uint64_t(n));
    QCOMPARE(t.AsStringAt(0, 0), std::string("k1"));
    QCOMPARE(t.AsStringAt(n - 1, 0), std::string("k200000"));
    // Natural row 5 holds "k" followed by 200000 - 5, that is "k199995". After the sort it sits at
    // another row, and RecNo follows it there.
    QCOMPARE(t.AsStringAt(t.RecNo(), 0), std::string("k199995"));  // the cursor stayed on its record
}

void TestTableModel::sortStaysSortedThroughEdits() {
    // Random edits, inserts, appends and deletes under an active index must leave exactly the order a
    // fresh stable sort of the natural order gives.
    std::mt19937 rng(7);
    // "null" is an ordinary word; a real null comes from Clear when r is 9. With size 12,
    // "abcdefghij" is stored whole.
    const char* words[] = {"", "a", "ab", "abcdefgh", "abcdefghi", "abcdefghij", "Z", "é", "null"};
    for (bool desc : {false, true}) {
        for (FieldType type : {ftString, ftFloat}) {
            Table t("cdsZDS1");
            Create(t, {{"K", type, 12}, {"Id", ftInteger}});
            t.AddIndex("KIndex", "K", desc ? unsigned(ixDescending) : 0u);
            t.SetIndexName("KIndex");
            int nextId = 0;
            auto setKey = [&] {
                const unsigned r = rng() % 10;
                if (r == 9)
                    t.Fields(0).Clear();
                else if (type == ftString)
                    t.Fields(0).SetAsString(words[r]);
                else
                    t.Fields(0).SetAsFloat(double(r % 4) - 1.5);
            };
            for (int step = 0; step < 400; ++step) {
                const unsigned op = rng() % 5;
                const int count = t.RecordCount();
                // Before each step the cursor goes to a random row, so inserts, deletes and edits
                // hit every part of the order.
                if (count > 0) t.MoveTo(int(rng() % unsigned(count)));
                // An empty table is always appended to, because Delete is refused on an empty
                // table and Edit would start an insert.
                if (op == 0 || count == 0) {
                    t.Append();
                    t.Fields(1).SetAsInteger(nextId++);
                    setKey();
                    t.Post();
                } else if (op == 1) {
                    t.Insert();
                    t.Fields(1).SetAsInteger(nextId++);
                    setKey();
                    t.Post();
                } else if (op == 2) {
                    t.Delete();
                } else {
                    t.Edit();
                    setKey();
                    t.Post();
                }
                const QStringList keys = Column(t, 0);
                const QStringList ids = Column(t, 1);
                // Setting the same index name again rebuilds the order. The rebuilt rows must
                // match the order kept up through the edits, key for key and Id for Id.
                t.SetIndexName("KIndex");  // rebuilds from scratch
                QCOMPARE(Column(t, 0), keys);
                QCOMPARE(Column(t, 1), ids);
            }
            // Appends and inserts happen twice as often as deletes, so the table should grow past
            // 20 records.
            QVERIFY(t.RecordCount() > 20);
        }
    }
}

void TestTableModel::sortKeepsCursorRecord() {
    Table t("cdsZDS1");
    Create(t, {{"K", ftFloat}});
    for (double v : {3.0, 1.0, 2.0}) {
        t.Append();
        t.Fields(0).SetAsFloat(v);
        t.Post();
    }
    // Row 0 holds 3. Under the index the rows run 1, 2, 3, and the cursor follows the value 3 to
    // row 2.
    t.MoveTo(0);  // 3
    t.AddIndex("KIndex", "K");
    t.SetIndexName("KIndex");
    QCOMPARE(t.RecNo(), 2);
    QCOMPARE(t.Fields(0).AsFloat(), 3.0);
    // Sorting posts a pending edit first; the edited record moves and stays current.
    t.MoveTo(0);
    t.Edit();
    t.Fields(0).SetAsFloat(10);
    t.DeleteIndex("KIndex");
    QCOMPARE(t.State(), dsBrowse);
    QCOMPARE(Column(t, 0), (QStringList{"3", "10", "2"}));
    QCOMPARE(t.RecNo(), 1);
}

void TestTableModel::indexDefinitions() {
    Table t("cdsZDS1");
    Create(t, {{"K", ftFloat}});
    // "k" finds field K because field names ignore case.
    t.AddIndex("KIndex", "k", ixDescending);  // field names ignore letter case
    QCOMPARE(int(t.IndexDefs().size()), 1);
    QVERIFY(t.IndexDefs()[0].Descending);
    // Index names ignore case too, so "KINDEX" replaces "KIndex" and the index becomes ascending.
    t.AddIndex("KINDEX", "K");  // the same name replaces the definition
    QCOMPARE(int(t.IndexDefs().size()), 1);
    QVERIFY(!t.IndexDefs()[0].Descending);
    t.SetIndexName("KIndex");
    t.DeleteIndex("");  // nothing to remove
    QCOMPARE(t.IndexName(), std::string("KIndex"));
    // Clearing the definitions also clears the active index name.
    t.ClearIndexDefs();
    QCOMPARE(t.IndexName(), std::string());
    // An inactive table keeps its index settings for the next Open.
    t.AddIndex("KIndex", "K", ixDescending);
    for (double v : {1.0, 2.0}) {
        t.Append();
        t.Fields(0).SetAsFloat(v);
        t.Post();
    }
    t.Close();
    // The name is set while the table is closed and applied at Open, so the descending index shows
    // 2 before 1.
    t.SetIndexName("KIndex");
    t.Open();
    QCOMPARE(Column(t, 0), (QStringList{"2", "1"}));
}

void TestTableModel::events() {
    Table t("cdsZDS1");
    Recorder rec;
    // The listener is added before Create so that the Reset from creating the table is counted.
    t.AddListener(&rec);
    Create(t, {{"K", ftFloat}, {"S", ftString, 5}});
    QCOMPARE(rec.Count(TableEvent::Reset), 1);
    // Inserting into an empty table moves the cursor from no record to the new one: views must hear of it.
    t.Insert();
    // Inserting into the empty table moves the cursor from no record (RecNo -1) to row 0.
    QCOMPARE(rec.Count(TableEvent::CursorMoved), 1);
    QCOMPARE(t.RecNo(), 0);
    t.Cancel();
    rec.events.clear();
    for (double v : {1.0, 3.0}) {
        t.Append();
        t.Fields(0).SetAsFloat(v);
        t.Post();
    }
    t.AddIndex("KIndex", "K");
    rec.events.clear();
    t.SetIndexName("KIndex");
    QCOMPARE(rec.Count(TableEvent::OrderChanged), 1);
    rec.events.clear();
    // First is 1.0 at row 0. Setting it to 5 moves it below 3, so Post reports a RowMoved from row
    // 0 covering one row, and the cursor follows to row 1.
    t.First();
    t.Edit();
    t.Fields(0).SetAsFloat(5);
    t.Post();
    const auto moved = std::find_if(rec.events.begin(), rec.events.end(),
                                    [](const TableEvent& e) { return e.kind == TableEvent::RowMoved; });
    QVERIFY(moved != rec.events.end());
    QCOMPARE(moved->row, 0);
    QCOMPARE(moved->count, 1);
    QCOMPARE(t.RecNo(), 1);
    QCOMPARE(rec.Count(TableEvent::StateChanged), 2);  // edit, browse
    rec.events.clear();
    t.Insert();
    t.Cancel();
    // Insert adds a row and Cancel removes it, so each of these events is counted once.
    QCOMPARE(rec.Count(TableEvent::RowsInserted), 1);
    QCOMPARE(rec.Count(TableEvent::RowsRemoved), 1);
    t.RemoveListener(&rec);
    rec.events.clear();
    t.Append();
    t.Post();
    // Once the listener is removed, an append and post reach it no more.
    QVERIFY(rec.events.empty());
}

void TestTableModel::displayRowAndPendingReads() {
    Table t("cdsZDS1");
    Create(t, {{"S", ftString, 10}});
    for (const char* v : {"a", "b"}) {
        t.Append();
        t.Fields(0).SetAsString(v);
        t.Post();
    }
    t.First();
    t.Edit();
    t.Fields(0).SetAsString("edited");
    {
        // While DisplayRow lives, field reads come from the row it names instead of the cursor
        // row.
        Table::DisplayRow scope(t, 1);
        QCOMPARE(t.Fields(0).AsString(), std::string("b"));
        {
            Table::DisplayRow inner(t, 0);
            // Row 0 is the cursor row and is being edited, so it reads the unposted edit.
            QCOMPARE(t.Fields(0).AsString(), std::string("edited"));  // the cursor row reads the edit
        }
        // When the inner scope ends, the outer scope's row 1 is read again.
        QCOMPARE(t.Fields(0).AsString(), std::string("b"));
    }
    // With no DisplayRow left, reads come from the cursor row and its edit.
    QCOMPARE(t.Fields(0).AsString(), std::string("edited"));
}

void TestTableModel::fieldMoveAndHooks() {
    Table t("cdsZDS1");
    Recorder rec;
    Create(t, {{"A", ftString, 5}, {"B", ftFloat}, {"C", ftBoolean}});
    // The listener is added after Create, so only the later events are counted.
    t.AddListener(&rec);
    t.Append();
    t.Fields(0).SetAsString("x");
    t.Fields(1).SetAsFloat(1.5);
    t.Post();
    // FieldByName ignores case. SetIndex(0) moves C to the front, so the order is C, A, B.
    t.FieldByName("c").SetIndex(0);
    QCOMPARE(rec.Count(TableEvent::FieldsMoved), 1);
    QCOMPARE(t.Fields(0).FieldName(), std::string("C"));
    QCOMPARE(t.Fields(2).FieldName(), std::string("B"));
    QCOMPARE(t.FieldByName("B").Index(), 2);
    // Fields and AsStringAt use the new positions: position 2 is B, which holds 1.5.
    QCOMPARE(t.AsStringAt(0, 2), std::string("1.5"));  // reads follow the field, not the definition
    // Moving a field leaves the definitions in their original order.
    QCOMPARE(t.GetFieldDefs().Items(0).Name(), std::string("A"));
    // The boolean field C shows 6, string A of size 5 shows 5, and float B shows 10.
    QCOMPARE(t.Fields(0).DisplayWidth(), 6);
    QCOMPARE(t.Fields(1).DisplayWidth(), 5);
    QCOMPARE(t.Fields(2).DisplayWidth(), 10);
    std::string seen;
    // OnSetText takes over SetText: it receives the typed text and stores a value itself. That is
    // why "typed" is not refused as a float.
    t.Fields(2).OnSetText = [&](Field& f, std::string_view text) {
        seen = std::string(text);
        f.SetAsFloat(42);
    };
    t.Edit();
    t.Fields(2).SetText("typed");
    QCOMPARE(seen, std::string("typed"));
    QCOMPARE(t.Fields(2).AsFloat(), 42.0);
}

void TestTableModel::swapKeepsNamesAndListeners() {
    Table a("cdsZDS1");
    Table b("cdsZDS2");
    Create(a, {{"A", ftString, 5}});
    a.Append();
    a.Fields(0).SetAsString("one");
    a.Post();
    Recorder ra;
    a.AddListener(&ra);
    // Swap exchanges the contents and keeps each table's name and listeners. a is left with b's
    // former state, which was never created.
    a.Swap(b);
    QVERIFY(!a.Active());
    QCOMPARE(b.RecordCount(), 1);
    QCOMPARE(b.Name(), std::string("cdsZDS2"));
    // The field now in b points back to b as its table.
    QCOMPARE(&b.Fields(0).DataSet(), &b);
    QCOMPARE(b.GetFieldDefs().Count(), 1);
    // a's listener was told of the swap by one Reset.
    QCOMPARE(ra.Count(TableEvent::Reset), 1);
    // The definitions now belong to b: a duplicate is checked against b's list.
    b.GetFieldDefs().AddFieldDef();
    QCOMPARE(Message([&] { b.GetFieldDefs().Items(1).SetName("a"); }),
             QString("Doppelter Name 'a' in TFieldDefs"));
    ra.events.clear();
    b.Append();
    QVERIFY(ra.events.empty());  // a's listener stayed with a
    // b is in insert mode after its Append, so the write is accepted.
    QCOMPARE(Message([&] { b.Fields(0).SetAsString("x"); }), QString("(no failure)"));
    QCOMPARE(Message([&] { a.Append(); }),
             QString("cdsZDS1: Operation bei geschlossener Datenmenge nicht möglich"));
}

void TestTableModel::fillerFastPath() {
    Table t("cdsZDS1");
    Create(t, {{"S", ftString, 3}, {"F", ftFloat}, {"B", ftBoolean}, {"I", ftInteger}});
    {
        // The filler fills two records. Cells it does not set stay null.
        TableFiller fill(t, 2);
        // The filler follows the same storing rules as SetAsString: size 3 cuts "abcdef" to "abc",
        // and the trailing spaces of "x  " are dropped.
        fill.SetString(0, 0, "abcdef");
        fill.SetString(0, 1, "x  ");
        fill.SetFloat(1, 1, 2.5);
        fill.SetBoolean(2, 0, true);
        fill.SetInteger(3, 1, -3);
        fill.Finish();
    }
    QCOMPARE(Column(t, 0), (QStringList{"abc", "x"}));
    QCOMPARE(Column(t, 1), (QStringList{"<null>", "2.5"}));
    QCOMPARE(Column(t, 2), (QStringList{"Wahr", "<null>"}));
    QCOMPARE(Column(t, 3), (QStringList{"<null>", "-3"}));
    // After Finish, the cursor is on the first record.
    QCOMPARE(t.RecNo(), 0);
    // A filler dropped without Finish leaves the new table empty.
    Create(t, {{"S", ftString, 3}});
    {
        TableFiller fill(t, 5);
        fill.SetString(0, 0, "abc");
    }
    // Without Finish, none of the five records are kept.
    QCOMPARE(t.RecordCount(), 0);
    // The table is still open and accepts ordinary appends.
    t.Append();
    t.Post();
    QCOMPARE(t.RecordCount(), 1);
}

// The suite runs without a GUI application. The .moc include is needed because TestTableModel is a
// Q_OBJECT class defined in this .cpp file.
QTEST_GUILESS_MAIN(TestTableModel)
#include "test_table_model.moc"
