// The import settings: the cut rule shared by the preview and the import, the preview's bounded reading,
// the decoding name, header collisions, split suggestions and the longest line of the fixed reading.
#include <QtTest>

#include <string>
#include <vector>

#include "csv/csv_settings.h"
#include "csv/csv_sheet.h"
#include "text/error.h"
#include "text/file_io.h"

#include "sheet_rows.h"

using namespace zds;
using namespace zds::test;

// Lets the QTest data columns below hold vectors of ints and std::string values.
Q_DECLARE_METATYPE(std::vector<int>)
Q_DECLARE_METATYPE(std::string)

class TestCsvImport : public QObject {
    Q_OBJECT
  private:
    // One temporary folder serves the whole test object; files_ numbers what Write puts in it, so
    // each call gets a new name: f1.txt, f2.txt and so on.
    QTemporaryDir dir_;
    int files_ = 0;
    std::string Write(std::string_view bytes) {
        const std::string path = dir_.filePath(QStringLiteral("f%1.txt").arg(++files_)).toStdString();
        WriteFileAtomically(path, bytes);
        return path;
    }

  private slots:
    void cuts_data();
    void cuts();
    void previewShowsWhatImportMakes_data();
    void previewShowsWhatImportMakes();
    void fixedReadingOfBrokenMarkFile();
    void longestLine_data();
    void longestLine();
    void longestLineAcrossChunks();
    void previewReadsOnlyTheStart_data();
    void previewReadsOnlyTheStart();
    void previewOfLongLineAndStrayQuote();
    void previewFailures();
    void decodingName_data();
    void decodingName();
    void headerCollisions_data();
    void headerCollisions();
    void suggestSplits_data();
    void suggestSplits();
};

void TestCsvImport::cuts_data() {
    QTest::addColumn<std::vector<int>>("markers");
    QTest::addColumn<int>("length");
    QTest::addColumn<std::vector<int>>("cuts");
    // Per these rows, the cuts always begin with 0 and end with the ruler's length, with the
    // markers sorted in between; duplicates and markers at 0 or at the length merge into what is
    // there already.
    QTest::newRow("none") << std::vector<int>{} << 20 << std::vector<int>{0, 20};
    QTest::newRow("one") << std::vector<int>{5} << 20 << std::vector<int>{0, 5, 20};
    QTest::newRow("unsorted") << std::vector<int>{12, 3, 7} << 20 << std::vector<int>{0, 3, 7, 12, 20};
    QTest::newRow("duplicate") << std::vector<int>{4, 4} << 20 << std::vector<int>{0, 4, 20};
    QTest::newRow("at the start and the end") << std::vector<int>{0, 20} << 20 << std::vector<int>{0, 20};
    // The marker 30 lies past the ruler of 20 and gives no cut.
    QTest::newRow("beyond the length") << std::vector<int>{5, 30} << 20 << std::vector<int>{0, 5, 20};
    // Markers 1 to 200 against a ruler of 150: 1 to 149 become cuts, 150 coincides with the end
    // and 151 to 200 are dropped, giving 151 cuts in all.
    std::vector<int> many, manyCuts{0};
    for (int m = 1; m <= 200; ++m) many.push_back(m);
    for (int m = 1; m < 150; ++m) manyCuts.push_back(m);
    manyCuts.push_back(150);
    QTest::newRow("200 markers, ruler of 150") << many << 150 << manyCuts;
}

void TestCsvImport::cuts() {
    QFETCH(std::vector<int>, markers);
    QFETCH(int, length);
    CsvImportSettings s;
    s.Type = itFixed;
    s.Markers = markers;
    s.RulerLength = length;
    QFETCH(std::vector<int>, cuts);
    QCOMPARE(s.Cuts(), cuts);
}

