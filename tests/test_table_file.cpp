// The ZDS table file: writer bytes, the reader's tokens and shape checks, column type inference,
// loading (also of damaged input), and a writer -> reader round trip.
#include <QtTest>

#include <algorithm>
#include <bit>
#include <fstream>
#include <functional>
#include <random>

#include "table/table_file.h"
#include "table_fixture.h"
#include "text/encoding.h"
#include "text/number_text.h"
#include "text/progress.h"

#include "file_limit.h"

using namespace zds;
using namespace zds::test;

namespace {

// Copies the builder's bytes with an explicit length, so NUL bytes and high bytes reach QCOMPARE
// unchanged and a difference is printed as a byte array.
QByteArray Bytes(const std::string& s) {
    return QByteArray(s.data(), qsizetype(s.size()));
}
// A view over the array's bytes, valid only while the array lives; the explicit size keeps an
// embedded NUL inside the text the reader gets, which the "text ends at a NUL" rows rely on.
std::string_view View(const QByteArray& b) {
    return std::string_view(b.constData(), std::size_t(b.size()));
}

// The kinds as letters: S string, B boolean, F number, N null.
QString KindLetters(const std::vector<FieldType>& kinds) {
    QString s;
    // Any kind other than string, boolean or float shows as N, so a scan of "x",1.5,null,true
    // prints "SFNB"; the field names scan as strings and lead the letters.
    for (FieldType k : kinds) s += k == ftString ? 'S' : k == ftBoolean ? 'B' : k == ftFloat ? 'F' : 'N';
    return s;
}

// Cell texts of a loaded table, row by row, "<null>" for null.
QStringList Cells(Table& t) {
    QStringList out;
    for (int r = 0; r < t.RecordCount(); ++r) {
        for (int f = 0; f < t.FieldCount(); ++f) {
            // Null is tested first, so a null cell and a stored empty text stay apart in the list,
            // as the fixtures' "" beside "<null>" shows.
            out << (t.IsNullAt(r, f) ? QString("<null>") : QString::fromStdString(t.AsStringAt(r, f)));
        }
    }
    return out;
}

QString Types(Table& t) {
    QString s;
    // Fields join with single spaces, e.g. "S19 F B"; a String field shows its size, so the
    // loader's width rule can be compared as a number, and any type other than the three shown
    // prints "?".
    for (int f = 0; f < t.FieldCount(); ++f) {
        const Field& fd = t.Fields(f);
        if (!s.isEmpty()) s += ' ';
        s += fd.DataType() == ftString    ? QString("S%1").arg(fd.Size())
             : fd.DataType() == ftFloat   ? QString("F")
             : fd.DataType() == ftBoolean ? QString("B")
                                          : QString("?");
    }
    return s;
}

// The writer's fixed preamble of a comment line and the line that opens the array, each ended by
// CR LF; tests put it before expected writer output and before hand-built input to look like saved
// files.
const char* kHead = "/* Zorvan Data Sheet 1.0 */\r\nzorSheets[zorSheets.length] = new Array(\r\n";

}  // namespace

// QtTest runs each private slot as a test; a slot ending in _data fills the rows that its namesake
// reads with QFETCH, once per row.
class TestTableFile : public QObject {
    Q_OBJECT

  private slots:
    void writerBytes();
    void writerEscapesAtEveryOffset();
    void writerAnsiAndEmptyTable();
    void writerPostsPendingAndKeepsState();
    void writeFileFailure();
    void writeLargeFileInPieces();
    void failedOrCancelledWriteKeepsTheFile_data();
    void failedOrCancelledWriteKeepsTheFile();
    void scan_data();
    void scan();
    void scanDecoding();
    void infer_data();
    void infer();
    void load_data();
    void load();
    void loadFailureClosesRefusalKeeps();
    void loadFloatsExactly_data();
    void loadFloatsExactly();
    void loadVeryManyColumns();
    void loadMissingFile();
    void refusedFileSaysWhy_data();
    void refusedFileSaysWhy();
    void loadChecksUtf8AcrossPieces_data();
    void loadChecksUtf8AcrossPieces();
    void loadInPieces_data();
    void loadInPieces();
    void loadLargeFileOnTwoThreads();
    void loadProgressAndCancel();
    void roundTrip();
    void damagedInputNeverCrashes();
    void fixtures_data();
    void fixtures();
};

// Two records cover every kind of value, quoting in names and values, a number in exponent form,
// and the difference between an empty text and a null.
void TestTableFile::writerBytes() {
    Table t("cdsZDS1");
    Create(t, {{"Name", ftString, 30},
               {"Qty", ftInteger},
               {"Price", ftFloat},
               {"Ok", ftBoolean},
               {"Na\"me\\", ftString, 5}});
    t.Append();
    // Holds a quote, a backslash, a CR LF and a comma at once; in the file, quote and backslash
    // get a backslash before them, while the line break stays raw inside the quotes.
    t.Fields(0).SetAsString("say \"hi\\\" x\r\ny, 'z'");
    t.Fields(1).SetAsInteger(-12);
    // Written as 1E-5, as the expected bytes show, not as 0.00001.
    t.Fields(2).SetAsFloat(0.00001);
    t.Fields(3).SetAsBoolean(false);
    t.Fields(4).SetAsString("");
    t.Post();
    // The second record leaves Name, Qty and the last field unset, so they are written as null,
    // while the first record's "" is written as a quoted empty text.
    t.Append();
    t.Fields(2).SetAsFloat(1500);
    t.Fields(3).SetAsBoolean(true);
    t.Post();
    // With UTF-8 the builder puts the byte-order mark before the preamble; the ANSI tests below
    // show no such mark.
    const std::string bytes = BuildTableFile(t, Encoding::UTF8);
    // The expected layout is the names line, one line per record where every value is followed by
    // a comma, then the field count 5 and ");". Each line ends with CR LF.
    const QByteArray expected = QByteArray("\xEF\xBB\xBF") + kHead +
                                "\"Name\",\"Qty\",\"Price\",\"Ok\",\"Na\\\"me\\\\\",\r\n"
                                "\"say \\\"hi\\\\\\\" x\r\ny, 'z'\",-12,1E-5,false,\"\",\r\n"
                                "null,null,1500,true,null,\r\n"
                                "5);\r\n";
    QCOMPARE(Bytes(bytes), expected);
}

// The reader must return each written text exactly, whatever the position of the characters the
// writer escapes.
void TestTableFile::writerEscapesAtEveryOffset() {
    // Quote characters and backslashes at every position of short and long texts come back exactly.
    std::mt19937 rng(5);
    Table t("cdsZDS1");
    Create(t, {{"S", ftString, 100}});
    std::vector<std::string> values;
    for (int i = 0; i < 400; ++i) {
        std::string v;
        const int len = int(rng() % 40);
        // The literal has nine bytes, so each draw picks one of them: letters, quote, backslash,
        // apostrophe, comma, and two high bytes that are only valid together.
        for (int k = 0; k < len; ++k) v += "ab\"\\'\xC3\xA4,x"[rng() % 9];
        // Independent draws can leave one of the two high bytes alone, giving invalid UTF-8 that a
        // UTF-8 file cannot carry; such values are skipped, not repaired.
        if (!QByteArray::fromStdString(v).isValidUtf8()) continue;
        while (!v.empty() && v.back() == ' ') v.pop_back();
        values.push_back(v);
    }
    // One escapable character at every position of texts around the writer's 16-byte steps.
    for (int len = 1; len <= 40; ++len)
        for (int pos = 0; pos < len; ++pos)
            for (char c : {'"', '\\'}) {
                // Lengths 1 to 40 with each position taking a quote and then a backslash add 2 ×
                // (1 + 2 + … + 40) = 1,640 values.
                std::string v(std::size_t(len), 'a');
                v[std::size_t(pos)] = c;
                values.push_back(v);
            }
    for (const std::string& v : values) {
        t.Append();
        t.Fields(0).SetAsString(v);
        t.Post();
    }
    std::vector<std::string> tok;
    std::vector<FieldType> kind;
    // The reader's tokens are the field name, then every value in order, then the count; so one
    // name and n values give n + 2 tokens, and tok[i + 1] skips the name.
    QVERIFY(ScanTableText(BuildTableFile(t, Encoding::UTF8), Encoding::UTF8, tok, kind));
    QCOMPARE(tok.size(), values.size() + 2);
    for (std::size_t i = 0; i < values.size(); ++i) QCOMPARE(tok[i + 1], values[i]);
}

