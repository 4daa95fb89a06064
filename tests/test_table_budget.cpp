// The memory a table will take and the refusal of a table the machine cannot hold: the estimate, the
// budget read from the system, the message, and the builders that check before they store.
#include <QtTest>

#include <chrono>
#include <string>

#include "csv/csv_sheet.h"
#include "csv/sheet_table.h"
#include "table/table_budget.h"
#include "table/table_file.h"
#include "table/table_model.h"
#include "table/table_structure.h"
#include "text/error.h"

using namespace zds;

Q_DECLARE_METATYPE(zds::TableShape)

namespace {

TableShape Shape(std::uint64_t records, std::uint64_t strings, std::uint64_t textBytes,
                 std::uint64_t floats = 0, std::uint64_t integers = 0, std::uint64_t booleans = 0) {
    TableShape s;
    s.records = records;
    s.stringFields = strings;
    s.floatFields = floats;
    s.integerFields = integers;
    s.booleanFields = booleans;
    s.textBytes = textBytes;
    return s;
}

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// The first line has `delimiters` delimiters, then `lines` lines of one letter each.
std::string WideFirstLine(int delimiters, int lines) {
    std::string csv(static_cast<std::size_t>(delimiters), ';');
    csv += "\r\n";
    for (int i = 0; i < lines; ++i) {
        csv += static_cast<char>('a' + i % 26);
        csv += "\r\n";
    }
    return csv;
}

}  // namespace

class TestTableBudget : public QObject {
    Q_OBJECT

  private slots:
    // Bounds measured with zds-table-budget-bench on the column storage: the estimate is within a few
    // per cent of the heap a built table takes, and never wraps around for an absurd shape.
    void estimate_data() {
        QTest::addColumn<TableShape>("shape");
        QTest::addColumn<double>("lowMiB");
        QTest::addColumn<double>("highMiB");
        // 2,001 String slots of 8 bytes per record: about 1.6e9 bytes, as the editor took for that file.
        QTest::newRow("wide first line, 100,000 one-letter lines")
            << Shape(100000, 2001, 100000) << 1550.0 << 1700.0;
        QTest::newRow("one line of a million cells") << Shape(0, 1000000, 1000000) << 500.0 << 800.0;
        QTest::newRow("million records, 8 mixed fields")
            << Shape(1000000, 4, 80000000, 2, 1, 1) << 130.0 << 150.0;
        QTest::newRow("numbers only") << Shape(1000000, 0, 0, 2, 2, 1) << 31.0 << 34.0;
        QTest::newRow("empty table, no fields") << Shape(0, 0, 0) << 0.0 << 0.01;
        QTest::newRow("absurd shape saturates")
            << Shape(std::uint64_t{1} << 40, std::uint64_t{1} << 40, 0) << 1e13 << 1e14;
    }
    void estimate() {
        QFETCH(TableShape, shape);
        QFETCH(double, lowMiB);
        QFETCH(double, highMiB);
        const double mib = static_cast<double>(EstimateTableBytes(shape)) / static_cast<double>(MiB);
        if (QByteArray(QTest::currentDataTag()) == "absurd shape saturates") {
            QCOMPARE(EstimateTableBytes(shape), UINT64_MAX);
            return;
        }
        QVERIFY2(mib >= lowMiB && mib <= highMiB, qPrintable(QString::number(mib) + " MiB"));
    }

    void shapeOfDefinitions() {
        Table t("cdsZDS1");
        const FieldType types[] = {ftString, ftFloat, ftInteger, ftSmallint, ftAutoInc, ftBoolean, ftString};
        int n = 0;
        for (FieldType type : types) {
            FieldDef& d = t.GetFieldDefs().AddFieldDef();
            d.SetName("F" + std::to_string(++n));
            d.SetDataType(type);
        }
        const TableShape s = TableShape::Of(t.GetFieldDefs(), 7, 99);
        QCOMPARE(s.records, std::uint64_t{7});
        QCOMPARE(s.textBytes, std::uint64_t{99});
        QCOMPARE(s.stringFields, std::uint64_t{2});
        QCOMPARE(s.floatFields, std::uint64_t{1});
        QCOMPARE(s.integerFields, std::uint64_t{3});
        QCOMPARE(s.booleanFields, std::uint64_t{1});
    }