void TestCsvImport::previewShowsWhatImportMakes_data() {
    QTest::addColumn<std::string>("bytes");
    QTest::addColumn<std::vector<int>>("markers");
    QTest::addColumn<QStringList>("preview");
    QTest::addColumn<QStringList>("imported");
    // A marker at c separates the c-th from the (c+1)-th character; the last piece runs to the ruler.
    const std::string text = "abc def  ghi\r\nxy\n12345678901234\n";
    QTest::newRow("no marker: one piece")
        << text << std::vector<int>{} << QStringList{"abc def  ghi", "xy", "12345678901234"}
        << QStringList{"abc def  ghi", "xy", "12345678901234"};
    // The preview keeps the blanks at a piece's end while the import trims them: with marker 4,
    // 'abc def  ghi' shows as 'abc |def  ghi' and imports as 'abc|def  ghi'.
    QTest::newRow("one marker") << text << std::vector<int>{4}
                                << QStringList{"abc |def  ghi", "xy|", "1234|5678901234"}
                                << QStringList{"abc|def  ghi", "xy|", "1234|5678901234"};
    // The markers come unsorted; 'xy' is shorter than both cuts, so its last two pieces are empty.
    QTest::newRow("two markers") << text << std::vector<int>{9, 4}
                                 << QStringList{"abc |def  |ghi", "xy||", "1234|56789|01234"}
                                 << QStringList{"abc|def|ghi", "xy||", "1234|56789|01234"};
    // Marker 2 falls after two characters of the six-byte start, not after two bytes.
    QTest::newRow("characters, not bytes") << std::string(
                                                  "\xC3\xA4\xC3\xB6\xC3\xBC"
                                                  "xyz\n")
                                           << std::vector<int>{2} << QStringList{"\u00e4\u00f6|\u00fcxyz"}
                                           << QStringList{"\u00e4\u00f6|\u00fcxyz"};
    QTest::newRow("broken mark file read as Windows-1252")
        << std::string(
               "\xEF\xBB\xBF"
               "ab\xE4"
               "cd\n")
        << std::vector<int>{3} << QStringList{"ab\u00e4|cd"} << QStringList{"ab\u00e4|cd"};
}

void TestCsvImport::previewShowsWhatImportMakes() {
    QFETCH(std::string, bytes);
    const std::string path = Write(bytes);
    CsvImportSettings s;
    s.Type = itFixed;
    // With FirstRowHeaders off, the imported sheet's data begins at row 1, so the comparison below
    // skips its row 0.
    s.FirstRowHeaders = false;
    QFETCH(std::vector<int>, markers);
    QFETCH(QStringList, preview);
    QFETCH(QStringList, imported);
    s.Markers = markers;
    // A ruler one longer than the longest line lets the last piece of every line run to the line's
    // end.
    s.RulerLength = ImportLongestLine(path) + 1;
    CsvSheet shown;
    // The preview reads from the bytes ReadPreviewSource returned and the import from the path;
    // both must yield the same cells apart from the blanks.
    LoadImportPreview(s, ReadPreviewSource(path), shown);
    QCOMPARE(SheetRows(shown), preview);
    CsvSheet sheet;
    LoadImportSheet(s, path, sheet);
    QCOMPARE(SheetRows(sheet, 1), imported);
}

void TestCsvImport::fixedReadingOfBrokenMarkFile() {
    // A mark followed by a byte that is no UTF-8: the delimited reading refuses the file, the fixed
    // reading (and the ruler's length) read it as Windows-1252 without the mark.
    const std::string path = Write(
        "\xEF\xBB\xBF"
        "a;\x80;b\nline two\n");
    CsvImportSettings s;
    CsvSheet sheet;
    // The default settings read delimited, which refuses the file with a decoding error.
    QVERIFY(ErrorOf([&] { LoadImportSheet(s, path, sheet); }).startsWith("Keine Zuordnung"));
    s.Type = itFixed;
    s.RulerLength = ImportLongestLine(path) + 1;
    // Read as Windows-1252 without the mark, the first line has 5 characters, so 'line two' with 8
    // is the longest, and the ruler is 8 + 1 = 9.
    QCOMPARE(s.RulerLength, 9);
    LoadImportSheet(s, path, sheet);
    QCOMPARE(SheetRows(sheet), (QStringList{"a;\u20ac;b", "line two"}));
}

void TestCsvImport::longestLine_data() {
    QTest::addColumn<std::string>("bytes");
    QTest::addColumn<int>("longest");
    QTest::newRow("empty") << std::string() << 0;
    // A stray CR neither ends a line nor counts: 'ab', CR, 'cdef' counts 6, more than 'abcd'.
    QTest::newRow("CR LF and a stray CR") << std::string("abcd\r\nab\rcdef\n") << 6;
    QTest::newRow("last line without end") << std::string("ab\nabcdefg") << 7;
    QTest::newRow("UTF-8 counts characters") << std::string("\xC3\xA4\xC3\xA4\xC3\xA4\nab\n") << 3;
    QTest::newRow("mark is no character") << std::string(
                                                 "\xEF\xBB\xBF"
                                                 "abc\n")
                                          << 3;
    // A single invalid byte makes the file count bytes, so the first line's 7 bytes give 7.
    QTest::newRow("invalid UTF-8 counts bytes") << std::string("\xC3\xA4\xC3\xA4\xC3\xA4\xFF\nab\n") << 7;
    // The surrogate pair counts as one character, so the first line counts 3 before its line
    // break.
    QTest::newRow("UTF-16 LE with a pair") << std::string(
                                                  "\xFF\xFE"
                                                  "a\0b\0\x3D\xD8\x00\xDE\n\0c\0",
                                                  12)
                                           << 3;
    // A CR LF pair ends the line here, so 'ab' counts 2.
    QTest::newRow("UTF-16 BE") << std::string("\xFE\xFF\0a\0b\0\r\0\n\0c", 12) << 2;
}