// ANSI output of an empty table and of characters the code page cannot hold, and the count of such
// losses.
void TestTableFile::writerAnsiAndEmptyTable() {
    Table t("cdsZDS1");
    Create(t, {{"Straße", ftString, 10}});
    // With ANSI there is no byte-order mark; a table without records writes only the names line
    // and the count.
    QCOMPARE(Bytes(BuildTableFile(t, Encoding::ANSI)), QByteArray(kHead) +
                                                           "\"Stra\xDF"
                                                           "e\",\r\n1);\r\n");
    t.Append();
    // Of the three characters after the spaces, the expected bytes show the middle one written as
    // "?", because the code page has no byte for it.
    t.Fields(0).SetAsString("€ 中 ä");
    t.Post();
    QCOMPARE(Bytes(BuildTableFile(t, Encoding::ANSI)), QByteArray(kHead) +
                                                           "\"Stra\xDF"
                                                           "e\",\r\n\"\x80 ? \xE4\",\r\n1);\r\n");
    // What the ANSI text loses, counted over names and values; a pending edit counts with its new text,
    // and nulls count nothing.
    QCOMPARE(AnsiLosses(t).count, std::uint64_t{1});
    // The pending record holds two characters the code page lacks: one loss from the posted record
    // plus two here gives 3.
    t.Append();
    t.Fields(0).SetAsString("\xc4\x80\xc4\x80");
    QCOMPARE(AnsiLosses(t).count, std::uint64_t{3});
    t.Post();
    // Editing the second record down to one such character: 1 + 1 = 2.
    t.Edit();
    t.Fields(0).SetAsString("\xc4\x81");
    QCOMPARE(AnsiLosses(t).count, std::uint64_t{2});
    // Clearing the field makes it null, which counts nothing, so only the first record's loss is
    // left.
    t.Fields(0).Clear();
    QCOMPARE(AnsiLosses(t).count, std::uint64_t{1});
    QCOMPARE(t.State(), dsEdit);  // counting stores nothing
    // Cancel drops the pending edit, leaving the table as it was before.
    t.Cancel();
    // A field name counts as well: this table has no records, yet its name gives one loss.
    Table named("cdsZDS1");
    Create(named, {{"\xe4\xb8\xad", ftFloat}});
    QCOMPARE(AnsiLosses(named).count, std::uint64_t{1});
}

// Building a file posts a pending edit, writes the records in the order of the active index, and
// leaves the table browsing.
void TestTableFile::writerPostsPendingAndKeepsState() {
    Table t("cdsZDS1");
    Create(t, {{"K", ftFloat}});
    for (double v : {2.0, 1.0, 3.0}) {
        t.Append();
        t.Fields(0).SetAsFloat(v);
        t.Post();
    }
    // A descending index on K makes the view order 3, 2, 1.
    t.AddIndex("KIndex", "K", ixDescending);
    t.SetIndexName("KIndex");
    // First is the record holding 3; editing it to 0.5 moves it to the end once posted, so the
    // file holds 2, 1, 0.5.
    t.First();
    t.Edit();
    t.Fields(0).SetAsFloat(0.5);  // pending: written, and sorted to its place first
    const std::string bytes = BuildTableFile(t, Encoding::UTF8);
    QVERIFY(Bytes(bytes).endsWith("\"K\",\r\n2,\r\n1,\r\n0.5,\r\n1);\r\n"));
    QCOMPARE(t.State(), dsBrowse);
    // With three records the last is 2, so RecNo counts from zero here; the large write below ends
    // at 39999 of 40,000 for the same reason.
    QCOMPARE(t.RecNo(), 2);  // the cursor ends on the last record
    // Building from a closed table must not open it.
    t.Close();
    BuildTableFile(t, Encoding::UTF8);
    QVERIFY(!t.Active());  // an inactive table stays inactive
}

void TestTableFile::writeFileFailure() {
    Table t("cdsZDS1");
    Create(t, {{"K", ftFloat}});
    QTemporaryDir dir;
    // The subfolders do not exist, so the file cannot be created and the write throws.
    const std::string path = dir.filePath("missing/sub/x.zds").toStdString();
    const QString msg = Message([&] { WriteTableFile(path, Encoding::UTF8, '"', t); });
    // Only the start is compared: the path stands in quotes, and the rest of the text depends on
    // the system's reason.
    QVERIFY2(msg.startsWith(QString::fromStdString("Datei \"" + path + "\" kann nicht erstellt werden. ")),
             qPrintable(msg));
    const std::string ok = dir.filePath("x.zds").toStdString();
    // A writable path returns true; the file then holds the mark, the preamble, the names line and
    // count 1 of an empty table.
    QVERIFY(WriteTableFile(ok, Encoding::UTF8, '"', t));
    QFile f(QString::fromStdString(ok));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("\xEF\xBB\xBF") + kHead + "\"K\",\r\n1);\r\n");
}

// A file of several MiB goes to the disk in pieces while it is built: the pieces must join to the
// very text BuildTableFile gives (ANSI converted piece by piece), and no temporary file may stay.
void TestTableFile::writeLargeFileInPieces() {
    Table t("cdsZDS1");
    Create(t, {{"Text", ftString, 200}, {"Num", ftFloat}, {"Flag", ftBoolean}});
    for (int i = 0; i < 40000; ++i) {
        t.Append();
        // The texts mix quotes, a CR LF, a comma and non-ASCII letters, and their length varies
        // with i % 50, so record sizes differ and ANSI conversion meets such characters
        // throughout.
        t.Fields(0).SetAsString("Größe \"" + std::to_string(i) + "\" €\r\nzweite Zeile, Straße " +
                                std::string(static_cast<std::size_t>(i % 50), 'x'));
        // Every seventh record, those with i % 7 == 0, leaves Num null.
        if (i % 7) t.Fields(1).SetAsFloat(i / 7.0);
        t.Fields(2).SetAsBoolean(i % 3 == 0);
        t.Post();
    }
    for (Encoding enc : {Encoding::UTF8, Encoding::ANSI}) {
        QTemporaryDir dir;
        const std::string path = dir.filePath("big.zds").toStdString();
        // The in-memory builder for the same encoding is the reference that the written file must
        // equal byte for byte.
        const std::string expected = BuildTableFile(t, enc);
        // Over 3 MB, so the write is large enough to go to disk in several pieces.
        QVERIFY(expected.size() > 3'000'000);
        QVERIFY(WriteTableFile(path, enc, '"', t));
        QFile f(QString::fromStdString(path));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll() == Bytes(expected));
        // Hidden files are listed too, so a temporary file with a leading dot would fail the
        // comparison.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"big.zds"});
        QCOMPARE(t.RecNo(), 39999);  // the cursor ends on the last record
    }
}

// A write that the disk refuses part way, or that the user cancels at any step (before the first piece,
// between pieces, before the final rename): the message or the quiet Cancelled, the old bytes, and a
// folder holding only what it held.
void TestTableFile::failedOrCancelledWriteKeepsTheFile_data() {
    // Each row names one way the write is stopped; the slot below maps it to a file-size limit or
    // to the return value of the progress callback.
    QTest::addColumn<QString>("how");
    QTest::newRow("disk refuses") << "refuse";
    QTest::newRow("disk refuses the second block") << "refuse later";
    QTest::newRow("cancelled at the start") << "start";
    QTest::newRow("cancelled between pieces") << "middle";
    QTest::newRow("cancelled before the rename") << "end";
}

