// The CSV import straight into a table file: for tricky files it must write the very bytes the table's
// way writes (the sheet, the import table, the table writer), in both encodings, with any piece size and
// on one or two threads; it must fail with the same message and leave nothing behind; a Cancel or a
// failed write leaves the target as it was.
#include <QtTest>

#include <string>
#include <vector>

#include "csv/csv_settings.h"
#include "csv/csv_sheet.h"
#include "csv/csv_to_table_file.h"
#include "csv/sheet_table.h"
#include "file_limit.h"
#include "table/table_file.h"
#include "table/table_model.h"
#include "text/error.h"
#include "text/file_io.h"

using namespace zds;

// These declarations let QTest::addColumn and QFETCH carry std::vector<int> and std::string as
// data-table columns; without them those columns would not compile.
Q_DECLARE_METATYPE(std::vector<int>)
Q_DECLARE_METATYPE(std::string)

namespace {

// The length comes from size(), so embedded NULs and bytes that are not valid text stay in the
// QByteArray, and QCOMPARE can print and compare them byte for byte.
QByteArray B(std::string_view s) {
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// The import settings of a data row: "auto", one delimiter character (UTF-8), or "fixed".
CsvImportSettings SettingsOf(const QString& split, bool headers, const std::vector<int>& markers,
                             int length) {
    // The settings start from their defaults, and only the fields of the chosen split kind are
    // set.
    CsvImportSettings s;
    s.FirstRowHeaders = headers;
    if (split == "fixed") {
        s.Type = itFixed;
        s.Markers = markers;
        s.RulerLength = length;
    } else if (split == "auto") {
        s.Delimiter = sepAutomatic;
    } else {
        s.Delimiter = sepCustom;
        // Only the first code point is taken, so a multi-byte UTF-8 delimiter becomes a single
        // char32_t and any further characters in the split text are ignored.
        s.CustomDelimiter = static_cast<char32_t>(split.toUcs4().at(0));
    }
    return s;
}

// The table's way: the whole sheet, the import table, the table writer. Empty with `error` set on failure.
std::string TableWay(const CsvImportSettings& s, const std::string& in, const std::string& out,
                     Encoding encoding, QString& error) {
    // All three steps share one try block, so a failure in any of them yields that step's message
    // and an empty expected result. That pair is exactly what the streamed paths must reproduce.
    try {
        CsvSheet sheet;
        LoadImportSheet(s, in, sheet);
        Table table("cdsZDS1");
        BuildImportTable(std::move(sheet), table);
        WriteTableFile(out, encoding, '"', table);
        // The bytes are read back from disk, so the comparison covers everything the table writer
        // put into the file.
        return ReadFileBytes(out);
    } catch (const Error& e) {
        error = QString::fromUtf8(e.what());
        return {};
    }
}

// Each code unit is split into its high and low byte after the byte-order mark. For example,
// 0x0061 gives 00 61 big-endian and 61 00 little-endian. Surrogate pairs are already two units in
// a u16string, and a lone half stays lone.
std::string Utf16(std::u16string_view text, bool big) {
    std::string bytes = big ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : text) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        bytes += big ? std::string{hi, lo} : std::string{lo, hi};
    }
    return bytes;
}

}  // namespace