void TestCsvImport::longestLine() {
    QFETCH(std::string, bytes);
    const std::string path = Write(bytes);
    QFETCH(int, longest);
    QCOMPARE(ImportLongestLine(path), longest);
    // The streaming count from the file must match counting the whole byte string at once.
    QCOMPARE(ImportLongestLine(path), CsvSheet::LongestLineOfBytes(bytes));
}

void TestCsvImport::longestLineAcrossChunks() {
    // The streaming pass reads 1 MiB at a time: a character and a CR LF cut by a chunk's end, and an
    // invalid byte far behind the start, count as the whole file read at once counts them.
    for (std::size_t shift : {0u, 1u, 2u}) {
        // Shifts 0, 1 and 2 move the three-byte character and the CR LF after it across the 1 MiB
        // boundary.
        std::string bytes((std::size_t{1} << 20) - shift, 'x');
        bytes += "\xE2\x82\xAC\r\nshort\n";
        bytes += std::string(3000, 'y') + "\n";
        const std::string path = Write(bytes);
        QCOMPARE(ImportLongestLine(path), CsvSheet::LongestLineOfBytes(bytes));
        // The invalid byte lands past the first chunk, yet must switch the count for the whole
        // file.
        bytes += "\x80\n";
        QCOMPARE(ImportLongestLine(Write(bytes)), CsvSheet::LongestLineOfBytes(bytes));
    }
    // A missing file raises an error rather than counting 0.
    QCOMPARE(ErrorOf([&] { ImportLongestLine("missing.txt"); }),
             QStringLiteral("File missing.txt not found"));
}

void TestCsvImport::previewReadsOnlyTheStart_data() {
    QTest::addColumn<QString>("encoding");
    QTest::newRow("UTF-8 with mark") << "UTF-8 (byte-order mark)";
    QTest::newRow("UTF-8") << "UTF-8";
    QTest::newRow("Windows-1252") << "Windows-1252";
    QTest::newRow("UTF-16 LE") << "UTF-16 LE";
    QTest::newRow("UTF-16 BE") << "UTF-16 BE";
}

void TestCsvImport::previewReadsOnlyTheStart() {
    // 200 000 lines with quoted line breaks: the preview takes a small start of the file and shows the
    // first ten lines as the reading of the whole file does, in both modes and every decoding.
    QFETCH(QString, encoding);
    QString text = QStringLiteral("h\u00e41;h2;h3\r\n");
    // Each record holds a quoted field with a CR LF inside, so it spans two physical lines; 200
    // 000 of them make a file far larger than a preview reads.
    for (int i = 0; i < 200000; ++i) text += QStringLiteral("\u00e4%1;\"b\r\n%1\";c\r\n").arg(i);
    std::string bytes;
    if (encoding.startsWith("UTF-16")) {
        const bool big = encoding.endsWith("BE");
        // UTF-16 bytes are built one code unit at a time after the byte-order mark, the high byte
        // first for big-endian.
        bytes = big ? "\xFE\xFF" : "\xFF\xFE";
        for (QChar c : text) {
            const auto u = c.unicode();
            const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
            bytes += big ? hi : lo;
            bytes += big ? lo : hi;
        }
    } else if (encoding == "Windows-1252") {
        // The only non-ASCII character in the text lies where Latin-1 and Windows-1252 agree, so
        // toLatin1 yields the Windows-1252 bytes.
        const QByteArray latin = text.toLatin1();
        bytes.assign(latin.constData(), static_cast<std::size_t>(latin.size()));
    } else {
        bytes = encoding.contains("mark") ? "\xEF\xBB\xBF" : "";
        bytes += text.toStdString();
    }
    const std::string path = Write(bytes);
    const PreviewSource source = ReadPreviewSource(path);
    QVERIFY(!source.wholeFile);
    // The preview holds only the start of the file, fewer than 200 000 bytes.
    QVERIFY(source.bytes.size() < 200000);
    // The start alone must be enough to name the row's decoding.
    QCOMPARE(Q(DecodingName(source.bytes, itDelimited)), encoding);
    CsvImportSettings s;
    s.Delimiter = sepAutomatic;
    CsvSheet preview, whole;
    LoadImportPreview(s, source, preview);
    whole.LoadFromCSV(path, 0);
    // The preview stops at ten records, though each of them spans two lines of the file.
    QCOMPARE(preview.RowCount(), 10);
    QCOMPARE(SheetRows(preview), SheetRows(whole, 0, 10));
    QCOMPARE(Q(preview.Cell(0, 0)), QStringLiteral("h\u00e41"));

    s.Type = itFixed;
    s.Markers = {3, 8};
    s.RulerLength = 12;
    LoadImportPreview(s, source, preview);
    // The whole file read fixed with the same cuts, limited to ten rows, must match the fixed
    // preview.
    whole.LoadFromFixed(path, s.Cuts(), 0, 10, false);
    QCOMPARE(SheetRows(preview), SheetRows(whole));
}