// A write stopped by the disk or by the callback must leave the earlier file untouched and no
// other file in the folder.
void TestTableFile::failedOrCancelledWriteKeepsTheFile() {
    QFETCH(QString, how);
    Table t("cdsZDS1");
    Create(t, {{"Text", ftString, 100}, {"Num", ftFloat}});
    for (int i = 0; i < 40000; ++i) {
        t.Append();
        t.Fields(0).SetAsString("record " + std::to_string(i) + std::string(40, 'x'));
        t.Fields(1).SetAsFloat(i);
        t.Post();
    }
    QTemporaryDir dir;
    const std::string path = dir.filePath("t.zds").toStdString();
    {
        // Earlier content that must still be there after the stopped write.
        std::ofstream old(path, std::ios::binary);
        old << "old bytes";
    }
    std::vector<std::uint64_t> reports;
    std::uint64_t totals = 0;
    // Returning false asks the writer to stop. "start" refuses the first report (done 0), "middle"
    // accepts only 0 and the total so the first report in between stops it, and "end" refuses only
    // done == total, just before the rename.
    const ProgressFn progress = [&](std::uint64_t done, std::uint64_t total) -> bool {
        reports.push_back(done);
        totals = total;
        if (how == "start") return done > 0;
        if (how == "middle") return done == 0 || done == total;
        if (how == "end") return done < total;
        return true;
    };
    QString message;
    bool cancelled = false;
    {
        // The first block of records takes about 500 kB; the second is built and written by the
        // second thread.
        FileSizeLimit limit(how == "refuse" ? 100000 : how == "refuse later" ? 700000 : RLIM_INFINITY);
        try {
            WriteTableFile(path, Encoding::UTF8, '"', t, progress);
        } catch (const Cancelled&) {
            cancelled = true;
        } catch (const Error& e) {
            message = QString::fromUtf8(e.what());
        }
    }
    if (how.startsWith("refuse")) {
        // The refusal names the path in quotes, followed by the system's text for a file beyond
        // the allowed size.
        QCOMPARE(message, QString::fromStdString("Datei \"" + path + "\" kann nicht erstellt werden. ") +
                              QStringLiteral("Die Datei ist zu groß"));
    } else {
        QVERIFY(cancelled);
        QCOMPARE(message, QString());
        // A cancel at the start has seen only the report for 0; the other two saw 0 and at least
        // one later report.
        QVERIFY(reports.size() >= (how == "start" ? 1u : 2u));
        // The total passed to the callback is the record count, 40,000, not a byte count.
        QCOMPARE(totals, std::uint64_t{40000});
    }
    QFile f(QString::fromStdString(path));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The old bytes survive, and System is listed as well, so no file of any kind was left beside
    // t.zds.
    QCOMPARE(f.readAll(), QByteArray("old bytes"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"t.zds"});
    QCOMPARE(t.State(), dsBrowse);
    // Without a stop the same write goes through, and the reports count up to the records.
    QVERIFY(WriteTableFile(path, Encoding::UTF8, '"', t, [&](std::uint64_t, std::uint64_t) { return true; }));
    QVERIFY(QFileInfo(QString::fromStdString(path)).size() > 2'000'000);
}

// Each row gives the text, the tokens the reader returns joined by "|" or "refused", and the kind
// letters of those tokens.
void TestTableFile::scan_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("tokens");  // joined by "|"; "refused" when the text is no table
    QTest::addColumn<QString>("kinds");
    // A minimal opening without the preamble's comment line; the reader only needs "Array(" and a
    // closing ")".
    const QByteArray a = "x = new Array(";
    // Tokens are names, values and the final count; kinds cover every token but the count, so
    // seven tokens give six letters, "SSSFNB".
    QTest::newRow("writer output") << QByteArray(kHead) +
                                          "\"A\",\"B\",\r\n\"x\",1.5,\r\nnull,true,\r\n2);\r\n"
                                   << "A|B|x|1.5|null|true|2"
                                   << "SSSFNB";
    QTest::newRow("first line missing") << a + "\"A\",3,1);"
                                        << "A|3|1"
                                        << "SF";
    QTest::newRow("empty text") << QByteArray() << "refused"
                                << "";
    // "array" in lower case is not found: the word is matched with its letter case.
    QTest::newRow("no Array") << QByteArray("x = new array(\"A\",1);") << "refused"
                              << "";
    QTest::newRow("no open parenthesis") << QByteArray("Array \"A\",1);") << "refused"
                                         << "";
    QTest::newRow("close before open") << QByteArray(") Array(\"A\",1") << "refused"
                                       << "";
    // The body ends at the text's last ")", so the comment's ",2)" becomes part of the body and
    // the count read is 2, which one name and one value cannot fill.
    QTest::newRow("parenthesis in trailing comment") << a + "\"A\",1); // ,2)"
                                                     << "refused"
                                                     << "";
    // The comment's ")" ends the body: the text before it is read as values.
    QTest::newRow("trailing comment moves the end") << a + "\"A\",\"x\",1); /* \"y\",1) */"
                                                    << "A|x|1);/*y|1"
                                                    << "SSS";
    // Apostrophes quote as well, and each quote kind may hold the other; 'it''s' is not a doubled
    // escape but two quoted tokens side by side, "it" and "s".
    QTest::newRow("apostrophes") << a + "'A\"',\"B'\",'it''s',2);"
                                 << "A\"|B'|it|s|2"
                                 << "SSSS";
    // The count may be written in hexadecimal with 0x or $; here 0x3 names three fields.
    QTest::newRow("hex count 0x") << a + "\"A\",\"B\",\"C\",0x3);"
                                  << "A|B|C|0x3"
                                  << "SSS";
    QTest::newRow("hex count $") << a + "\"A\",$1);"
                                 << "A|$1"
                                 << "S";
    // Zero and negative counts are refused, as is a count of 2 when only one token stands before
    // it.
    QTest::newRow("count 0") << a + "\"A\",0);"
                             << "refused"
                             << "";
    QTest::newRow("count negative") << a + "\"A\",-1);"
                                    << "refused"
                                    << "";
    QTest::newRow("count too large") << a + "\"A\",2);"
                                     << "refused"
                                     << "";
    // 4294967297 is 2^32 + 1, which would read as 1 if cut to 32 bits; it is refused instead.
    QTest::newRow("count beyond 32 bits") << a + "\"A\",4294967297);"
                                          << "refused"
                                          << "";
    // The count must be the last token, after the last comma; a trailing comma leaves an empty
    // final token, and a second number after the count is refused too.
    QTest::newRow("count missing") << a + "\"A\",1,);"
                                   << "refused"
                                   << "";
    QTest::newRow("comma after count") << a + "\"A\",1,1,);"
                                       << "refused"
                                       << "";
    // Two names and three values: 3 is not a multiple of 2, so the records cannot be filled.
    QTest::newRow("record one short") << a + "\"A\",\"B\",1,2,3,2);"
                                      << "refused"
                                      << "";
    // Line breaks do not mark records: the values 1, 2, 3, 4 are regrouped by the count into
    // records (1, 2) and (3, 4).
    QTest::newRow("short and long records shift") << a + "\"A\",\"B\",\r\n1,\r\n2,3,\r\n4,2);"
                                                  << "A|B|1|2|3|4|2"
                                                  << "SSFFFF";
    // Every name must be a quoted text; an unquoted 1 among the names is refused.
    QTest::newRow("name not quoted") << a + "\"A\",1,1,2);"
                                     << "refused"
                                     << "";
    // Only lower-case null, true and false are keywords; other spellings are neither keyword nor
    // number.
    QTest::newRow("NULL is no keyword") << a + "\"A\",NULL,1);"
                                        << "refused"
                                        << "";
    QTest::newRow("True is no keyword") << a + "\"A\",True,1);"
                                        << "refused"
                                        << "";
    // An empty token between two commas is refused.
    QTest::newRow("two commas") << a + "\"A\",1,,1);"
                                << "refused"
                                << "";
    // White space inside an unquoted value is removed, so "1 000" reads as 1000 and "t r\tue" as
    // the keyword true.
    QTest::newRow("white space inside values") << a + "\"A\",\"B\",1 000,t r\tue,2);"
                                               << "A|B|1000|true|2"
                                               << "SSFB";
    // White space beyond ASCII is removed as well, both between digits and at the ends of the
    // value.
    QTest::newRow("white space beyond ASCII") << a + "\"A\",\xC2\xA0"
                                                     "1\xE3\x80\x80"
                                                     "2\xE2\x80\xA8,1);"
                                              << "A|12|1"
                                              << "SF";
    // Control bytes at the ends of an unquoted value are dropped.
    QTest::newRow("control characters stripped at the ends") << a + "\"A\",\x01"
                                                                    "5\x02,1);"
                                                             << "A|5|1"
                                                             << "SF";
    QTest::newRow("escapes") << a + "\"A\",\"q\\\"b\\\\x\\n\\'\",1);"
                             << "A|q\"b\\xn'|1"
                             << "SS";
    // A backslash before a character of several bytes keeps all of its bytes.
    QTest::newRow("escaped multi-byte character") << a + "\"A\",\"\\\xC3\xA4\",1);"
                                                  << "A|\xC3\xA4|1"
                                                  << "SS";
    QTest::newRow("values span lines") << a + "\"A\",\"x\r\ny\",1);"
                                       << "A|x\r\ny|1"
                                       << "SS";
    // Two quoted tokens without a comma between them are still two tokens.
    QTest::newRow("quoted tokens without comma") << a + "\"A\"\"B\",\"x\"'y',2);"
                                                 << "A|B|x|y|2"
                                                 << "SSSS";
    // Unquoted text just before a quote joins the quoted text into one String token, "abcd".
    QTest::newRow("unquoted text before a quote") << a + "\"A\",ab\"cd\",1);"
                                                  << "A|abcd|1"
                                                  << "SS";
    // Text after a closing quote starts the next token and joins the quoted text that follows, so
    // "x"y,"z" gives x and yz.
    QTest::newRow("text after a quote joins the next") << a + "\"A\",\"x\"y,\"z\",1);"
                                                       << "A|x|yz|1"
                                                       << "SSS";
    // Outside quotes a backslash is dropped, so 1\2 reads as the number 12.
    QTest::newRow("backslash outside quotes ignored") << a + "\"A\",1\\2,1);"
                                                      << "A|12|1"
                                                      << "SF";
    QTest::newRow("keywords quoted are strings") << a + "\"A\",\"null\",\"true\",1);"
                                                 << "A|null|true|1"
                                                 << "SSS";
    // The reader takes e5, a lone point and 5. as numbers; in load_data below the loader cannot
    // store e5.
    QTest::newRow("number forms") << a + "\"A\",e5,.,5.,-.5E+3,1);"
                                  << "A|e5|.|5.|-.5E+3|1"
                                  << "SFFFF";
    // Long unquoted runs, so that every byte that ends or interrupts one falls beyond the first 16.
    QTest::newRow("long number, white space inside")
        << a + "\"A\",-12345678901234567890 1234\t5678901234\xC2\xA0"
               "567890.5\xE3\x80\x80"
               "E+12,1);"
        << "A|-1234567890123456789012345678901234567890.5E+12|1"
        << "SF";
    // The backslash sits past the first 16 bytes of the run and is still dropped.
    QTest::newRow("long number, backslash inside") << a + "\"A\",123456789012345678\\9,1);"
                                                   << "A|1234567890123456789|1"
                                                   << "SF";
    QTest::newRow("long text before a quote") << a + "\"A\",abcdefghijklmnop\xC3\xA4qrstuvwxyz'x',1);"
                                              << "A|abcdefghijklmnop\xC3\xA4qrstuvwxyzx|1"
                                              << "SS";
    // Twenty digits followed by x are neither a number nor quoted, so the text is refused; "1e"
    // likewise has no digits in its exponent.
    QTest::newRow("long text, no number") << a + "\"A\",12345678901234567890x,1);"
                                          << "refused"
                                          << "";
    QTest::newRow("not numbers") << a + "\"A\",1e,1);"
                                 << "refused"
                                 << "";
    QTest::newRow("unterminated quote") << a + "\"A\",\"abc);"
                                        << "refused"
                                        << "";
}