class TestCsvToTableFile : public QObject {
    Q_OBJECT
  private:
    // Every input, output and scratch file lives in this directory, so Listing can spot anything
    // an import leaves behind.
    QTemporaryDir dir_;
    int files_ = 0;
    std::string PathOf(const QString& name) { return dir_.filePath(name).toStdString(); }
    std::string Write(std::string_view bytes) {
        // The counter is incremented before use, so each call gets a fresh name (in1.csv, in2.csv,
        // …) and no test overwrites an earlier input.
        const std::string path = PathOf(QStringLiteral("in%1.csv").arg(++files_));
        WriteFileAtomically(path, bytes);
        return path;
    }
    // Hidden files are included so a hidden temporary counts as a leftover. Sorting by name makes
    // two listings of the same files compare equal.
    QStringList Listing() { return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

  private slots:
    void sameBytesAsTheTable_data();
    void sameBytesAsTheTable();
    void cancelLeavesTheTarget_data();
    void cancelLeavesTheTarget();
    void failedWriteLeavesTheTarget();
};

void TestCsvToTableFile::sameBytesAsTheTable_data() {
    QTest::addColumn<std::string>("bytes");
    QTest::addColumn<QString>("split");
    QTest::addColumn<bool>("headers");
    QTest::addColumn<std::vector<int>>("markers");
    QTest::addColumn<int>("length");
    const std::vector<int> none;
    // The defaults are the ';' delimiter, headers on, no markers and length 0, so most rows give
    // only a name and bytes.
    auto row = [&](const char* name, std::string bytes, const char* split = ";", bool headers = true,
                   std::vector<int> markers = {}, int length = 0) {
        QTest::newRow(name) << std::move(bytes) << QString::fromUtf8(split) << headers << std::move(markers)
                            << length;
    };
    row("quotes, pairs, text after the closing mark",
        "a;b;c\r\n\"x;y\";\"he said \"\"hi\"\"\";z\r\n  \"q\"tail;\"open;last\r\n");
    row("line breaks in quoted cells, every kind",
        "n;m\r\n\"l1\r\nl2\";v\r\n\"a\nb\";\"c\rd\"\r\n\"end\r\n\"");
    row("ragged rows, a wider one late", "a;b\r\n1\r\n\r\n2;3\r\n4;5;6;7\r\n8\r\n");
    row("header that clashes only with a later column", "Field3;b\r\n1;2\r\n1;2;3\r\n");
    row("two names equal but for letter case", "Name;NAME\r\n1;2\r\n");
    row("no headers", "a;b\r\n1;2;3\r\n", ";", false);
    row("backslashes and quotation marks to escape", "a;b\r\n\\\"x\\;\"q\"\"\\\"\r\n");
    row("trailing blanks dropped, leading ones read", "a;b\r\nx  ; y \r\n   \r\n");
    // The explicit length keeps the NUL and what follows it. Here 17 ends just after "1;2", so the
    // final line break is not part of the input.
    row("text ends at the first NUL", std::string("a;b\r\nx;y\0z;w\r\n1;2\r\n", 17));
    row("NUL first: file is empty", std::string("\0a;b\r\n", 6));
    row("empty file", "");
    row("only a byte-order mark", "\xEF\xBB\xBF");
    // The literal is split so that the letter after a hex escape is not read as more hex digits of
    // that escape. The same reason applies to the other split literals.
    row("UTF-8 with a mark",
        "\xEF\xBB\xBFName;Gr\xC3\xB6\xC3\x9F"
        "e\r\n\xC3\x84;\xE2\x82\xAC \xF0\x9F\x98\x80\r\n");
    row("broken UTF-8 after a mark",
        "\xEF\xBB\xBF"
        "a;b\r\n1;\xFF\r\n");
    row("Windows-1252 without a mark", "Name;Pr\xE4is\r\n\x80;\x9F\x81\r\nx;\xE9\r\n");
    row("UTF-8 until a late invalid byte", "a;b\r\n\xC3\xA4;\xE2\x82\xAC\r\nx;\xFF\r\n");
    row("broken UTF-8 after a mark and clashing names", "\xEF\xBB\xBFName;NAME\r\n1;\xFF\r\n");
    row("an invalid byte after the NUL decides the decoding", std::string("a;\xC3\xA4\r\nx\0\xFF", 9));
    row("a mark, a NUL, then a broken byte", std::string("\xEF\xBB\xBF\0\xFF", 5));
    // The appended "x" makes the byte count odd, so the last code unit is incomplete.
    row("UTF-16 LE with a pair and an odd byte", Utf16(u"a;\u00e4\r\n\U0001F600;\u20ac\r\n", false) + "x");
    row("UTF-16 BE with a lone half", Utf16(u"a;b\r\n\xD83D;c\r\n", true));
    row("vertical tabs become line breaks", "a;b\r\nx\vy;\"p\vq\"\r\n");
    row("a stray quote takes the rest", "a;b\r\n\"open;x\r\n1;2\r\n3;4\r\n");
    row("CR line ends", "a;b\r1;2\r\r3;4\r");
    row("automatic: comma", "a,b,c\n1,\"2,5\",3\n", "auto");
    row("automatic: nothing found, lines whole", "abc\r\n  \"de\"\"f\"\r\n", "auto");
    row("a delimiter beyond ASCII",
        "a\xC2\xA7"
        "b\r\n1\xC2\xA7"
        "2\xC2\xA7"
        "3\r\n",
        "\xC2\xA7");
    row("fixed: pieces trimmed, short lines",
        "id  name      city\r\nA1  Anna      K\xC3\xB6ln\r\nB22 Bob\n\n", "fixed", true, {4, 14}, 20);
    row("fixed: no marker", "  one  \r\ntwo\r\n", "fixed", false, none, 8);
    row("fixed: broken mark read as Windows-1252",
        "\xEF\xBB\xBF"
        "ab\xE4"
        "cd\n",
        "fixed", false, {3}, 6);
    row("fixed: NUL inside a piece, stray CR", std::string("a\0bc d\rx\nef\n", 12), "fixed", false, {3}, 8);
    row("fixed: empty file", "", "fixed", true, {2}, 4);
    row("fixed: headers that clash", "ab ab\n", "fixed", true, {3}, 6);
}

// For each output encoding the table way gives the expected bytes and message. The file import and
// then the in-memory import over every piece size and thread count must match both.
void TestCsvToTableFile::sameBytesAsTheTable() {
    QFETCH(std::string, bytes);
    QFETCH(QString, split);
    QFETCH(bool, headers);
    QFETCH(std::vector<int>, markers);
    QFETCH(int, length);
    const CsvImportSettings s = SettingsOf(split, headers, markers, length);
    const std::string in = Write(bytes);
    for (Encoding encoding : {Encoding::UTF8, Encoding::ANSI}) {
        const char* encodingName = encoding == Encoding::UTF8 ? "UTF-8" : "ANSI";
        QString tableError;
        const std::string expected = TableWay(s, in, PathOf("table.zds"), encoding, tableError);
        // The table way's output is removed before taking the listing, so the later listing
        // comparison sees only what the streamed import left.
        QFile::remove(dir_.filePath("table.zds"));

        const QStringList before = Listing();
        const std::string out = PathOf("streamed.zds");
        QString streamError;
        try {
            ImportCsvToTableFile(s, in, out, encoding);
        } catch (const Error& e) {
            streamError = QString::fromUtf8(e.what());
        }
        // The messages must match exactly, and both must be empty when the import succeeds.
        QCOMPARE(streamError, tableError);
        if (tableError.isEmpty()) {
            QCOMPARE(B(ReadFileBytes(out)), B(expected));
            // Only a successful import's output is removed. After a failure no file may exist, so
            // the listing check catches one that does.
            QFile::remove(QString::fromStdString(out));
        }
        QCOMPARE(Listing(), before);  // nothing left behind

        // With one-byte pieces every pair of adjacent bytes falls on a boundary, so every CRLF,
        // quote pair and multi-byte character gets split somewhere.
        for (std::size_t piece :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{64}})
            for (bool twoThreads : {false, true}) {
                QString error;
                std::string text;
                try {
                    // This path takes the raw bytes rather than the file and returns the text
                    // instead of writing it, yet it must equal the table way's file contents.
                    text = ImportCsvBytesToTableText(s, bytes, encoding, piece, twoThreads);
                } catch (const Error& e) {
                    error = QString::fromUtf8(e.what());
                }
                const QByteArray where = QByteArray(encodingName) + ", pieces of " +
                                         QByteArray::number(static_cast<qulonglong>(piece)) +
                                         (twoThreads ? ", two threads" : ", one thread");
                QVERIFY2(error == tableError, where + ": " + error.toUtf8());
                // On failure both strings are empty, so this check still holds.
                QVERIFY2(B(text) == B(expected), where);
            }
    }
}