void TestCsvImport::previewOfLongLineAndStrayQuote() {
    // A single line longer than the preview reads: the start up to a whole character is shown.
    std::string bytes = "\xC3\xA4";
    // The two bytes in front push the line past kPreviewBytes, so the preview must end inside this
    // single line.
    bytes += std::string(PreviewSource::kPreviewBytes, 'x');
    PreviewSource source = ReadPreviewSource(Write(bytes));
    QVERIFY(!source.wholeFile);
    QVERIFY(source.bytes.size() <= PreviewSource::kPreviewBytes);
    CsvImportSettings s;
    CsvSheet preview;
    LoadImportPreview(s, source, preview);
    QCOMPARE(preview.RowCount(), 1);
    QVERIFY(preview.Cell(0, 0).starts_with("\xC3\xA4xxx"));

    // A stray quotation mark joins the rest of the file into its line, as the import does.
    std::string stray = "a;b\n\"c;d\n";
    for (int i = 0; i < 50; ++i) stray += "e;f\n";
    source = ReadPreviewSource(Write(stray));
    QVERIFY(source.wholeFile);
    LoadImportPreview(s, source, preview);
    QCOMPARE(preview.RowCount(), 2);
}

void TestCsvImport::previewFailures() {
    CsvImportSettings s;
    CsvSheet preview;
    // An empty file, a file holding only the mark, and a file starting with a zero byte are all
    // reported as empty.
    for (const std::string& bytes : {std::string(), std::string("\xEF\xBB\xBF"), std::string("\0abc", 4)}) {
        const PreviewSource source = ReadPreviewSource(Write(bytes));
        QCOMPARE(ErrorOf([&] { LoadImportPreview(s, source, preview); }), QStringLiteral("File is empty"));
    }
    const PreviewSource broken =
        ReadPreviewSource(Write("\xEF\xBB\xBF"
                                "a\xFF"));
    // A mark followed by an invalid byte fails to decode in the preview, as it does in the
    // delimited import.
    QVERIFY(ErrorOf([&] { LoadImportPreview(s, broken, preview); }).startsWith("Keine Zuordnung"));
    const QString missing = ErrorOf([] { ReadPreviewSource("no/such/file.csv"); });
    // Worded as the delimited reader words it.
    QVERIFY(missing.startsWith("Datei no/such/file.csv kann nicht ge\u00f6ffnet werden. "));
    // Both readers must raise the same text for a missing file.
    QCOMPARE(missing, ErrorOf([] { ReadFileBytes("no/such/file.csv"); }));
}