// Each row checks the reader, and for refused texts also that the loader refuses and keeps the
// target table.
void TestTableFile::scan() {
    QFETCH(QByteArray, text);
    QFETCH(QString, tokens);
    QFETCH(QString, kinds);
    // The vector starts with a stale entry, so the comparison shows the reader replaces the tokens
    // rather than adding to them.
    std::vector<std::string> tok{"stale"};
    std::vector<FieldType> kind;
    const bool ok = ScanTableText(View(text), Encoding::UTF8, tok, kind);
    if (tokens == "refused") {
        QVERIFY(!ok);
        // The loader refuses it as well and leaves the target alone.
        Table t("cdsZDS1");
        Create(t, {{"Keep", ftFloat}});
        // The loader gives false for the same text and leaves the table open with its own field.
        QVERIFY(!LoadTableBytes(View(text), Encoding::UTF8, t));
        QVERIFY(t.Active());
        QCOMPARE(t.Fields(0).FieldName(), std::string("Keep"));
        return;
    }
    QVERIFY(ok);
    QStringList got;
    for (const std::string& s : tok) got << QString::fromStdString(s);
    QCOMPARE(got.join('|'), tokens);
    QCOMPARE(KindLetters(kind), kinds);
}

// The byte-order mark, reading UTF-8 bytes as ANSI, and UTF-8 decoding that fails.
void TestTableFile::scanDecoding() {
    std::vector<std::string> tok;
    std::vector<FieldType> kind;
    // A byte-order mark stands before the array and plays no part.
    const QByteArray utf8 = "\xEF\xBB\xBFx = new Array(\"\xC3\xA4\",1);";
    QVERIFY(ScanTableText(View(utf8), Encoding::UTF8, tok, kind));
    QCOMPARE(tok[0], std::string("\xC3\xA4"));
    // UTF-8 read as ANSI: every byte becomes a character of the code page.
    QVERIFY(ScanTableText(View(utf8), Encoding::ANSI, tok, kind));
    QCOMPARE(tok[0], std::string("\xC3\x83\xC2\xA4"));
    // ANSI bytes that are no UTF-8 fail to decode; the failure is raised, not returned.
    const QByteArray ansi =
        "x = new Array(\"Gr\xF6\xDF"
        "e\",1);";
    // Bytes that are not UTF-8 make the reader throw the decoding message rather than return
    // false; the loader does the same.
    QCOMPARE(Message([&] { ScanTableText(View(ansi), Encoding::UTF8, tok, kind); }),
             QString::fromUtf8(kNoUnicodeMappingMessage));
    Table t("cdsZDS1");
    QCOMPARE(Message([&] { LoadTableBytes(View(ansi), Encoding::UTF8, t); }),
             QString::fromUtf8(kNoUnicodeMappingMessage));
    // The same bytes read as ANSI load, and the name comes back as its UTF-8 text.
    QVERIFY(LoadTableBytes(View(ansi), Encoding::ANSI, t));
    t.Open();
    QCOMPARE(t.Fields(0).FieldName(), std::string("Größe"));
}

// Each row holds one column's values; the expected width is the longest value as written, before
// the loader adds 16.
void TestTableFile::infer_data() {
    QTest::addColumn<QByteArray>("values");  // the values of one column, comma-terminated
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("width");  // before the loader's +16
    QTest::newRow("numbers") << QByteArray("1,null,2.5,") << int(ftFloat) << 0;
    QTest::newRow("booleans") << QByteArray("true,false,null,") << int(ftBoolean) << 0;
    // Three characters of two bytes each give width 3: the width counts characters, not bytes.
    QTest::newRow("strings") << QByteArray("\"ab\",\"\xC3\xA4\xC3\xB6\xC3\xBC\",") << int(ftString) << 3;
    QTest::newRow("quoted number makes String") << QByteArray("\"1\",2,") << int(ftString) << 1;
    QTest::newRow("strings and a number") << QByteArray("\"abc\",\"12345678\",5,") << int(ftString) << 8;
    // A number, a null and a keyword in one column make it String, and its width comes from the
    // longest text written.
    QTest::newRow("number, null, boolean") << QByteArray("1.5,null,true,") << int(ftString) << 4;
    // Every value counts, also those before the column turned String: nothing is cut when loading.
    QTest::newRow("long number before a string")
        << QByteArray("123456789012345678,\"a\",") << int(ftString) << 18;
    // Without any text to measure, a column gets width 16, which the loader makes 32; a column of
    // empty texts gets width 0.
    QTest::newRow("only nulls") << QByteArray("null,null,") << int(ftString) << 16;
    QTest::newRow("no records") << QByteArray() << int(ftString) << 16;
    QTest::newRow("empty strings") << QByteArray("\"\",") << int(ftString) << 0;
}

// The scanned tokens feed the type inference, and both loaders must settle the same type.
void TestTableFile::infer() {
    QFETCH(QByteArray, values);
    QFETCH(int, type);
    QFETCH(int, width);
    // A single field "A", then the row's values, then the count 1.
    const QByteArray text = "x = new Array(\"A\"," + values + "1);";
    std::vector<std::string> tok;
    std::vector<FieldType> kind;
    QVERIFY(ScanTableText(View(text), Encoding::UTF8, tok, kind));
    std::vector<FieldType> types;
    std::vector<int> widths;
    InferFieldTypes(tok, kind, types, widths);
    QCOMPARE(int(types.size()), 1);
    QCOMPARE(int(types[0]), type);
    QCOMPARE(widths[0], width);
    // The loader settles the same type, String sizes 16 wider.
    Table t("cdsZDS1");
    // Both the single-pass loader and the two-pass one load into the same table in turn; each load
    // replaces the table's fields.
    for (bool exact : {false, true}) {
        QVERIFY(exact ? LoadTableBytesTwoPass(View(text), Encoding::UTF8, t)
                      : LoadTableBytes(View(text), Encoding::UTF8, t));
        t.Open();
        QCOMPARE(int(t.Fields(0).DataType()), type);
        if (type == ftString) QCOMPARE(t.Fields(0).Size(), width + 16);
    }
}