void TestCsvToTableFile::cancelLeavesTheTarget_data() {
    QTest::addColumn<int>("stopAt");  // the progress call that says stop; -1: the last one
    QTest::newRow("at the start") << 0;
    QTest::newRow("in the middle") << 2;
    QTest::newRow("before the rename") << -1;
}

void TestCsvToTableFile::cancelLeavesTheTarget() {
    QFETCH(int, stopAt);
    // Several pieces of the reading, so that the middle is a piece boundary.
    std::string csv = "id;text\r\n";
    // Records are added until the text reaches at least 3 << 20 = 3,145,728 bytes.
    for (int r = 0; csv.size() < (std::size_t{3} << 20); ++r)
        csv += std::to_string(r) + ";some text of a record\r\n";
    const std::string in = Write(csv);
    const std::string out = PathOf("kept.zds");
    WriteFileAtomically(out, "old");
    CsvImportSettings s;
    int calls = 0;
    // This dry run only counts progress calls, using a callback that never stops, into a throwaway
    // file that is deleted right after.
    ImportCsvToTableFile(s, in, PathOf("count.zds"), Encoding::UTF8, [&](std::uint64_t, std::uint64_t) {
        ++calls;
        return true;
    });
    QFile::remove(dir_.filePath("count.zds"));
    // More than three calls guarantees that stop index 2 lies strictly between the first and the
    // last call.
    QVERIFY(calls > 3);
    // For example, with 10 calls, -1 becomes index 9, the last call.
    const int stop = stopAt < 0 ? calls - 1 : stopAt;
    const QStringList before = Listing();
    int call = 0;
    bool cancelled = false;
    try {
        // The post-increment compares before counting, so stop 0 returns false on the very first
        // call.
        ImportCsvToTableFile(s, in, out, Encoding::UTF8,
                             [&](std::uint64_t, std::uint64_t) { return call++ != stop; });
    } catch (const Cancelled&) {
        cancelled = true;
    }
    // If the import ignored the false return and finished, cancelled would stay false and the test
    // would fail here.
    QVERIFY(cancelled);
    QCOMPARE(B(ReadFileBytes(out)), QByteArray("old"));
    // An equal listing shows that no temporary or partial file survived the cancel.
    QCOMPARE(Listing(), before);
}