    // Half of what is available, and never the last 256 MiB; no line, no budget.
    void meminfo_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("budget");  // -1: none
        const QByteArray head = "MemTotal:       16318480 kB\nMemFree:         1022532 kB\n";
        QTest::newRow("8 GiB available") << head + "MemAvailable:    8388608 kB\nBuffers: 1 kB\n"
                                         << qint64(4) * 1024 * 1024 * 1024;
        QTest::newRow("400 MiB available: the margin is 256 MiB") << head + "MemAvailable:     409600 kB\n"
                                                                  << qint64(144) * 1024 * 1024;
        QTest::newRow("less than the margin") << head + "MemAvailable:     102400 kB\n" << qint64(0);
        QTest::newRow("no MemAvailable line") << head << qint64(-1);
        QTest::newRow("only inside another name") << head + "XMemAvailable: 8388608 kB\n" << qint64(-1);
        QTest::newRow("no number") << head + "MemAvailable:  kB\n" << qint64(-1);
        QTest::newRow("number beyond 64 bits") << head + "MemAvailable: 99999999999999999999999 kB\n"
                                               << qint64(-1);
    }
    void meminfo() {
        QFETCH(QByteArray, text);
        QFETCH(qint64, budget);
        const std::optional<std::uint64_t> got = TableBudgetFromMeminfo(text.toStdString());
        QCOMPARE(got.has_value() ? qint64(*got) : qint64(-1), budget);
    }

    void machineBudget() {
        // This machine has a /proc/meminfo; its budget is some positive part of it.
        const std::optional<std::uint64_t> budget = TableBudget();
        QVERIFY(budget.has_value());
        const ScopedTableBudget injected(12345);
        QCOMPARE(TableBudget(), std::optional<std::uint64_t>(12345));
    }

    void byteSizeText_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << qint64(1) << "1 byte";
        QTest::newRow("bytes") << qint64(1023) << "1023 bytes";
        QTest::newRow("KB") << qint64(1536) << "1.5 KB";
        QTest::newRow("rounds up to the next digit") << qint64(10 * 1024 - 1) << "10 KB";
        QTest::newRow("MB") << qint64(812) * 1024 * 1024 << "812 MB";
        QTest::newRow("GB") << qint64(1717986918) << "1.6 GB";
    }
    void byteSizeText() {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(ByteSizeText(static_cast<std::uint64_t>(bytes))), text);
    }

    void refusal_data() {
        QTest::addColumn<TableShape>("shape");
        QTest::addColumn<qint64>("budget");
        QTest::addColumn<QString>("message");  // empty: accepted
        QTest::newRow("wide import refused") << Shape(100000, 2001, 100000) << qint64(512) * 1024 * 1024
                                             << "Not enough memory for a table of 100,000 records and 2,001 "
                                                "fields: it would need about 1.5 GB, "
                                                "but only 512 MB can be used.";
        QTest::newRow("one record, one field")
            << Shape(1, 1, 0) << qint64(10)
            << "Not enough memory for a table of 1 record and 1 field: it would "
               "need about 768 bytes, but only 10 bytes can be used.";
        QTest::newRow("counts of every length grouped")
            << Shape(20000, 12345678, 0) << qint64(10)
            << "Not enough memory for a table of 20,000 records and 12,345,678 fields: it would need about "
               "1.9 TB, "
               "but only 10 bytes can be used.";
        QTest::newRow("fits") << Shape(100000, 8, 2000000) << qint64(512) * 1024 * 1024 << "";
        QTest::newRow("nothing left, empty table") << Shape(0, 0, 0) << qint64(0) << "";
    }
    void refusal() {
        QFETCH(TableShape, shape);
        QFETCH(qint64, budget);
        QFETCH(QString, message);
        const ScopedTableBudget injected(static_cast<std::uint64_t>(budget));
        QString got;
        try {
            CheckTableBudget(shape);
        } catch (const Error& e) {
            got = QString::fromUtf8(e.what());
        }
        QCOMPARE(got, message);
    }

    // The file of the report, in small: a first line of 2,000 delimiters over many one-letter lines. The
    // import refuses it before padding a single record, quickly, and the table it was to fill stays.
    void wideImportRefusedBeforeStoring() {
        CsvSheet sheet;
        sheet.LoadFromCSVBytes(WideFirstLine(2000, 100000), 0);
        QCOMPARE(sheet.ColCount(), 2000);  // a delimiter at the end of a line ends its last cell
        Table shown("cdsZDS1");
        FieldDef& d = shown.GetFieldDefs().AddFieldDef();
        d.SetName("Kept");
        d.SetDataType(ftString);
        shown.CreateDataSet();
        shown.Append();
        shown.Fields(0).SetAsString("still here");
        shown.Post();

        const ScopedTableBudget injected(64 * MiB);
        const auto start = std::chrono::steady_clock::now();
        QString message;
        try {
            BuildImportTable(std::move(sheet), shown);
        } catch (const Error& e) {
            message = QString::fromUtf8(e.what());
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        QVERIFY2(
            message.startsWith("Not enough memory for a table of 100,000 records and 2,000 fields: it would "
                               "need about 1.5 GB"),
            qPrintable(message));
        // Refused before storing: a second is far above the check and far below padding 200 million cells.
        QVERIFY(elapsed < std::chrono::seconds(1));
        QCOMPARE(shown.FieldCount(), 1);
        QCOMPARE(shown.RecordCount(), 1);
        QCOMPARE(shown.Fields(0).AsString(), std::string("still here"));
    }

    // A table file stores every cell, yet few bytes a cell and very many fields still make a table
    // beyond the memory. Both ways of the loader refuse it before storing; the target stays.
    void loaderRefuses_data() {
        QTest::addColumn<int>("way");  // 0: the whole text, 1: two passes, 2: in pieces on two threads
        QTest::newRow("whole text") << 0;
        QTest::newRow("two passes") << 1;
        QTest::newRow("in pieces") << 2;
    }
    void loaderRefuses() {
        QFETCH(int, way);
        Table source("cdsZDS1");
        for (int f = 0; f < 300; ++f) {
            FieldDef& d = source.GetFieldDefs().AddFieldDef();
            d.SetName("F" + std::to_string(f));
            d.SetDataType(f % 3 == 0 ? ftFloat : ftString);
        }
        source.CreateDataSet();
        {
            TableFiller filler(source, 3000);
            for (std::size_t r = 0; r < 3000; ++r) filler.SetString(1, r, "x");
            filler.Finish();
        }
        const std::string bytes = BuildTableFile(source, Encoding::UTF8);

        Table shown("cdsZDS1");
        FieldDef& d = shown.GetFieldDefs().AddFieldDef();
        d.SetName("Kept");
        d.SetDataType(ftString);
        shown.CreateDataSet();
        const auto load = [&] {
            if (way == 1) return LoadTableBytesTwoPass(bytes, Encoding::UTF8, shown);
            if (way == 2) return LoadTableBytesInPieces(bytes, Encoding::UTF8, shown, 64 * 1024, true);
            return LoadTableBytes(bytes, Encoding::UTF8, shown);
        };
        {
            const ScopedTableBudget injected(2 * MiB);
            QString message;
            try {
                load();
            } catch (const Error& e) {
                message = QString::fromUtf8(e.what());
            }
            QVERIFY2(
                message.startsWith("Not enough memory for a table of 3,000 records and 300 fields: it would "
                                   "need about "),
                qPrintable(message));
            QCOMPARE(shown.GetFieldDefs().Count(), 1);
            QCOMPARE(shown.GetFieldDefs().Items(0).Name(), std::string("Kept"));
        }
        const ScopedTableBudget injected(64 * MiB);
        QVERIFY(load());
        shown.Open();
        QCOMPARE(shown.FieldCount(), 300);
        QCOMPARE(shown.RecordCount(), 3000);
    }

    // New and the structure change: many fields, or many fields over many records, refused before a record
    // is stored; a structure change within the budget carries everything.
    void newAndStructureChange() {
        const ScopedTableBudget injected(2 * MiB);
        std::vector<FieldRow> fieldRows;
        for (int f = 0; f < 5000; ++f) fieldRows.push_back({"F" + std::to_string(f), "Integer", "-----"});
        Table created("cdsZDS1");
        QVERIFY_THROWS_EXCEPTION(Error, CreateTableFromRows(fieldRows, created));
        QVERIFY(!created.Active());
        fieldRows.resize(10);
        CreateTableFromRows(fieldRows, created);
        QCOMPARE(created.FieldCount(), 10);

        Table source("cdsZDS1");
        FieldDef& d = source.GetFieldDefs().AddFieldDef();
        d.SetName("Name");
        d.SetDataType(ftString);
        source.CreateDataSet();
        {
            TableFiller filler(source, 20000);
            for (std::size_t r = 0; r < 20000; ++r) filler.SetString(0, r, "abcdefghij");
            filler.Finish();
        }
        std::vector<StructureRow> rows = StructureRowsOf(source);
        for (int f = 0; f < 30; ++f) rows.push_back({"", "N" + std::to_string(f), "Number", "-----"});
        Table target("cdsZDS2");
        CreateStructureFromRows(rows, target);
        QString message;
        try {
            CarryRecords(source, rows, target);
        } catch (const Error& e) {
            message = QString::fromUtf8(e.what());
        }
        QVERIFY2(message.startsWith("Not enough memory for a table of 20,000 records and 31 fields"),
                 qPrintable(message));
        QCOMPARE(target.RecordCount(), 0);

        rows.resize(6);
        CreateStructureFromRows(rows, target);
        CarryRecords(source, rows, target);
        QCOMPARE(target.RecordCount(), 20000);
    }

    void wideImportWithinBudget() {
        CsvSheet sheet;
        sheet.LoadFromCSVBytes(WideFirstLine(20, 50), 0);
        Table t("cdsZDS1");
        const ScopedTableBudget injected(64 * MiB);
        BuildImportTable(sheet, t);
        QCOMPARE(t.FieldCount(), 20);
        QCOMPARE(t.RecordCount(), 50);
    }
};

QTEST_GUILESS_MAIN(TestTableBudget)
#include "test_table_budget.moc"