// Each row gives a body, the field types as Types prints them (or "refused"), and the cells in
// record order.
void TestTableFile::load_data() {
    QTest::addColumn<QByteArray>("body");  // between "new Array(" and ");"
    QTest::addColumn<QString>("types");    // "refused" when loading fails
    QTest::addColumn<QStringList>("cells");
    // "abc" is the longest text, so 3 + 16 = 19; booleans read back as the texts "Wahr" and
    // "Falsch", and -2.5E2 as -250.
    QTest::newRow("types per column") << QByteArray("\"S\",\"N\",\"B\",\"abc\",1,true,\"de\",-2.5E2,false,3")
                                      << "S19 F B" << QStringList{"abc", "1", "Wahr", "de", "-250", "Falsch"};
    QTest::newRow("one record, last field a number")
        << QByteArray("\"A\",\"B\",\"x\",7,2") << "S17 F" << QStringList{"x", "7"};
    // Without records no value can be measured: each String field is 16 + 16 = 32 wide.
    QTest::newRow("no records") << QByteArray("\"A\",\"B\",2") << "S32 S32" << QStringList{};
    // A mixed column keeps each value's written text, but null stays null; "true" sets the width 4
    // + 16 = 20.
    QTest::newRow("mixed column keeps texts")
        << QByteArray("\"A\",1.5,null,true,1") << "S20" << QStringList{"1.5", "<null>", "true"};
    QTest::newRow("quoted null is text")
        << QByteArray("\"A\",\"null\",\"x\",1") << "S20" << QStringList{"null", "x"};
    // The width counts the three characters as written, giving 19, while the stored cell drops the
    // trailing spaces.
    QTest::newRow("trailing spaces dropped") << QByteArray("\"A\",\"x  \",1") << "S19" << QStringList{"x"};
    // The explicit length 17 keeps the NUL in the body; the width counts all five characters, 5 +
    // 16 = 21, but the stored text ends at the NUL.
    QTest::newRow("text ends at a NUL")
        << QByteArray("\"A\",\"ab\0cd\",\"e\",1", 17) << "S21" << QStringList{"ab", "e"};
    // White space after the count is allowed; the count 2 still splits 1 and true into two fields.
    QTest::newRow("count followed by a no-break space")
        << QByteArray("\"A\",\"B\",1,true,2\xC2\xA0") << "F B" << QStringList{"1", "Wahr"};
    // Field names must differ beyond letter case.
    QTest::newRow("names differ in case")
        << QByteArray("\"Price\",\"price\",1,2,2") << "refused" << QStringList{};
    QTest::newRow("empty name") << QByteArray("\"\",1,1") << "refused" << QStringList{};
    // e5 passes the reader as a number but cannot be stored as one, so the whole load is refused.
    QTest::newRow("number the loader cannot store")
        << QByteArray("\"A\",1,e5,1") << "refused" << QStringList{};
    // A point without digits counts as 0, with or without a sign or an exponent that has digits;
    // ".e" has neither, and 1E999 lies beyond double, so both are refused.
    QTest::newRow("point without digits is 0")
        << QByteArray("\"A\",.,-.e5,+ .E-2,7,1") << "F" << QStringList{"0", "0", "0", "7"};
    QTest::newRow("point without digits, exponent without digits")
        << QByteArray("\"A\",.,.e,1") << "refused" << QStringList{};
    QTest::newRow("number beyond double") << QByteArray("\"A\",1E999,1") << "refused" << QStringList{};
}

// The single-pass loader leaves the table closed whether it loads or refuses, and the two-pass
// loader must give the same table or the same refusal.
void TestTableFile::load() {
    QFETCH(QByteArray, body);
    QFETCH(QString, types);
    QFETCH(QStringList, cells);
    const QByteArray text = "x = new Array(" + body + ");";
    Table t("cdsZDS1");
    const bool ok = LoadTableBytes(View(text), Encoding::UTF8, t);
    QVERIFY(!t.Active());  // loaded or failed, the table is closed
    if (types == "refused") {
        QVERIFY(!ok);
        QVERIFY(!LoadTableBytesTwoPass(View(text), Encoding::UTF8, t));
        return;
    }
    QVERIFY(ok);
    t.Open();
    QCOMPARE(Types(t), types);
    QCOMPARE(Cells(t), cells);
    // The exact two passes give the same table as the loader's single-pass shortcut.
    Table exact("cdsZDS1");
    QVERIFY(LoadTableBytesTwoPass(View(text), Encoding::UTF8, exact));
    exact.Open();
    QCOMPARE(Types(exact), types);
    QCOMPARE(Cells(exact), cells);
}

// 9007199254740993 is 2^53 + 1, which no double holds exactly, and 1e23 is not exact either; such
// numbers test rounding beyond the exact range.
void TestTableFile::loadFloatsExactly_data() {
    // Runs of eight digits and more, the edges of the exact shortcut (19 digits, 2^53, 10^22) and
    // just beyond them, where the value must still be the correctly rounded one.
    QTest::addColumn<QString>("number");
    for (const char* n : {"0",
                          "-0",
                          "+2.5",
                          "5.",
                          ".5",
                          "12345678",
                          "123456789",
                          "8857013.37528331",
                          "-5.00685139371065E-6",
                          "1.5e0003",
                          "9007199254740992",
                          "9007199254740993",
                          "1234567890123456789",
                          "12345678901234567890",
                          "00000000000000000001.5",
                          "0.000000000000000000001",
                          "1e22",
                          "1e23",
                          "1e-22",
                          "1e-23",
                          "123456789.123456789e-5",
                          "2.2250738585072014E-308",
                          "1.7976931348623157E308"})
        QTest::newRow(n) << QString::fromLatin1(n);
}

// Compared as bits, so -0 and 0 are told apart and no tolerance hides a last-bit difference.
void TestTableFile::loadFloatsExactly() {
    // Every way of loading stores the value the typed cell's conversion gives, to the bit.
    QFETCH(QString, number);
    const std::string n = number.toStdString();
    const auto expected = text::ParseFloat(n);
    QVERIFY(expected);
    // One field and three records: the number, a null, and the number again; rows 0 and 2 are
    // checked.
    const std::string text = "x = new Array(\"A\"," + n + ",null," + n + ",1);";
    const auto bits = [](double v) { return std::bit_cast<quint64>(v); };
    Table single("cdsZDS1");
    Table exact("cdsZDS1");
    Table pieces("cdsZDS1");
    Table onOneThread("cdsZDS1");
    QVERIFY(LoadTableBytes(text, Encoding::UTF8, single));
    QVERIFY(LoadTableBytesTwoPass(text, Encoding::UTF8, exact));
    // Pieces of seven bytes cut the longer numbers across piece ends, on two threads and on one.
    QVERIFY(LoadTableBytesInPieces(text, Encoding::UTF8, pieces, 7, true));
    QVERIFY(LoadTableBytesInPieces(text, Encoding::UTF8, onOneThread, 7, false));
    for (Table* t : {&single, &exact, &pieces, &onOneThread}) {
        t->Open();
        QCOMPARE(t->Fields(0).DataType(), ftFloat);
        QCOMPARE(bits(t->FloatAt(0, 0)), bits(*expected));
        QCOMPARE(bits(t->FloatAt(2, 0)), bits(*expected));
    }
}