void TestCsvToTableFile::failedWriteLeavesTheTarget() {
    std::string csv = "id;text\r\n";
    // Each row is 8 to 12 bytes, so the input exceeds 160,000 bytes, well over the 64 KiB limit
    // set below.
    for (int r = 0; r < 20000; ++r) csv += std::to_string(r) + ";text\r\n";
    const std::string in = Write(csv);
    const std::string out = PathOf("limited.zds");
    WriteFileAtomically(out, "old");
    const QStringList before = Listing();
    QString error;
    {
        // The inner block ends the limit's lifetime before the checks that read and list files.
        // Ok() confirms the limit actually took effect, since otherwise the import might succeed.
        FileSizeLimit limit(64 * 1024);
        QVERIFY(limit.Ok());
        try {
            ImportCsvToTableFile(CsvImportSettings{}, in, out, Encoding::UTF8);
        } catch (const Error& e) {
            error = QString::fromUtf8(e.what());
        }
    }
    // The message must start with the target path in quotes, so the error names the final file and
    // not some intermediate one.
    QVERIFY2(error.startsWith("Datei \"" + QString::fromStdString(out) + "\" kann nicht erstellt werden. "),
             error.toUtf8());
    QCOMPARE(B(ReadFileBytes(out)), QByteArray("old"));
    QCOMPARE(Listing(), before);
}

// The test class is declared in this .cpp with Q_OBJECT, so the moc output must be included here.
// QTEST_GUILESS_MAIN supplies main without a GUI application.
QTEST_GUILESS_MAIN(TestCsvToTableFile)
#include "test_csv_to_table_file.moc"