void TestCsvImport::decodingName_data() {
    QTest::addColumn<std::string>("bytes");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    // Per these rows, a mark with valid UTF-8 names the marked UTF-8; a fixed reading of a marked
    // file with an invalid byte falls back to Windows-1252; plain ASCII counts as UTF-8.
    QTest::newRow("mark") << std::string(
                                 "\xEF\xBB\xBF"
                                 "a\xC3\xA4")
                          << int(itDelimited) << "UTF-8 (byte-order mark)";
    QTest::newRow("mark, broken, fixed") << std::string(
                                                "\xEF\xBB\xBF"
                                                "a\xE4")
                                         << int(itFixed) << "Windows-1252";
    QTest::newRow("plain ASCII") << std::string("a;b") << int(itDelimited) << "UTF-8";
    QTest::newRow("UTF-8 without mark") << std::string("\xC3\xA4") << int(itFixed) << "UTF-8";
    // Without a mark, a byte that is not valid UTF-8 gives Windows-1252.
    QTest::newRow("Windows-1252") << std::string("\xE4;b") << int(itDelimited) << "Windows-1252";
    QTest::newRow("UTF-16 LE") << std::string(
                                      "\xFF\xFE"
                                      "a\0",
                                      4)
                               << int(itDelimited) << "UTF-16 LE";
    QTest::newRow("UTF-16 BE") << std::string("\xFE\xFF\0a", 4) << int(itFixed) << "UTF-16 BE";
}

void TestCsvImport::decodingName() {
    QFETCH(std::string, bytes);
    QFETCH(int, type);
    QFETCH(QString, name);
    QCOMPARE(Q(DecodingName(bytes, static_cast<ImportType>(type))), name);
}

void TestCsvImport::headerCollisions_data() {
    QTest::addColumn<QString>("header");
    QTest::addColumn<bool>("trimmed");
    QTest::addColumn<std::vector<int>>("columns");
    // Each result lists every column whose name collides with another; per these rows, case is
    // ignored and umlauts fold together, and the empty second name collides with 'field2', the
    // name it is given.
    QTest::newRow("distinct") << "a;b;c" << false << std::vector<int>{};
    QTest::newRow("case ignored") << "Name;x;NAME" << false << std::vector<int>{0, 2};
    QTest::newRow("umlauts folded") << "\u00c4rger;\u00e4rger" << false << std::vector<int>{0, 1};
    QTest::newRow("generated name") << "a;;field2" << false << std::vector<int>{1, 2};
    QTest::newRow("three alike") << "x;X;y;x" << false << std::vector<int>{0, 1, 3};
    // Trailing blanks take part in the comparison unless trimmed is set, as for fixed pieces.
    QTest::newRow("blanks count as read") << "Name  ;NAME " << false << std::vector<int>{};
    QTest::newRow("fixed pieces compared trimmed") << "Name  ;NAME " << true << std::vector<int>{0, 1};
}

void TestCsvImport::headerCollisions() {
    QFETCH(QString, header);
    QFETCH(bool, trimmed);
    QFETCH(std::vector<int>, columns);
    CsvSheet sheet;
    sheet.Delimiter = U';';
    // The 'end' column added here is dropped again before comparing, so it never takes part in a
    // collision.
    sheet.LoadFromCSVBytes(header.toStdString() + ";end\n", 0);
    sheet.SetColCount(sheet.ColCount() - 1);
    QCOMPARE(HeaderCollisions(sheet, trimmed), columns);
}

void TestCsvImport::suggestSplits_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::vector<int>>("splits");
    // A split goes just after a run of columns that are blank in every line and lie between text:
    // in 'Name  Age City', columns 4–5 and 9 are blank in all three lines, giving 6 and 10.
    QTest::newRow("left-aligned columns") << "Name  Age City\nAl    30  Rome\nBea   4   Oslo\n"
                                          << std::vector<int>{6, 10};
    // Only column 2 is blank in all three lines, so the split falls at 3.
    QTest::newRow("right-aligned numbers") << "id   n\n 1  10\n22 300\n" << std::vector<int>{3};
    QTest::newRow("indent and trailing blanks are no gap") << "  ab  \n  cd   \n" << std::vector<int>{};
    QTest::newRow("a gap in one line only") << "ab cd\nabxcd\n" << std::vector<int>{};
    // A line too short to reach a column counts as blank there, so columns 3 and 4 form a gap and
    // the split is at 5.
    QTest::newRow("shorter line counts as blank") << "abc  de\nx\n" << std::vector<int>{5};
    // Positions count characters: two non-ASCII characters and a blank give a split at 3.
    QTest::newRow("characters, not bytes") << "\u00e4\u00e4 b\n\u00f6\u00f6 c\n" << std::vector<int>{3};
    QTest::newRow("no lines") << "" << std::vector<int>{};
}

void TestCsvImport::suggestSplits() {
    QFETCH(QString, text);
    QFETCH(std::vector<int>, splits);
    QCOMPARE(SuggestSplitsForText(text.toStdString()), splits);
}

QTEST_GUILESS_MAIN(TestCsvImport)
#include "test_csv_import.moc"