// Two hundred thousand names and values make one record; the last value must come back in place.
void TestTableFile::loadVeryManyColumns() {
    // One record of 200,000 fields, as an import of one long line makes: the names are checked and the
    // columns sized by what the file holds, not by a fixed guess per column (which cost gigabytes).
    const int n = 200000;
    std::string text = "x = new Array(";
    for (int i = 0; i < n; ++i) text += "\"F" + std::to_string(i) + "\",";
    for (int i = 0; i < n; ++i) text += "\"v" + std::to_string(i) + "\",";
    text += std::to_string(n) + ");";
    Table t("cdsZDS1");
    QVERIFY(LoadTableBytes(text, Encoding::UTF8, t));
    t.Open();
    QCOMPARE(t.FieldCount(), n);
    QCOMPARE(t.RecordCount(), 1);
    QCOMPARE(t.AsStringAt(0, n - 1), "v" + std::to_string(n - 1));
    // A duplicate among them is still found.
    text.replace(text.find("\"F7\""), 4, "\"f1\"");
    QVERIFY(!LoadTableBytes(text, Encoding::UTF8, t));
}

// A failed load closes a table that had records and an index, and a good load clears the index
// settings.
void TestTableFile::loadFailureClosesRefusalKeeps() {
    Table t("cdsZDS1");
    Create(t, {{"Keep", ftString, 5}});
    t.Append();
    t.Fields(0).SetAsString("mine");
    t.Post();
    t.AddIndex("KeepIndex", "Keep");
    t.SetIndexName("KeepIndex");
    // A failure while building closes the table.
    QVERIFY(!LoadTableBytes("x = new Array(\"A\",\"a\",1,2,2);", Encoding::UTF8, t));
    QVERIFY(!t.Active());
    // A successful load clears the index settings.
    QVERIFY(LoadTableBytes("x = new Array(\"A\",1,1);", Encoding::UTF8, t));
    QCOMPARE(t.IndexName(), std::string());
    QVERIFY(t.IndexDefs().empty());
}

void TestTableFile::loadMissingFile() {
    QTemporaryDir dir;
    const std::string path = dir.filePath("nope.zds").toStdString();
    Table t("cdsZDS1");
    const QString msg = Message([&] { LoadTableFile(path, Encoding::UTF8, t); });
    // The message names the path without quotes, unlike the write error above.
    QVERIFY2(msg.startsWith(QString::fromStdString("Datei " + path + " kann nicht geöffnet werden. ")),
             qPrintable(msg));
}

// A refused file names its first fault, with the file's line, for the second line of the open error; a good
// file leaves no reason.
void TestTableFile::refusedFileSaysWhy_data() {
    QTest::addColumn<QByteArray>("body");  // after "x = new Array("; "" for a text without that header
    QTest::addColumn<QString>("reason");
    QTest::newRow("no header") << QByteArray()
                               << "The text has no \"Array(\" header: it is not a table of this format.";
    QTest::newRow("no closing parenthesis")
        << QByteArray("\"A\",\r\n1,\r\n1;")
        << "The closing \")\" of the table is missing: the file may be cut off.";
    QTest::newRow("quote left open") << QByteArray("\"A\",\r\n\"x,\r\n1);")
                                     << "A quoted text that begins in line 4 is not closed.";
    QTest::newRow("two commas") << QByteArray("\"A\",\"B\",\r\n1,,2,\r\n2);")
                                << "A value is missing in line 4: two commas with nothing between them.";
    QTest::newRow("no field count")
        << QByteArray("\"A\",\r\n1,\r\nx);")
        << "The table does not end with its field count (a whole number from 1 after "
           "the last comma) but with \"x\".";
    QTest::newRow("field count 0")
        << QByteArray("\"A\",\r\n0);")
        << "The table does not end with its field count (a whole number from 1 after "
           "the last comma) but with \"0\".";
    // A count of 3 where only two tokens stand before it: one name too few.
    QTest::newRow("fewer names than the count")
        << QByteArray("\"A\",\"B\",\r\n3);")
        << "The file names 3 fields but holds only 2 field names and values.";
    QTest::newRow("unquoted name") << QByteArray("\"A\",\r\nB,\r\n1,2,\r\n2);")
                                   << "Field name 2 in line 4 is no quoted text but \"B\".";
    QTest::newRow("no number")
        << QByteArray("\"A\",\"Price\",\r\n1,2,\r\n3,4x,\r\n2);")
        << "The value \"4x\" of the field \"Price\" in line 5 is no number, true, false or "
           "null.";
    // Three values for two fields leave the last record with one of them.
    QTest::newRow("count does not match")
        << QByteArray("\"A\",\"B\",\r\n1,2,\r\n3,\r\n2);")
        << "The field count 2 does not match the values: the last record holds 1 "
           "of them.";
    QTest::newRow("empty name") << QByteArray("\"A\",\"\",\r\n1,2,\r\n2);") << "Field 2 has no name.";
    // The reason names the second of the two names.
    QTest::newRow("names alike") << QByteArray("\"Price\",\"price\",\r\n1,2,\r\n2);")
                                 << "Two fields have the name \"price\" (letter case aside).";
    QTest::newRow("loaded") << QByteArray("\"A\",\"B\",\r\n1,\"x\",\r\n2);") << QString();
}

// The reason starts "stale", so a good load must clear it; {} passes no progress callback.
void TestTableFile::refusedFileSaysWhy() {
    QFETCH(QByteArray, body);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath("t.zds");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(body.isEmpty() ? QByteArray("this is no table\r\n")
                           : "/* header */\r\nx = new Array(\r\n" + body);
    f.close();
    Table t("cdsZDS1");
    std::string why = "stale";
    const bool loaded = LoadTableFile(path.toStdString(), Encoding::UTF8, t, {}, why);
    QCOMPARE(loaded, reason.isEmpty());
    QCOMPARE(QString::fromStdString(why), reason);
    if (loaded) return;
    // The reason is the loader's own: the same text in memory is refused just as well.
    QVERIFY(!LoadTableBytes(View(body.isEmpty() ? QByteArray("this is no table") : "x = new Array(" + body),
                            Encoding::UTF8, t));
}

// A file is read and checked in pieces (1 MiB is a multiple of their size): a character split by a
// piece's end must pass, and a damaged one there must still be caught, wherever the split falls.
void TestTableFile::loadChecksUtf8AcrossPieces_data() {
    QTest::addColumn<QByteArray>("character");
    QTest::addColumn<bool>("valid");
    QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x98\x80") << true;
    QTest::newRow("three bytes") << QByteArray("\xE2\x82\xAC") << true;
    QTest::newRow("lead without its last byte") << QByteArray(
                                                       "\xF0\x9F\x98"
                                                       "a")
                                                << false;
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
    QTest::newRow("five continuation bytes") << QByteArray("\xE2\x82\xAC\x80\x80\x80\x80\x80") << false;
}

// For each split from 0 to the character's length, the character starts that many bytes before the
// first 1 MiB piece ends: with split 2 of four bytes, two fall in each piece.
void TestTableFile::loadChecksUtf8AcrossPieces() {
    QFETCH(QByteArray, character);
    QFETCH(bool, valid);
    constexpr qsizetype kPiece = 1 << 20;
    for (qsizetype split = 0; split <= character.size(); ++split) {
        // The character starts `split` bytes before the first piece ends.
        const QByteArray head = QByteArray(kHead) + "\"T\",\r\n\"";
        // The padding makes head plus padding exactly kPiece − split bytes long, which places the
        // character's first byte there.
        const QByteArray value = QByteArray(kPiece - head.size() - split, 'a') + character;
        const QByteArray bytes = head + value + "\",\r\n1);\r\n";
        QTemporaryDir dir;
        const QString path = dir.filePath("t.zds");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        Table t("cdsZDS1");
        // A damaged character must throw the decoding message wherever the split falls.
        if (!valid) {
            QCOMPARE(Message([&] { LoadTableFile(path.toStdString(), Encoding::UTF8, t); }),
                     QString::fromUtf8(kNoUnicodeMappingMessage));
            continue;
        }
        QVERIFY(LoadTableFile(path.toStdString(), Encoding::UTF8, t));
        t.Open();
        QCOMPARE(t.RecordCount(), 1);
        // The value comes back whole, so a character split by the piece end was joined, not
        // dropped or doubled.
        QVERIFY(t.StringAt(0, 0) == value.toStdString());
    }
}

namespace {

// What a load gives: the types and cells, "refused", or the message of what it threw.
QString LoadOutcome(Table& t, const std::function<bool()>& load) {
    // A load gives one text: "refused", "threw" with the message, or the types and cells; so
    // outcomes of any kind compare with one QCOMPARE.
    try {
        if (!load()) return "refused";
    } catch (const std::exception& e) {
        return "threw " + QString::fromUtf8(e.what());
    }
    t.Open();
    const QString outcome = Types(t) + " | " + Cells(t).join('|');
    // The table is closed again after reading, as a load leaves it.
    t.Close();
    return outcome;
}

}  // namespace

// Rows that load, rows the loader refuses and rows that fail to decode; the test compares each
// piece size with the whole-text outcome, whatever it is.
void TestTableFile::loadInPieces_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("encoding");
    const int utf8 = int(Encoding::UTF8);
    QTest::newRow("writer's form")
        << QByteArray(kHead) + "\"A\",\"B\",\"C\",\r\n\"x\",1.5,true,\r\n\"yz\",-2,false,\r\n3);\r\n"
        << utf8;
    QTest::newRow("escapes, both quotes, line break in a value")
        << QByteArray("x = new Array('A',\"B\",'it\\'s',\"a\\\\b\\\"c\r\nd\",\"\",'',2);") << utf8;
    QTest::newRow("white space beyond ASCII between values")
        << QByteArray("x = new Array(\"A\",\"B\",\xC2\xA0 1 \xE2\x80\x83,\xE3\x80\x80true,2);") << utf8;
    QTest::newRow("characters of several bytes in values and names")
        << QByteArray("new Array(\"N\xC3\xA4me\",\"\xF0\x9F\x98\x80\xE2\x82\xAC\",\"\xC3\xBC\",1);") << utf8;
    QTest::newRow("text before an opening quote joins the token")
        << QByteArray("new Array(\"A\",ab\"cd\",\"e\"f,1);") << utf8;
    QTest::newRow("a ) in a trailing comment ends the body there")
        << QByteArray("new Array(\"A\",\"B\",1,2,2); // (x)") << utf8;
    QTest::newRow("nulls, then a type") << QByteArray("new Array(\"A\",null,null,.,2.5,1);") << utf8;
    QTest::newRow("column turns String") << QByteArray("new Array(\"A\",1,true,\"t\",1);") << utf8;
    QTest::newRow("number in a String column, numbers after it")
        << QByteArray("new Array(\"A\",\"B\",\"t\",1.5,2.5,3,\"u\",-4e-30,2);") << utf8;
    QTest::newRow("number the loader cannot store") << QByteArray("new Array(\"A\",1,e5,1);") << utf8;
    // The explicit length 28 keeps the NUL inside the body.
    QTest::newRow("text ends at a NUL, one piece on")
        << QByteArray("new Array(\"A\",\"ab\",\"c\0d\",1);", 28) << utf8;
    // White space inside the hexadecimal count is removed, so "0x 2" reads as 2.
    QTest::newRow("count in hexadecimal, spaced") << QByteArray("new Array(\"A\",\"B\",1,2, 0x 2 );") << utf8;
    QTest::newRow("wrong count") << QByteArray("new Array(\"A\",\"B\",1,2,3);") << utf8;
    QTest::newRow("count not after the last comma") << QByteArray("new Array(\"A\",1,1,);") << utf8;
    QTest::newRow("same names") << QByteArray("new Array(\"A\",\"a\",1,2,2);") << utf8;
    QTest::newRow("no Array") << QByteArray("new array(\"A\",1);") << utf8;
    QTest::newRow("no closing parenthesis") << QByteArray("new Array(\"A\",1;") << utf8;
    QTest::newRow("empty") << QByteArray() << utf8;
    // Broken bytes after the closing parenthesis: the piece loaders must give whatever the
    // whole-text load gives.
    QTest::newRow("broken UTF-8 after the body") << QByteArray("new Array(\"A\",\"x\",1); \xC3(") << utf8;
    QTest::newRow("broken UTF-8 in a refused file") << QByteArray("new Array(\"A\",1,,1); \xE2\x82") << utf8;
    QTest::newRow("ANSI") << QByteArray(
                                 "new Array(\"Gr\xF6\xDF"
                                 "e\",\"\x80 \xA0\",\"\x81\",1);")
                          << int(Encoding::ANSI);
    QTest::newRow("UTF-8 read as ANSI")
        << QByteArray("\xEF\xBB\xBFnew Array(\"A\",\"\xC3\xBC\",1);") << int(Encoding::ANSI);
}

// Piece sizes of one, two, three, five and sixteen bytes, and 1 MiB; each on one thread and on
// two.
void TestTableFile::loadInPieces() {
    // Every piece size from one byte up, on one thread and on two: the same outcome as the whole text.
    QFETCH(QByteArray, text);
    QFETCH(int, encoding);
    const auto enc = Encoding(encoding);
    Table whole("cdsZDS1");
    const QString expected = LoadOutcome(whole, [&] { return LoadTableBytes(View(text), enc, whole); });
    for (bool twoThreads : {false, true}) {
        for (std::size_t piece : {1, 2, 3, 5, 16, 1 << 20}) {
            Table t("cdsZDS1");
            const QString got =
                LoadOutcome(t, [&] { return LoadTableBytesInPieces(View(text), enc, t, piece, twoThreads); });
            // QCOMPARE inside the loops does not say which combination failed; the warning does.
            if (got != expected) qWarning() << "pieces of" << piece << "bytes, two threads" << twoThreads;
            QCOMPARE(got, expected);
        }
    }
}

// More than 5 MiB, so reading the file takes several pieces.
void TestTableFile::loadLargeFileOnTwoThreads() {
    // A file of several pieces with every kind of value, escapes and line breaks inside values: read
    // from the disk in pieces on two threads, it gives the table the whole text gives.
    std::string text = kHead;
    text += "\"Name\",\"Num\",\"Flag\",\"Mixed\",\r\n";
    for (int i = 0; i < 160000; ++i) {
        // Every seventh name holds escaped quotes and backslashes, a CR LF and a character of two
        // bytes.
        text += "\"n" + std::to_string(i) + (i % 7 == 0 ? "\\\"q\\\\\r\n\xC3\xA4\"," : "\",");
        text += i % 11 == 0 ? "null," : std::to_string(i * 0.25) + ",";
        text += i % 2 ? "true," : "false,";
        // Mixed holds numbers, quoted texts and nulls, so it loads as String.
        text += i % 3 == 0 ? "1," : i % 3 == 1 ? "'s'," : "null,";
        text += "\r\n";
    }
    text += "4);\r\n";
    QVERIFY(text.size() > (std::size_t{5} << 20));
    QTemporaryDir dir;
    const std::string path = dir.filePath("large.zds").toStdString();
    std::ofstream(path, std::ios::binary) << text;
    Table fromFile("cdsZDS1");
    Table fromBytes("cdsZDS1");
    const QString got = LoadOutcome(fromFile, [&] { return LoadTableFile(path, Encoding::UTF8, fromFile); });
    QCOMPARE(got, LoadOutcome(fromBytes, [&] { return LoadTableBytes(text, Encoding::UTF8, fromBytes); }));
    // A refusal or an exception would begin with "refused" or "threw", so "S" shows the load
    // succeeded.
    QVERIFY(got.startsWith("S"));
    // The same file with a broken character near its end throws the decoding message.
    text[text.size() - 20] = '\xFF';
    std::ofstream(path, std::ios::binary) << text;
    Table t("cdsZDS1");
    QCOMPARE(Message([&] { LoadTableFile(path, Encoding::UTF8, t); }),
             QString::fromUtf8(kNoUnicodeMappingMessage));
}

// Progress runs from 0 to the file's size, and a cancel at any report leaves the table as it was.
void TestTableFile::loadProgressAndCancel() {
    std::string text = kHead;
    text += "\"A\",\"B\",\r\n";
    for (int i = 0; i < 400000; ++i)
        text += "\"value " + std::to_string(i) + "\"," + std::to_string(i) + ",\r\n";
    text += "2);\r\n";
    QTemporaryDir dir;
    const std::string path = dir.filePath("p.zds").toStdString();
    std::ofstream(path, std::ios::binary) << text;
    // A complete load reports from 0 to the file's size, in steps that never go back.
    std::vector<std::uint64_t> seen;
    Table loaded("cdsZDS1");
    // The total must be the file's size, or the callback stops the load and the QVERIFY fails.
    QVERIFY(LoadTableFile(path, Encoding::UTF8, loaded, [&](std::uint64_t done, std::uint64_t total) {
        if (total != text.size()) return false;
        seen.push_back(done);
        return true;
    }));
    QVERIFY(seen.size() > 3);
    QCOMPARE(seen.front(), std::uint64_t{0});
    QCOMPARE(seen.back(), std::uint64_t(text.size()));
    QVERIFY(std::is_sorted(seen.begin(), seen.end()));
    // Cancelled before the first piece, in the middle, and at the very end: the table keeps its content.
    for (int stopAt : {1, 3, int(seen.size())}) {
        Table t("cdsZDS1");
        Create(t, {{"Keep", ftString, 5}});
        t.Append();
        t.Fields(0).SetAsString("mine");
        t.Post();
        QVERIFY(t.Active());
        int calls = 0;
        bool cancelled = false;
        try {
            LoadTableFile(path, Encoding::UTF8, t,
                          [&](std::uint64_t, std::uint64_t) { return ++calls < stopAt; });
        } catch (const Cancelled&) {
            cancelled = true;
        }
        QVERIFY(cancelled);
        QVERIFY(t.Active());
        QCOMPARE(t.RecordCount(), 1);
        QCOMPARE(t.Fields(0).AsString(), std::string("mine"));
    }
}

// A table written to disk and loaded back in each encoding: names, types, nulls and values must
// survive.
void TestTableFile::roundTrip() {
    for (Encoding enc : {Encoding::UTF8, Encoding::ANSI}) {
        Table t("cdsZDS1");
        Create(t, {{"Text", ftString, 40},
                   {"Int", ftInteger},
                   {"Num", ftFloat},
                   {"Flag", ftBoolean},
                   {"Empty", ftString, 4},
                   {"Q\"n\\'", ftString, 10}});
        const char* texts[] = {
            "plain", "quote \" and \\ back\\\"slash", "line\r\nbreak, comma", "null", "Größe €", "'apos'"};
        for (int i = 0; i < 6; ++i) {
            t.Append();
            t.Fields(0).SetAsString(texts[i]);
            // Values near the 32-bit minimum; the record with i == 2 leaves Int null.
            if (i != 2) t.Fields(1).SetAsInteger(i * 1000 - 2147483647);
            // The exponent grows by five per record and the sign changes at i = 3, which holds 0.
            t.Fields(2).SetAsFloat(i == 3 ? 0 : (i - 2.5) * 1.234567890123e-7 * std::pow(10.0, i * 5));
            if (i != 4) t.Fields(3).SetAsBoolean(i % 2);
            if (i == 1) t.Fields(4).SetAsString("");
            t.Post();
        }
        QTemporaryDir dir;
        const std::string path = dir.filePath("t.zds").toStdString();
        QVERIFY(WriteTableFile(path, enc, '"', t));
        Table back("cdsZDS1");
        QVERIFY(LoadTableFile(path, enc, back));
        back.Open();
        QCOMPARE(back.FieldCount(), 6);
        QCOMPARE(back.Fields(5).FieldName(), std::string("Q\"n\\'"));  // names are escaped like values
        // Int loads as F; Text is 25 characters long at most, 25 + 16 = 41; Empty has one "" and
        // nulls, 4 + 16 = 20; the last column is all null, 16 + 16 = 32.
        QCOMPARE(Types(back), QString("S41 F F B S20 S32"));           // null counts its four characters
        QCOMPARE(back.RecordCount(), 6);
        for (int r = 0; r < 6; ++r) {
            for (int f = 0; f < 6; ++f) {
                QCOMPARE(back.IsNullAt(r, f), t.IsNullAt(r, f));
                if (t.IsNullAt(r, f)) continue;
                if (f == 2) {
                    QCOMPARE(back.FloatAt(r, f), t.FloatAt(r, f));  // 15 digits are enough for these
                } else if (f == 1) {
                    // Integers come back in a float field, so they are compared as double.
                    QCOMPARE(back.FloatAt(r, f), double(t.IntegerAt(r, f)));
                } else {
                    QCOMPARE(back.AsStringAt(r, f), t.AsStringAt(r, f));
                }
            }
        }
    }
}

// Every attempt runs in both encodings, and the reader, the single-pass loader and the two-pass
// loader must agree.
void TestTableFile::damagedInputNeverCrashes() {
    // Truncations and byte flips of a valid file, binary noise and a huge token: each gives an
    // answer (true or false, or the decoding failure for UTF-8) and never a crash or a hang.
    Table src("cdsZDS1");
    Create(src, {{"S", ftString, 20}, {"F", ftFloat}, {"B", ftBoolean}});
    for (int i = 0; i < 20; ++i) {
        src.Append();
        src.Fields(0).SetAsString("v\"\\" + std::to_string(i));
        src.Fields(1).SetAsFloat(i * 0.5);
        src.Fields(2).SetAsBoolean(i & 1);
        src.Post();
    }
    const std::string good = BuildTableFile(src, Encoding::UTF8);
    std::mt19937 rng(3);
    int loaded = 0;
    auto attempt = [&](std::string_view bytes) {
        for (Encoding enc : {Encoding::UTF8, Encoding::ANSI}) {
            try {
                Table t("cdsZDS1");
                std::vector<std::string> tok;
                std::vector<FieldType> kind;
                const bool scanned = ScanTableText(bytes, enc, tok, kind);
                const bool ok = LoadTableBytes(bytes, enc, t);
                if (ok) ++loaded;
                // A text the loader accepts must also pass the reader.
                QVERIFY(!ok || scanned);  // the loader never takes what the reader refuses
                QVERIFY(!t.Active());
                Table exact("cdsZDS1");
                // The two loaders agree on accepting, and on cells and types when they do.
                QCOMPARE(LoadTableBytesTwoPass(bytes, enc, exact), ok);
                if (ok) {
                    t.Open();
                    exact.Open();
                    QCOMPARE(Cells(exact), Cells(t));
                    QCOMPARE(Types(exact), Types(t));
                }
            } catch (const Error& e) {
                // The decoding message is the only exception allowed; any other falls through and
                // fails the test.
                QCOMPARE(QString::fromUtf8(e.what()), QString::fromUtf8(kNoUnicodeMappingMessage));
            }
        }
    };
    // Cuts every seven bytes, from the empty text to one byte short of the whole file.
    for (std::size_t cut = 0; cut < good.size(); cut += 7) attempt(std::string_view(good).substr(0, cut));
    for (int i = 0; i < 300; ++i) {
        std::string bad = good;
        // Seed 3 makes the 300 flips repeat each run.
        bad[rng() % bad.size()] = char(rng() % 256);
        attempt(bad);
    }
    std::string noise(4096, '\0');
    for (char& c : noise) c = char(rng() % 256);
    attempt(noise);
    // A three-million-digit number and a three-million-character name, then runs of quotes and
    // commas, and a count of 2^31 − 1 with only one name.
    attempt("x = new Array(\"A\"," + std::string(3'000'000, '7') + ",1);");
    attempt("x = new Array(\"" + std::string(3'000'000, 'q') + "\",1);");
    attempt("Array(" + std::string(100000, '"') + ")");
    attempt("Array(" + std::string(100000, ',') + ")");
    attempt("Array(\"A\",2147483647)");
    // The count after the last comma disagrees with the final token: the shortcut gives up.
    attempt("x = new Array(\"A\",\"B\",1,2,\"x,1\"2);");
    // At least one damaged input must still load, so the agreement checks ran on real tables.
    QVERIFY(loaded > 0);
}

void TestTableFile::fixtures_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("encoding");
    QTest::newRow("utf8") << "sample_utf8.zds" << int(Encoding::UTF8);
    QTest::newRow("ansi") << "sample_ansi.zds" << int(Encoding::ANSI);
}

void TestTableFile::fixtures() {
    // Small files as they are saved: they load to the same table whatever the encoding.
    QFETCH(QString, file);
    QFETCH(int, encoding);
    Table t("cdsZDS1");
    // ZDS_FIXTURES is the folder of the saved files, set outside this code.
    QVERIFY(LoadTableFile(std::string(ZDS_FIXTURES "/zds/") + file.toStdString(), Encoding(encoding), t));
    t.Open();
    QCOMPARE(Types(t), QString("S34 F B S32"));
    QCOMPARE(Cells(t), (QStringList{"Müller \"M\" \\ Söhne", "1.5", "Wahr", "<null>",   //
                                    "Zeile 1\r\nZeile 2", "-2E-7", "Falsch", "<null>",  //
                                    "", "<null>", "<null>", "<null>"}));
}

// Builds main on a QCoreApplication, with no GUI, and runs every slot of TestTableFile.
QTEST_GUILESS_MAIN(TestTableFile)
#include "test_table_file.moc"
