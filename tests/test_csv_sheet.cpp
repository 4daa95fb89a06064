// CsvSheet: the CSV writer, the delimited reader with automatic detection, and the fixed-width reader.
#include <QtTest>

#include <algorithm>
#include <string>
#include <vector>

#include "csv/csv_settings.h"
#include "csv/csv_sheet.h"
#include "csv/sheet_table.h"
#include "table/table_model.h"
#include "text/encoding.h"
#include "text/error.h"
#include "text/file_io.h"
#include "text/progress.h"

#include "file_limit.h"
#include "sheet_rows.h"

using namespace zds;
using namespace zds::test;

// Registers the cut-position vector with Qt's meta-type system so
// QTest::addColumn<std::vector<int>> in fixed_data can store it in a QVariant; without it that
// column does not compile.
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// Converts through QString::toStdString, which yields UTF-8, the encoding the sheet's std::string
// cells hold, as the literal "K\xc3\xb6ln" cells elsewhere show.
std::string S(const QString& s) {
    return s.toStdString();
}

// Readable bytes in row names and failure output: control characters are spelled out.
QString Show(const QString& s) {
    QString out = s;
    // Each control character is replaced on its own, so a CR LF pair shows as "<CR><LF>" and a
    // lone LF as "<LF>", keeping the two cases apart in expectations.
    out.replace("\r", "<CR>").replace("\n", "<LF>").replace("\v", "<VT>").replace("\t", "<TAB>");
    return out;
}

// Every row of the sheet as its cells joined by "|", control characters spelled out.
QStringList Rows(const CsvSheet& sheet) {
    // The sheet is a rectangle, so every row lists ColCount cells; a short row is padded, e.g. a
    // two-column sheet shows a one-cell line as "c|" and an empty line as "|".
    return SheetRows(sheet, 0, -1, Show);
}

// Defines and fills an active table; values are given as texts, "<null>" leaves a cell null.
void MakeTable(Table& t, const std::vector<std::pair<std::string, FieldType>>& fields,
               const std::vector<std::vector<std::string>>& records) {
    // All field definitions are added before CreateDataSet opens the table; records are then
    // appended one by one.
    for (auto& [name, type] : fields) {
        FieldDef& d = t.GetFieldDefs().AddFieldDef();
        d.SetName(name);
        d.SetDataType(type);
    }
    t.CreateDataSet();
    for (auto& rec : records) {
        t.Append();
        for (std::size_t f = 0; f < rec.size(); ++f) {
            Field& field = t.Fields(static_cast<int>(f));
            // Skipping the assignment leaves the appended field untouched, so the posted record
            // holds null there rather than an empty text.
            if (rec[f] == "<null>") continue;
            // Texts are converted by the field's declared type; a boolean is true only for the
            // exact text "true", so "false" and any other text store false.
            if (field.DataType() == ftInteger)
                field.SetAsInteger(std::stoi(rec[f]));
            else if (field.DataType() == ftFloat)
                field.SetAsFloat(std::stod(rec[f]));
            else if (field.DataType() == ftBoolean)
                field.SetAsBoolean(rec[f] == "true");
            else
                field.SetAsString(rec[f]);
        }
        // Post stores the appended record before the next Append starts a new one.
        t.Post();
    }
}

// The table's fields as "name:size" and its records as texts joined by "|", nulls shown as "<null>".
QStringList Dump(Table& t) {
    QStringList out;
    QStringList names;
    for (int f = 0; f < t.FieldCount(); ++f)
        names << Q(t.Fields(f).FieldName()) + ":" + QString::number(t.Fields(f).Size());
    out << names.join('|');
    for (int r = 0; r < t.RecordCount(); ++r) {
        QStringList cells;
        for (int f = 0; f < t.FieldCount(); ++f)
            cells << (t.IsNullAt(r, f) ? QString("<null>") : Show(Q(t.AsStringAt(r, f))));
        out << cells.join('|');
    }
    return out;
}

std::string Fixture(const char* name) {
    // ZDS_FIXTURES is a path macro supplied by the build; fixture files live in its "csv"
    // subfolder.
    return std::string(ZDS_FIXTURES) + "/csv/" + name;
}

}  // namespace

// Each private slot is one QtTest test; a slot ending in "_data" fills a table of rows, and the
// slot of the same name without that suffix runs once per row, fetching the columns with QFETCH.
class TestCsvSheet : public QObject {
    Q_OBJECT

  private slots:
    // --- The sheet as a rectangle ------------------------------------------------------------------
    void cellsAndSizes() {
        CsvSheet sheet;
        QCOMPARE(sheet.RowCount(), 0);
        // A new sheet has no rows but one column, and SetColCount(0) is raised back to one, so the
        // column count never drops below one.
        QCOMPARE(sheet.ColCount(), 1);
        sheet.SetColCount(0);
        QCOMPARE(sheet.ColCount(), 1);
        sheet.SetRowCount(2);
        sheet.SetColCount(3);
        // Cells are addressed column first, then row: SetCell(2, 1, ...) puts "x" into the third
        // cell of the second row, as the expected "y||x||" shows.
        QCOMPARE(Q(sheet.Cell(2, 1)), QString());
        sheet.SetCell(2, 1, "x");
        sheet.SetCell(0, 1, "y");
        // Writing column 4 of row 3 grows the sheet to 5 columns and 4 rows, padding all earlier
        // rows with empty cells.
        sheet.SetCell(4, 3, "far");  // grows the sheet
        QCOMPARE(sheet.RowCount(), 4);
        QCOMPARE(sheet.ColCount(), 5);
        QCOMPARE(Rows(sheet), QStringList({"||||", "y||x||", "||||", "||||far"}));
        // Overwriting, and setting a cell from another cell of the same sheet.
        sheet.SetCell(2, 1, "longer text");
        // Repeatedly assigns a cell's own text taken from the same sheet, so the write must not
        // invalidate the text it is copying from.
        for (int i = 0; i < 50; ++i) sheet.SetCell(0, 0, sheet.Cell(2, 1));
        QCOMPARE(Q(sheet.Cell(0, 0)), QString("longer text"));
        // Reads outside the sheet, with a negative index or a column past the end, give an empty
        // text, while a write at a negative index raises an error.
        QCOMPARE(Q(sheet.Cell(-1, 0)), QString());
        QCOMPARE(Q(sheet.Cell(0, 99)), QString());
        QVERIFY(!ErrorOf([&] { sheet.SetCell(-1, 0, "x"); }).isEmpty());
        sheet.Delimiter = U'|';
        // Clear resets the size to zero rows and one column but keeps writer settings such as
        // Delimiter.
        sheet.Clear();
        QCOMPARE(sheet.RowCount(), 0);
        QCOMPARE(sheet.ColCount(), 1);
        QVERIFY(sheet.Delimiter == U'|');
    }

    // --- Writing ------------------------------------------------------------------------------------
    void writeCell_data() {
        QTest::addColumn<QString>("cell");
        // The settings column is parsed by writeCell: the first word "d=x" gives the delimiter,
        // and " A", " E" and " M" switch on AlwaysQuotes, QuoteEmptyCells and MultiLineCells.
        QTest::addColumn<QString>(
            "settings");  // d=<delimiter or empty for none>, A always, E empty, M multi-line
        QTest::addColumn<QString>("line");  // the bytes after the BOM, without the final CR LF
        QTest::newRow("plain") << "abc"
                               << "d=;"
                               << "abc";
        QTest::newRow("delimiter enclosed") << "a;b"
                                            << "d=;"
                                            << "\"a;b\"";
        QTest::newRow("other delimiter untouched") << "a;b"
                                                   << "d=,"
                                                   << "a;b";
        // With Delimiter unset the writer splits on a comma, so a cell holding a comma is enclosed
        // while a semicolon would not be.
        QTest::newRow("no delimiter means comma") << "a,b"
                                                  << "d="
                                                  << "\"a,b\"";
        QTest::newRow("quotes doubled and enclosed") << "say \"hi\""
                                                     << "d=;"
                                                     << "\"say \"\"hi\"\"\"";
        QTest::newRow("quotes and delimiter enclosed once") << "a;\"b\""
                                                            << "d=;"
                                                            << "\"a;\"\"b\"\"\"";
        QTest::newRow("always quotes") << "abc"
                                       << "d=; A"
                                       << "\"abc\"";
        QTest::newRow("always quotes with delimiter, once") << "a;b"
                                                            << "d=; A M"
                                                            << "\"a;b\"";
        QTest::newRow("empty") << ""
                               << "d=;"
                               << "";
        QTest::newRow("empty quoted") << ""
                                      << "d=; E"
                                      << "\"\"";
        QTest::newRow("empty with always quotes") << ""
                                                  << "d=; A"
                                                  << "\"\"";
        // Without MultiLineCells each line break inside a cell is written as one vertical tab and
        // the cell is enclosed, so the record stays on one physical line.
        QTest::newRow("CR LF becomes VT") << "a\r\nb"
                                          << "d=;"
                                          << "\"a\vb\"";
        QTest::newRow("lone LF becomes VT") << "a\nb\rc"
                                            << "d=;"
                                            << "\"a\vb\vc\"";
        QTest::newRow("final CR LF is a line break too") << "a\r\n"
                                                         << "d=;"
                                                         << "\"a\v\"";
        // With MultiLineCells the CR LF is kept inside the enclosed cell, so the record spans two
        // physical lines.
        QTest::newRow("multi-line keeps CR LF") << "a\r\nb"
                                                << "d=; M"
                                                << "\"a\r\nb\"";
        // With AlwaysQuotes but not MultiLineCells a CR LF is written as a bare LF instead of a
        // vertical tab; a cell that also holds quotation marks gets the same LF.
        QTest::newRow("always quotes: CR LF to LF") << "a\r\nb"
                                                    << "d=; A"
                                                    << "\"a\nb\"";
        QTest::newRow("quoted text: CR LF to LF") << "\"a\"\r\nb"
                                                  << "d=;"
                                                  << "\"\"\"a\"\"\nb\"";
        QTest::newRow("blanks and apostrophes as they are") << " 'a' \t"
                                                            << "d=;"
                                                            << " 'a' \t";
        // A cell starting as rich text is written as its plain text, here "x;y", which holds the
        // delimiter and is therefore enclosed; text that does not parse is written unchanged.
        QTest::newRow("rich text as plain text") << "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 x;y\\par}"
                                                 << "d=;"
                                                 << "\"x;y\"";
        QTest::newRow("broken rich text as it stands") << "{\\rtf1 x"
                                                       << "d=;"
                                                       << "{\\rtf1 x";
        // Texts checked 16 bytes at a time: the special byte in the last step, in a step's last byte,
        // and a plain text that ends within a step.
        QTest::newRow("delimiter after 16 plain bytes") << "0123456789abcdef;x"
                                                        << "d=;"
                                                        << "\"0123456789abcdef;x\"";
        // The LF is byte 32, the last byte of the second 16-byte step, and still becomes a
        // vertical tab inside an enclosed cell.
        QTest::newRow("line break as the 32nd byte") << "0123456789abcdef0123456789abcde\n"
                                                     << "d=;"
                                                     << "\"0123456789abcdef0123456789abcde\v\"";
        QTest::newRow("plain text of 17 bytes") << "0123456789abcdefg"
                                                << "d=;"
                                                << "0123456789abcdefg";
        QTest::newRow("multi-byte delimiter")
            << QString::fromUtf8("a§b") << QString::fromUtf8("d=§") << QString::fromUtf8("\"a§b\"");
        // "¢" and "§" share their first UTF-8 byte, so the writer must match the delimiter's whole
        // byte sequence, not its first byte alone.
        QTest::newRow("delimiter's first byte inside another character")
            << QString::fromUtf8("long text with ¢ in it") << QString::fromUtf8("d=§")
            << QString::fromUtf8("long text with ¢ in it");
    }
    void writeCell() {
        QFETCH(QString, cell);
        QFETCH(QString, settings);
        QFETCH(QString, line);
        CsvSheet sheet;
        // For "d=; A" the first word is "d=;" and mid(2) leaves ";"; for "d=" nothing is left and
        // Delimiter stays unset.
        QString d = settings.section(' ', 0, 0).mid(2);
        // The first code point is taken, so a two-byte delimiter such as "§" becomes one char32_t.
        if (!d.isEmpty()) sheet.Delimiter = d.toUcs4().at(0);
        sheet.AlwaysQuotes = settings.contains(" A");
        sheet.QuoteEmptyCells = settings.contains(" E");
        sheet.MultiLineCells = settings.contains(" M");
        sheet.SetCell(0, 0, S(cell));
        // SaveToCSVText(true) writes the UTF-8 byte-order mark, the line and a closing CR LF; both
        // sides go through Show so a mismatch prints readable control characters.
        QCOMPARE(Show(Q(sheet.SaveToCSVText(true))), Show("\xEF\xBB\xBF" + line + "\r\n"));
        // Whatever the settings, the file reads back to the cell's text (line breaks as CR LF).
        CsvSheet back;
        // The reader gets the writer's delimiter, or a comma when it was unset, since the writer
        // split on a comma in that case.
        back.Delimiter = sheet.Delimiter.value_or(U',');
        back.LoadFromCSVBytes(sheet.SaveToCSVText(true), 0);
        // The rich-text row reads back as its written plain text, all others as the cell itself.
        QString expected = cell.startsWith("{\\rtf1\\ansi") ? "x;y" : cell;
        // Every CR LF, lone CR and lone LF becomes CR LF, because the reader turns vertical tabs
        // and joined line breaks into CR LF; for example "a\nb\rc" is expected back as
        // "a\r\nb\r\nc".
        expected.replace("\r\n", "\n").replace("\r", "\n").replace("\n", "\r\n");
        // The reader drops the leading blanks of a cell that is not enclosed.
        if (!line.startsWith('"'))
            while (expected.startsWith(' ')) expected.remove(0, 1);
        QCOMPARE(Show(Q(back.Cell(0, 0))), Show(expected));
    }

    void writeTable() {
        // The example export: headers, ";", no quoting options.
        CsvSheet sheet;
        sheet.Delimiter = U';';
        sheet.SetColCount(4);
        sheet.SetRowCount(4);
        const char* cells[4][4] = {{"Name", "Qty", "Price", "Paid"},
                                   {"Ann", "3", "2.5", "Wahr"},
                                   {"B;C", "", "1E-5", "Falsch"},
                                   {"say \"hi\"", "-1", "1500", ""}};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) sheet.SetCell(c, r, cells[r][c]);
        // Only cells holding the delimiter or a quotation mark are enclosed; the empty Qty and
        // Paid cells stay empty between their delimiters.
        QCOMPARE(Q(sheet.SaveToCSVText(true)), QString("\xEF\xBB\xBF"
                                                       "Name;Qty;Price;Paid\r\n"
                                                       "Ann;3;2.5;Wahr\r\n"
                                                       "\"B;C\";;1E-5;Falsch\r\n"
                                                       "\"say \"\"hi\"\"\";-1;1500;\r\n"));
        CsvSheet empty;
        // A sheet with zero rows writes no lines: the Unicode text is just the byte-order mark,
        // and the code-page text is empty.
        QCOMPARE(empty.SaveToCSVText(true), std::string("\xEF\xBB\xBF"));
        QCOMPARE(empty.SaveToCSVText(false), std::string());
    }

    void writeAnsi() {
        CsvSheet sheet;
        sheet.SetCell(0, 0, "Köln €");
        sheet.SetCell(1, 0, "Жук");
        // SaveToCSVText(false) writes Windows-1252 with the default comma: "ö" and "€" have
        // code-page bytes, and each of the three Cyrillic characters outside the code page becomes
        // one "?".
        QCOMPARE(QByteArray::fromStdString(sheet.SaveToCSVText(false)), QByteArray("K\xf6ln \x80,???\r\n"));
    }

    void saveToFile() {
        // QTemporaryDir removes its directory and contents when it goes out of scope at the end of
        // the test.
        QTemporaryDir dir;
        std::string path = (dir.path() + "/out.csv").toStdString();
        CsvSheet sheet;
        sheet.SetCell(0, 0, "x");
        sheet.SaveToCSV(path, true);
        QCOMPARE(ReadFileBytes(path), std::string("\xEF\xBB\xBFx\r\n"));
        // A file of several pieces holds exactly the text, in both encodings.
        for (int r = 0; r < 60000; ++r) {
            sheet.SetCell(0, r, std::to_string(r));
            sheet.SetCell(1, r, "K\xc3\xb6ln; \"" + std::to_string(r * 7) + "\"");
            sheet.SetCell(2, r, std::string(r % 50, 'x'));
        }
        for (bool unicode : {true, false}) {
            sheet.SaveToCSV(path, unicode);
            // The file on disk must match the in-memory text byte for byte in both encodings.
            QVERIFY(ReadFileBytes(path) == sheet.SaveToCSVText(unicode));
        }
        std::string bad = (dir.path() + "/missing/out.csv").toStdString();
        // Creating a file in a directory that does not exist raises an error naming the file in
        // quotation marks, followed by the system's reason.
        QCOMPARE(ErrorOf([&] { sheet.SaveToCSV(bad, true); }),
                 "Datei \"" + Q(bad) +
                     "\" kann nicht erstellt werden. Das System kann den angegebenen Pfad nicht finden");

        // A disk that refuses the bytes part way, and a cancel between pieces: the old bytes stay and no
        // temporary file is left.
        const std::string before = ReadFileBytes(path);
        {
            // The size limit is scoped to this block, so the following cancel test writes without
            // it.
            FileSizeLimit limit(200000);
            QCOMPARE(ErrorOf([&] { sheet.SaveToCSV(path, true); }),
                     "Datei \"" + Q(path) + "\" kann nicht erstellt werden. Die Datei ist zu groß");
        }
        int reports = 0;
        bool cancelled = false;
        try {
            // Returns true for the first report (done 0) and the last (done equal to total); the
            // first report in between returns false, which cancels the save with Cancelled.
            sheet.SaveToCSV(path, true, [&](std::uint64_t done, std::uint64_t total) {
                ++reports;
                return done == 0 || done == total;
            });
        } catch (const Cancelled&) {
            cancelled = true;
        }
        QVERIFY(cancelled);
        // Exactly two reports prove the save stopped at the first middle piece rather than
        // finishing.
        QCOMPARE(reports, 2);
        QVERIFY(ReadFileBytes(path) == before);
        // The directory still holds only out.csv, so neither the failed nor the cancelled save
        // left a second file behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{"out.csv"});
    }

    void ansiLosses() {
        CsvSheet sheet;
        // An empty sheet reports no losses.
        QCOMPARE(sheet.AnsiLosses().count, std::uint64_t{0});
        sheet.SetCell(0, 0, "K\xc3\xb6ln \xe2\x82\xac");  // both in the code page
        sheet.SetCell(1, 1, "\xe4\xb8\xad\xe4\xb8\xad");
        sheet.SetCell(2, 1, "{\\rtf1 \\u20013?x}");  // a rich-text cell counts by its plain text
        sheet.Delimiter = U'\u2192';
        // Cells beyond the column count are not written and do not count.
        sheet.SetCell(3, 0, "\xe4\xb8\xad");
        sheet.SetColCount(3);
        // Seven losses: two from the two CJK characters, one from the rich-text cell's single
        // character outside the code page, and four from the arrow delimiter, two per row in two
        // rows of three columns; the cell in column 3 is outside the sheet after SetColCount(3).
        const Cp1252Losses losses = sheet.AnsiLosses();
        const std::string ansi = sheet.SaveToCSVText(false);
        // Every lost character is written as "?", and no written cell holds a "?" of its own, so
        // the count must equal the question marks in the code-page text.
        QCOMPARE(losses.count, std::uint64_t(std::count(ansi.begin(), ansi.end(), '?')));
        QCOMPARE(losses.count, std::uint64_t{7});
    }

    // --- Reading: splitting -------------------------------------------------------------------------
    void split_data() {
        QTest::addColumn<QString>("text");
        // An empty delimiter leaves Delimiter unset, so LoadFromCSVBytes detects one.
        QTest::addColumn<QString>("delimiter");  // empty: automatic
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("three cells") << "a;b;c"
                                     << ";" << QStringList{"a|b|c"};
        // A delimiter at the end of a line starts no further cell; "a|b|" shows padding to the
        // three columns of the longest row.
        QTest::newRow("final delimiter gives no cell") << "a;b;\r\nx;y;z"
                                                       << ";" << QStringList{"a|b|", "x|y|z"};
        QTest::newRow("two delimiters, two empty cells") << ";;"
                                                         << ";" << QStringList{"|"};
        // An empty line becomes a row whose cells are all empty, and the short line "c" is padded
        // to two columns.
        QTest::newRow("empty line, row without cells") << "a;b\r\n\r\nc"
                                                       << ";" << QStringList{"a|b", "|", "c|"};
        QTest::newRow("quoted delimiter") << "\"a;b\";c"
                                          << ";" << QStringList{"a;b|c"};
        QTest::newRow("pairs reduced") << "\"a\"\"b\";\"\"\"\""
                                       << ";" << QStringList{"a\"b|\""};
        QTest::newRow("quotes inside an unquoted cell stay") << "a\"\"b;c"
                                                             << ";" << QStringList{"a\"\"b|c"};
        // Leading blanks are dropped from an unenclosed cell; trailing blanks are kept, so "  a "
        // reads "a ".
        QTest::newRow("leading blanks go, trailing stay") << "  a ;  b  "
                                                          << ";" << QStringList{"a |b  "};
        // A last cell of blanks only keeps a single blank rather than becoming empty.
        QTest::newRow("blank-only last cell keeps one") << "a;   "
                                                        << ";" << QStringList{"a| "};
        QTest::newRow("blanks before a quote") << "  \"x;y\" ;z"
                                               << ";" << QStringList{"x;y |z"};
        // Text after a closing quotation mark is appended to the enclosed text, giving "abcd".
        QTest::newRow("text after closing quote kept") << "\"ab\"cd;e"
                                                       << ";" << QStringList{"abcd|e"};
        QTest::newRow("text after closing quote, last cell") << "e;\"ab\"cd\r\n\"x\"\"y\"z"
                                                             << ";" << QStringList{"e|abcd", "x\"yz|"};
        QTest::newRow("last cell without closing quote") << "e;\"ab\"\"cd"
                                                         << ";" << QStringList{"e|ab\"cd"};
        QTest::newRow("quoted cell ends the line") << "\"a;b\"x"
                                                   << ";" << QStringList{"a;bx"};
        // On the last line, an opening quotation mark that never closes is dropped and the
        // delimiters after it still split the line.
        QTest::newRow("closing quote missing") << "\"ab;c;d"
                                               << ";" << QStringList{"ab|c|d"};
        // A vertical tab becomes CR LF whether the cell is enclosed or not, reversing what the
        // writer does.
        QTest::newRow("vertical tab to CR LF") << "\"a\vb\";c\vd"
                                               << ";" << QStringList{"a<CR><LF>b|c<CR><LF>d"};
        QTest::newRow("quoted last cell") << "a;\"b\"\"c\""
                                          << ";" << QStringList{"a|b\"c"};
        QTest::newRow("multi-byte delimiter") << QString::fromUtf8("ä§b§\"c§d\"") << QString::fromUtf8("§")
                                              << QStringList{QString::fromUtf8("ä|b|c§d")};
        // A blank delimiter splits on every blank, so two blanks in a row give an empty cell
        // between them.
        QTest::newRow("blank delimiter") << "a b  c"
                                         << " " << QStringList{"a|b||c"};
        // When detection finds no delimiter each line is one cell, and enclosing quotation marks
        // are still removed, so " \"x\"" reads "x".
        QTest::newRow("no delimiter found: whole lines") << "abc\r\n \"x\""
                                                         << "" << QStringList{"abc", "x"};
        // A line break inside quotation marks joins the physical lines into one record, with CR LF
        // between the parts.
        QTest::newRow("quoted line break joined") << "a;\"x\r\ny\";b\r\nc;d"
                                                  << ";" << QStringList{"a|x<CR><LF>y|b", "c|d|"};
        QTest::newRow("lone LF joined as CR LF") << "\"x\ny\";b"
                                                 << ";" << QStringList{"x<CR><LF>y|b"};
        QTest::newRow("last record joined") << "a;b\r\n\"x\r\n\r\ny\";z\r\n"
                                            << ";" << QStringList{"a|b", "x<CR><LF><CR><LF>y|z"};
        // An unclosed quotation mark joins all following lines, and the joined record is then
        // split at its delimiters.
        QTest::newRow("unclosed quote takes the rest") << "\"x;y\r\nz"
                                                       << ";" << QStringList{"x|y<CR><LF>z"};
        // Apostrophes do not enclose for splitting, so the line break after "'x;y" ends the
        // record.
        QTest::newRow("apostrophes do not join") << "'x;y\r\nz'"
                                                 << ";" << QStringList{"'x|y", "z'|"};
        // A lone CR, a lone LF and a CR LF each end a line, so "a\rb\n\nc" gives four rows, one of
        // them empty.
        QTest::newRow("lone CR ends a line") << "a\rb\n\nc"
                                             << ";" << QStringList{"a", "b", "", "c"};
        // A NUL ends the text: "c" before it is read and everything after it, including "e", is
        // not.
        QTest::newRow("text ends at NUL") << QString("a;b\r\nc") + QChar(0) + "d\r\ne"
                                          << ";" << QStringList{"a|b", "c|"};
    }
    void split() {
        QFETCH(QString, text);
        QFETCH(QString, delimiter);
        QFETCH(QStringList, rows);
        CsvSheet sheet;
        // The first code point of the delimiter text is used, so "§" works like a one-byte
        // delimiter.
        if (!delimiter.isEmpty()) sheet.Delimiter = delimiter.toUcs4().at(0);
        QByteArray bytes = text.toUtf8();
        sheet.LoadFromCSVBytes(bytes.toStdString(), 0);
        QCOMPARE(Rows(sheet), rows);
        // Loading does not store a detected delimiter into Delimiter, and a given one stays set.
        QVERIFY(sheet.Delimiter.has_value() == !delimiter.isEmpty());  // reading keeps the setting
    }

    void detect_data() {
        QTest::addColumn<QString>("line1");
        QTest::addColumn<QString>("line2");
        QTest::addColumn<QString>("delimiter");  // empty: none
        QTest::newRow("equal counts") << "a,b,c"
                                      << "1,2,3"
                                      << ",";
        // ";" occurs once then twice and "," once then not at all; the case name says the larger
        // count decides.
        QTest::newRow("unequal counts: larger wins") << "a;b,c"
                                                     << "1;2;3"
                                                     << ";";
        // Commas inside quotation marks are not counted, so ";" wins even though each line holds
        // one of each.
        QTest::newRow("comma in quotes ignored") << "x;\"1,5\""
                                                 << "y;\"2,5\""
                                                 << ";";
        // An apostrophe encloses for detection as well, so the commas inside 'a,b,c' do not count.
        QTest::newRow("apostrophe quotes too") << "x|'a,b,c'"
                                               << "y|'d'"
                                               << "|";
        // After an opening quotation mark that never closes, the commas are still counted, so ","
        // is found with two per line.
        QTest::newRow("open quote counts inside") << "a,\"b,c"
                                                  << "d,e,f"
                                                  << ",";
        // "#" and "|" occur once on each line; the tie is decided for "#", which comes first in
        // the line.
        QTest::newRow("tie goes to the earlier") << "a#b|c"
                                                 << "1#2|3"
                                                 << "#";
        // With an empty second line the first line decides alone: "-" twice beats "+" once.
        QTest::newRow("one line decides alone") << "a-b-c+d"
                                                << ""
                                                << "-";
        QTest::newRow("tab") << "a\tb"
                             << "c\td"
                             << "\t";
        // Counting inside quotes, line one has one comma and line two two; plain counting gives
        // two on each, and "," is still found.
        QTest::newRow("plain counts when quote-aware differ") << "\"a,b\",c"
                                                              << "d,e,f"
                                                              << ",";
        QTest::newRow("nothing") << "abc"
                                 << "def"
                                 << "";
    }
    void detect() {
        QFETCH(QString, line1);
        QFETCH(QString, line2);
        QFETCH(QString, delimiter);
        // DetectDelimiter returns an optional code point; all expected delimiters are single
        // UTF-16 units, so QChar holds them.
        auto d = CsvSheet::DetectDelimiter(S(line1), S(line2));
        QCOMPARE(d ? QString(QChar(*d)) : QString(), delimiter);
    }
    void detectUsesJoinedLines() {
        // Detection runs on the first two lines after quoted line breaks are joined.
        CsvSheet sheet;
        // After joining, the first line is "\"a\r\nb|c\";d;e" and the second "f;g;h": ";" occurs
        // twice in each while "|" is only inside quotation marks, so ";" is detected.
        sheet.LoadFromCSVBytes("\"a\r\nb|c\";d;e\r\nf;g;h\r\n", 0);
        QCOMPARE(Rows(sheet), QStringList({"a<CR><LF>b|c|d|e", "f|g|h"}));
    }

    // --- Reading: encodings, limits, failures -------------------------------------------------------
    void decode_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("cell");
        // Cases of the automatic encoding: UTF-8 with or without mark, bytes invalid as UTF-8 read
        // as Windows-1252, and UTF-16 in both byte orders by their marks.
        QTest::newRow("UTF-8 with mark")
            << QByteArray("\xef\xbb\xbfK\xc3\xb6ln") << QString::fromUtf8("Köln");
        QTest::newRow("UTF-8 without mark") << QByteArray("K\xc3\xb6ln") << QString::fromUtf8("Köln");
        QTest::newRow("Windows-1252") << QByteArray("K\xf6ln \x80") << QString::fromUtf8("Köln €");
        // The length is given explicitly because the UTF-16 bytes contain NULs, which would
        // otherwise end the literal.
        QTest::newRow("UTF-16 LE") << QByteArray("\xff\xfeK\0\xf6\0l\0n\0", 10) << QString::fromUtf8("Köln");
        QTest::newRow("UTF-16 BE") << QByteArray("\xfe\xff\0K\0\xf6\0l\0n", 10) << QString::fromUtf8("Köln");
    }
    void decode() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, cell);
        CsvSheet sheet;
        sheet.LoadFromCSVBytes(bytes.toStdString(), 0);
        QCOMPARE(Q(sheet.Cell(0, 0)), cell);
    }

    void failuresKeepTheSheet_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        QTest::newRow("zero bytes") << QByteArray() << "File is empty";
        // A text that is empty after its byte-order mark, or starts with a NUL, counts as an empty
        // file.
        QTest::newRow("mark only") << QByteArray("\xef\xbb\xbf") << "File is empty";
        QTest::newRow("UTF-16 mark only") << QByteArray("\xff\xfe") << "File is empty";
        QTest::newRow("NUL first") << QByteArray("\0a;b", 4) << "File is empty";
        // After a UTF-8 mark there is no fallback to Windows-1252: invalid bytes raise the
        // no-mapping error instead.
        QTest::newRow("broken UTF-8 after mark") << QByteArray(
                                                        "\xef\xbb\xbf"
                                                        "K\xf6ln")
                                                 << QString::fromUtf8(kNoUnicodeMappingMessage);
    }
    void failuresKeepTheSheet() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        CsvSheet sheet;
        // The sheet holds content first so the failed load can be shown to leave it unchanged.
        sheet.LoadFromCSVBytes("x;y\r\nz", 0);
        QCOMPARE(ErrorOf([&] { sheet.LoadFromCSVBytes(bytes.toStdString(), 0); }), message);
        QCOMPARE(Rows(sheet), QStringList({"x|y", "z|"}));
        // The fixed reading fails on none of them: a broken file after the mark is read as Windows-1252.
        QCOMPARE(ErrorOf([&] {
                     // The fixed-width reader accepts every one of these inputs without an error.
                     sheet.LoadFromFixedBytes(bytes.toStdString(), {0, 1}, 0, -1, false);
                 }),
                 QString());
    }

    void startRowAndLineLimit() {
        CsvSheet sheet;
        sheet.Delimiter = U';';
        // Line 2 swallows the rest of the file: the limit counts joined lines.
        sheet.LoadFromCSVBytes("h1;h2\r\n\"a\r\nb\r\nc\";d\r\ne;f\r\ng\r\n", 1, 2);
        QCOMPARE(sheet.RowCount(), 3);
        QCOMPARE(Rows(sheet), QStringList({"|", "h1|h2", "a<CR><LF>b<CR><LF>c|d"}));
        // A preview of a long file keeps its cells when the unused text is let go.
        std::string longFile = "\xef\xbb\xbfk\xc3\xb6;b\r\n";
        for (int i = 0; i < 1000; ++i) longFile += "x;y\r\n";
        // A limit of one line keeps only the header, and its non-ASCII cell survives after the
        // rest of the long text is discarded.
        sheet.LoadFromCSVBytes(longFile, 0, 1);
        QCOMPARE(Rows(sheet), QStringList({QString::fromUtf8("kö|b")}));
        // The cuts count characters, so "ö", two bytes in UTF-8, is the second cell.
        sheet.LoadFromFixedBytes(longFile, {0, 1, 2}, 0, 1, false);
        QCOMPARE(Rows(sheet), QStringList({QString::fromUtf8("k|ö")}));
        // A limit of zero reads nothing and leaves an empty sheet of zero rows and one column.
        sheet.LoadFromCSVBytes("a\r\nb\r\nc\r\n", 0, 0);
        QCOMPARE(sheet.RowCount(), 0);
        QCOMPARE(sheet.ColCount(), 1);
    }

    void readFiles() {
        CsvSheet sheet;
        sheet.LoadFromCSV(Fixture("quoted_multiline.csv"), 0);
        QCOMPARE(Rows(sheet),
                 QStringList({"Name|Note|Price", "Ann|line one<CR><LF>line \"two\"|2.5", "B;C|plain|-1"}));
        sheet.LoadFromCSV(Fixture("ansi.csv"), 0);
        QCOMPARE(Rows(sheet),
                 QStringList({QString::fromUtf8("Straße|Ort"), QString::fromUtf8("Hauptstraße 1|Köln €")}));
        // Start row 1 leaves the first row empty; the UTF-16 LE file is recognized by its mark.
        sheet.LoadFromCSV(Fixture("utf16le.csv"), 1);
        QCOMPARE(Rows(sheet), QStringList({"|", "Stadt|Land", QString::fromUtf8("Zürich|CH")}));
        std::string missing = Fixture("missing.csv");
        // The open error gives the file name without quotation marks, unlike the save error above.
        QCOMPARE(ErrorOf([&] { sheet.LoadFromCSV(missing, 0); }),
                 "Datei " + Q(missing) +
                     " kann nicht geöffnet werden. Das System kann die angegebene Datei nicht finden");
    }

    void roundTrip_data() {
        QTest::addColumn<QString>("settings");
        // The settings text also names each row; every combination must read back unchanged.
        for (const char* s : {"d=;", "d=, A", "d=; E", "d=; M", "d=; A M", "d=\t", "d=|"})
            QTest::newRow(s) << QString(s);
    }
    void roundTrip() {
        // Cells with every character the writer treats specially read back as they were.
        QFETCH(QString, settings);
        const QStringList texts = {"plain",
                                   "a;b",
                                   "a,b",
                                   "say \"hi\"",
                                   "\"",
                                   "\"\"",
                                   "two\r\nlines",
                                   "end\r\n",
                                   "",
                                   "x|y\tz",
                                   "'apos'",
                                   "trail  ",
                                   QString::fromUtf8("Köln €"),
                                   "\"q\";\r\n;\"",
                                   "a\"\"",
                                   "\v"};
        CsvSheet sheet;
        QString d = settings.section(' ', 0, 0).mid(2);
        // Every delimiter here is one UTF-16 unit, so its unicode value is the code point.
        sheet.Delimiter = d.at(0).unicode();
        sheet.AlwaysQuotes = settings.contains(" A");
        sheet.QuoteEmptyCells = settings.contains(" E");
        sheet.MultiLineCells = settings.contains(" M");
        const int cols = 4;
        // The 16 texts fill four columns of four rows, placing each special text at different cell
        // positions.
        for (int i = 0; i < texts.size(); ++i) sheet.SetCell(i % cols, i / cols, S(texts[i]));
        // A last column that is never empty, so no row ends in an empty cell (which reads as no cell).
        for (int r = 0; r < sheet.RowCount(); ++r) sheet.SetCell(cols, r, "end");
        CsvSheet back;
        back.Delimiter = sheet.Delimiter;
        back.LoadFromCSVBytes(sheet.SaveToCSVText(true), 0);
        QStringList expected = Rows(sheet);
        // A vertical tab written into a cell comes back as CR LF, as the reader converts it.
        expected.replaceInStrings("<VT>", "<CR><LF>");
        QCOMPARE(Rows(back), expected);
        // Automatic detection finds the delimiter of the written file as well.
        CsvSheet detected;
        // The code-page text is read with detection; "Köln €" survives because both characters are
        // in Windows-1252.
        detected.LoadFromCSVBytes(sheet.SaveToCSVText(false), 0);
        QCOMPARE(Rows(detected), expected);
    }

    void specialByteAtEveryPosition() {
        // The writer and the reader look at several bytes at a time: a delimiter, a quotation mark or a
        // line break at any offset of a long cell, and cells ending at any offset of a long line, must
        // come back as they were.
        for (const char* special : {";", "\"", "\r\n", "\n", "\"\""}) {
            CsvSheet sheet;
            sheet.Delimiter = U';';
            // Offsets 0 to 69 put the special bytes at every position across several 16-byte
            // steps, and row 1 makes cells end at every offset of a long line.
            for (int p = 0; p < 70; ++p) {
                sheet.SetCell(p, 0,
                              std::string(static_cast<std::size_t>(p), 'a') + special + std::string(40, 'b'));
                sheet.SetCell(p, 1, std::string(static_cast<std::size_t>(p), 'c'));
            }
            // Row 1 column 0 would be empty for p 0, so it is filled to keep an empty cell off the
            // start of the line.
            sheet.SetCell(0, 1, "first");  // no empty cell at a line's start or end
            for (bool multiLine : {false, true}) {
                sheet.MultiLineCells = multiLine;
                CsvSheet back;
                back.Delimiter = U';';
                back.LoadFromCSVBytes(sheet.SaveToCSVText(true), 0);
                // A kept bare LF ends a physical line, which the reader joins back with CR LF.
                QStringList expected = Rows(sheet);
                // A kept bare LF and a kept CR LF both read back as CR LF, and a vertical tab
                // written in single-line mode does too, so all line breaks in the expectation
                // become CR LF.
                expected.replaceInStrings(QRegularExpression("(<CR>)?<LF>"), "<CR><LF>");
                QCOMPARE(Rows(back), expected);
            }
        }
    }

    void lineEndsAtEveryOffset() {
        // Line ends are found a block of bytes at a time: CR, LF and CR LF at every offset of a block,
        // and a last line without an end, all split where they stand.
        const char* const ends[] = {"\r\n", "\n", "\r"};
        std::string file;
        QStringList expected;
        // Lines of 1 to 139 letters end by len % 3: length 1 with LF, 2 with CR, 3 with CR LF,
        // cycling so each ending falls at many block offsets.
        for (int len = 1; len < 140; ++len) {
            file += std::string(static_cast<std::size_t>(len), char('a' + len % 26)) + ends[len % 3];
            expected << QString(len, QChar('a' + len % 26));
        }
        // The last line has no line end and must still be read.
        file += "last";
        expected << "last";
        CsvSheet sheet;
        sheet.Delimiter = U';';
        sheet.LoadFromCSVBytes(file, 0);
        QCOMPARE(Rows(sheet), expected);
    }

    void progressAndCancel() {
        // Both readers report from 0 to the text's size, never going back; stopped at the start, in the
        // middle or at the very end, they throw Cancelled and the sheet keeps what it held.
        std::string text;
        // Each record holds a quoted line break, so the CSV reader joins lines throughout the
        // text.
        for (int i = 0; i < 300000; ++i) text += "a" + std::to_string(i) + ";\"b\r\nc\";d\r\n";
        for (bool fixed : {false, true}) {
            // Runs the same checks for the CSV reader and for the fixed-width reader with cuts {0,
            // 2, 4}.
            const auto load = [&](CsvSheet& sheet, const ProgressFn& progress) {
                if (fixed)
                    sheet.LoadFromFixedBytes(text, {0, 2, 4}, 0, -1, false, progress);
                else
                    sheet.LoadFromCSVBytes(text, 0, -1, progress);
            };
            std::vector<std::uint64_t> seen;
            CsvSheet sheet;
            sheet.Delimiter = U';';
            // Continuing depends on total equalling the text's byte count, so a wrong total
            // cancels and fails the test.
            load(sheet, [&](std::uint64_t done, std::uint64_t total) {
                seen.push_back(done);
                return total == text.size();
            });
            QVERIFY(seen.size() > 3);
            QCOMPARE(seen.front(), std::uint64_t{0});
            QCOMPARE(seen.back(), std::uint64_t(text.size()));
            QVERIFY(std::is_sorted(seen.begin(), seen.end()));
            // stopAt 1 cancels on the first report, 3 on the third, and seen.size() on the final
            // one, as calls counts up before comparing.
            for (int stopAt : {1, 3, int(seen.size())}) {
                CsvSheet kept;
                kept.Delimiter = U';';
                // The sheet holds "x;y" first so a cancelled load can be shown to leave it
                // unchanged.
                kept.LoadFromCSVBytes("x;y", 0);
                int calls = 0;
                QCOMPARE(ErrorOf([&] {
                             load(kept, [&](std::uint64_t, std::uint64_t) { return ++calls < stopAt; });
                         }),
                         QString("Cancelled"));
                QCOMPARE(Rows(kept), QStringList{"x|y"});
            }
        }
    }

    void longLineIsLinear() {
        // A single line of 2 MB with a quoted, paired cell every few bytes, and one with an unclosed
        // quote at its start: both must split in one pass over the line.
        std::string line;
        // Each unit gives two cells and the final ";" adds none: 150000 units make 300000 columns,
        // the last enclosed one in column 299998.
        for (int i = 0; i < 150000; ++i) line += "\"a\"\"b\";c;";
        CsvSheet sheet;
        sheet.Delimiter = U';';
        sheet.LoadFromCSVBytes(line, 0);
        QCOMPARE(sheet.ColCount(), 300000);
        QCOMPARE(Q(sheet.Cell(299998, 0)), QString("a\"b"));
        // The opening quotation mark never closes, so the line splits at every ";" as in "closing
        // quote missing"; each later cell is an empty pair followed by "a", and the last is the
        // pair followed by "b".
        std::string open = "\"";
        for (int i = 0; i < 300000; ++i) open += "a;\"\"";
        open += "b";
        sheet.LoadFromCSVBytes(open, 0);
        QCOMPARE(sheet.ColCount(), 300001);
        QCOMPARE(Q(sheet.Cell(0, 0)), QString("a"));
        QCOMPARE(Q(sheet.Cell(1, 0)), QString("a"));
        QCOMPARE(Q(sheet.Cell(300000, 0)), QString("b"));  // an empty quoted text, then the text after it
        // Lines that end with CR only are found without searching ahead for an LF each time.
        std::string crOnly;
        // 200000 lines each ended by a bare CR must give 200000 rows.
        for (int i = 0; i < 200000; ++i) crOnly += "x;y\r";
        sheet.LoadFromCSVBytes(crOnly, 0);
        QCOMPARE(sheet.RowCount(), 200000);
    }

    // --- Fixed-width reading ------------------------------------------------------------------------
    void fixed_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<std::vector<int>>("cuts");
        QTest::addColumn<bool>("trim");
        QTest::addColumn<QStringList>("rows");
        // Cuts {0, 2, 5, 9} give the pieces [0,2), [2,5) and [5,9); the last piece takes only the
        // three characters left, and the short line "xy" gets empty cells.
        QTest::newRow("exact pieces") << QByteArray("abcdefgh\r\nxy\r\n") << std::vector<int>{0, 2, 5, 9}
                                      << false << QStringList{"ab|cde|fgh", "xy||"};
        // The cuts are sorted before use, so {6, 0, 3} acts as {0, 3, 6}.
        QTest::newRow("unsorted cuts")
            << QByteArray("abcdef") << std::vector<int>{6, 0, 3} << false << QStringList{"abc|def"};
        // Trimming drops blanks, the tab and the control byte around each piece: " a " becomes
        // "a", " \tb \x01" becomes "b".
        QTest::newRow("trimmed") << QByteArray(" a  \tb \x01") << std::vector<int>{0, 3, 8} << true
                                 << QStringList{"a|b"};
        QTest::newRow("characters, not bytes")
            << QByteArray("\xc3\xa4\xc3\xb6\xc3\xbcx") << std::vector<int>{0, 1, 3, 4} << false
            << QStringList{QString::fromUtf8("ä|öü|x")};
        QTest::newRow("byte-order mark dropped") << QByteArray(
                                                        "\xef\xbb\xbf"
                                                        "ab")
                                                 << std::vector<int>{0, 1, 2} << false << QStringList{"a|b"};
        // A CR inside a line is dropped before cutting, so "a\rb" is cut as "ab".
        QTest::newRow("stray CR dropped")
            << QByteArray("a\rb\r\nc") << std::vector<int>{0, 1, 2} << false << QStringList{"a|b", "c|"};
        // Text before the first cut and after the last is dropped, so only "cd" of "abcdef"
        // remains.
        QTest::newRow("first cut after the start")
            << QByteArray("abcdef") << std::vector<int>{2, 4} << false << QStringList{"cd"};
        // A single cut gives the whole line as one cell; the final LF ends the third, empty line
        // and starts no fourth.
        QTest::newRow("one cut: whole lines")
            << QByteArray("abc\nde\n\n") << std::vector<int>{3} << false << QStringList{"abc", "de", ""};
        // Bytes that are not valid UTF-8 are read as Windows-1252, as in the CSV reader.
        QTest::newRow("Windows-1252") << QByteArray("\xe4\x80z") << std::vector<int>{0, 2, 3} << false
                                      << QStringList{QString::fromUtf8("ä€|z")};
    }
    void fixed() {
        QFETCH(QByteArray, bytes);
        QFETCH(std::vector<int>, cuts);
        QFETCH(bool, trim);
        QFETCH(QStringList, rows);
        CsvSheet sheet;
        sheet.LoadFromFixedBytes(bytes.toStdString(), cuts, 0, -1, trim);
        QCOMPARE(Rows(sheet), rows);
    }

    void fixedFile() {
        CsvSheet sheet;
        const std::string path = Fixture("fixed.txt");
        // LongestLine counts characters of the longest line in the file.
        QCOMPARE(CsvSheet::LongestLine(path), 18);
        // Start row 1, a limit of 2 lines and trimming: row 0 is empty and the next two lines
        // follow.
        sheet.LoadFromFixed(path, {0, 4, 14, 19}, 1, 2, true);
        QCOMPARE(Rows(sheet), QStringList({"||", "ID|NAME|CITY", QString::fromUtf8("1|Ann|Köln")}));
        QCOMPARE(CsvSheet::LongestLineOfBytes(""), 0);
        // The longest line is the three-character "äää", six bytes in UTF-8; the CR LF is not
        // counted.
        QCOMPARE(CsvSheet::LongestLineOfBytes("ab\r\n\xc3\xa4\xc3\xa4\xc3\xa4"), 3);
        std::string missing = Fixture("missing.txt");
        QCOMPARE(ErrorOf([&] {
                     sheet.LoadFromFixed(missing, {0, 1}, 0, -1, false);
                 }),
                 "File " + Q(missing) + " not found");
        QCOMPARE(ErrorOf([&] { CsvSheet::LongestLine(missing); }), "File " + Q(missing) + " not found");
        // The failed loads and the failed LongestLine leave the three rows read before.
        QCOMPARE(sheet.RowCount(), 3);
    }

    // --- Table to sheet and back --------------------------------------------------------------------
    void exportSheet() {
        Table t("cdsZDS1");
        MakeTable(t, {{"Name", ftString}, {"Qty", ftInteger}, {"Price", ftFloat}, {"Paid", ftBoolean}},
                  {{"Ann", "3", "2.5", "true"},
                   {"B;C", "<null>", "0.00001", "false"},
                   {"", "-1", "1500", "<null>"}});
        // A text made null exports as an empty cell, not as the text it had.
        t.First();
        t.Next();
        t.Edit();
        t.Fields(0).Clear();
        t.Post();
        // A pending edit is stored first; the presented (sorted) order and the column order count.
        t.First();
        t.Edit();
        t.Fields(0).SetAsString("Anna");
        // Moving Paid to index 0 makes it the first exported column.
        t.Fields(3).SetIndex(0);
        // A descending index on Price orders the records 1500, 2.5 and 0.00001.
        t.AddIndex("byPrice", "Price", ixDescending);
        t.SetIndexName("byPrice");
        CsvSheet sheet;
        sheet.Delimiter = U';';
        FillExportSheet(t, true, sheet);
        // Booleans export as "Wahr" and "Falsch", 0.00001 as "1E-5", and null fields as empty
        // cells.
        QCOMPARE(Rows(sheet),
                 QStringList({"Paid|Name|Qty|Price", "||-1|1500", "Wahr|Anna|3|2.5", "Falsch|||1E-5"}));
        QCOMPARE(t.State(), dsBrowse);
        // After the export the table is browsing again on the edited record, second in price
        // order.
        QCOMPARE(t.RecNo(), 2);
        QVERIFY(sheet.Delimiter == U';');
        // Without headers only the three records are written, and Name of the first record, now
        // column 1, is its empty text.
        FillExportSheet(t, false, sheet);
        QCOMPARE(sheet.RowCount(), 3);
        QCOMPARE(Q(sheet.Cell(1, 0)), QString());

        Table empty("cdsZDS2");
        MakeTable(empty, {{"A", ftString}, {"B", ftFloat}}, {});
        // A table without records still exports its header line.
        FillExportSheet(empty, true, sheet);
        QCOMPARE(Q(sheet.SaveToCSVText(true)), QString("\xEF\xBB\xBF"
                                                       "A;B\r\n"));
        FillExportSheet(empty, false, sheet);
        QCOMPARE(sheet.SaveToCSVText(true), std::string("\xEF\xBB\xBF"));
    }

    // The export's settings: the defaults of every run, and quoting every cell quotes the empty ones even
    // when that box was not asked for on its own.
    void exportSettings_data() {
        QTest::addColumn<bool>("always");
        QTest::addColumn<bool>("empties");
        QTest::addColumn<QString>("text");
        QTest::newRow("defaults") << false << false << "a;;b\r\n";
        QTest::newRow("empty cells") << false << true << "a;\"\";b\r\n";
        QTest::newRow("all fields") << true << false << "\"a\";\"\";\"b\"\r\n";
    }
    void exportSettings() {
        QFETCH(bool, always);
        QFETCH(bool, empties);
        QFETCH(QString, text);
        CsvExportSettings settings;
        // Defaults checked before the row's settings: headers on, Unicode on, line breaks not
        // kept.
        QVERIFY(settings.FirstRowHeaders && settings.Unicode && !settings.MultiLineCells);
        settings.AlwaysQuotes = always;
        settings.QuoteEmptyCells = empties;
        CsvSheet sheet;
        settings.ApplyTo(sheet);
        sheet.SetCell(0, 0, "a");
        sheet.SetCell(2, 0, "b");
        // The default delimiter writes ";", and with AlwaysQuotes the empty middle cell is
        // enclosed even when QuoteEmptyCells is off.
        QCOMPARE(Q(sheet.SaveToCSVText(false)), text);
        // Resetting the delimiter and applying again clears the sheet's delimiter too, rather than
        // leaving the old one.
        settings.Delimiter.reset();
        settings.ApplyTo(sheet);
        QVERIFY(!sheet.Delimiter);
    }

    void importTable_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("startRow");
        QTest::addColumn<QStringList>("dump");
        // Expected field sizes grow by one per character of the longest data text in the column: a
        // one-character column gives 17, a header-only column 16; a column past the headers is
        // named Field3 by its 1-based position.
        QTest::newRow("headers, extra column named")
            << "a;b\r\n1;2;3\r\n4;5;6" << 0 << QStringList{"a:17|b:17|Field3:17", "1|2|3", "4|5|6"};
        // With start row 1 the header row is empty, so every field gets a generated name and the
        // "a;b" line becomes data.
        QTest::newRow("no headers") << "a;b\r\n1;2;3" << 1
                                    << QStringList{"Field1:17|Field2:17|Field3:17", "a|b|", "1|2|3"};
        QTest::newRow("header line only") << "Name;City\r\n" << 0 << QStringList{"Name:16|City:16"};
        // The width follows the 20-character data text (36), not the longer header.
        QTest::newRow("width from data, not header")
            << "A long header name;x\r\n12345678901234567890;y" << 0
            << QStringList{"A long header name:36|x:17", "12345678901234567890|y"};
        QTest::newRow("empty line: empty texts")
            << "a;b\r\n\r\nx;y" << 0 << QStringList{"a:17|b:17", "|", "x|y"};
        // "ÄÖÜ€" counts as four characters, giving 20, though its UTF-8 form is longer.
        QTest::newRow("width in characters")
            << QString::fromUtf8("N\r\nÄÖÜ€") << 0 << QStringList{"N:20", QString::fromUtf8("ÄÖÜ€")};
        // The width counts "ab  " as read (20), while the stored text loses its trailing spaces; "
        // c" lost its leading blanks on reading, giving 17.
        QTest::newRow("trailing spaces dropped")
            << "N;M\r\nab  ;  c" << 0 << QStringList{"N:20|M:17", "ab|c"};
        QTest::newRow("line breaks in cells") << "N\r\n\"a\r\nb\"" << 0 << QStringList{"N:20", "a<CR><LF>b"};
    }
    void importTable() {
        QFETCH(QString, file);
        QFETCH(int, startRow);
        QFETCH(QStringList, dump);
        CsvSheet sheet;
        sheet.LoadFromCSVBytes(file.toUtf8().toStdString(), startRow);
        Table t("cdsZDS1");
        // The table starts active with a float field and an index, so the test can show
        // BuildImportTable replaces both.
        MakeTable(t, {{"Old", ftFloat}}, {{"1"}});
        t.AddIndex("i", "Old");
        t.SetIndexName("i");
        BuildImportTable(sheet, t);
        QVERIFY(t.Active());
        QVERIFY(t.IndexName().empty());
        QVERIFY(t.IndexDefs().empty());
        for (int f = 0; f < t.FieldCount(); ++f) QCOMPARE(t.Fields(f).DataType(), ftString);
        QCOMPARE(Dump(t), dump);
        // After the build the current record is the last one.
        QCOMPARE(t.RecNo(), t.RecordCount() - 1);
    }

    void importFromSetCells() {
        // Widths of a sheet that was filled, not read, and of one changed after reading.
        CsvSheet sheet;
        sheet.SetCell(0, 0, "A");
        sheet.SetCell(0, 1, QString::fromUtf8("äöü").toStdString());
        sheet.SetCell(1, 2, "x");
        Table t("cdsZDS1");
        BuildImportTable(sheet, t);
        // Widths also come from cells set by SetCell: "äöü" gives 19 for column A and "x" gives 17
        // for Field2.
        QCOMPARE(Dump(t), QStringList({"A:19|Field2:17", QString::fromUtf8("äöü|"), "|x"}));
        sheet.LoadFromCSVBytes("A;B\r\n1;2", 0);
        // A cell changed after reading counts as well: "longer" gives 22.
        sheet.SetCell(1, 1, "longer");
        BuildImportTable(sheet, t);
        QCOMPARE(Dump(t), QStringList({"A:17|B:22", "1|longer"}));
        // A NUL set into a sheet as read ends the stored text, as it does in any String cell.
        sheet.SetCell(0, 1, std::string("x\0y", 3));
        BuildImportTable(sheet, t);
        QCOMPARE(Q(t.AsStringAt(0, 0)), QString("x"));
    }

    void importDuplicateNames() {
        CsvSheet sheet;
        // Header names are compared without regard to case, so "Name" and "NAME" clash.
        sheet.LoadFromCSVBytes("Name;NAME\r\n1;2", 0);
        Table t("cdsZDS1");
        QCOMPARE(ErrorOf([&] { BuildImportTable(sheet, t); }),
                 QString("Doppelter Name 'NAME' in TFieldDefs"));
        // A generated name counts as well.
        sheet.LoadFromCSVBytes("field2;\r\n1;2", 0);
        QCOMPARE(ErrorOf([&] { BuildImportTable(sheet, t); }),
                 QString("Doppelter Name 'Field2' in TFieldDefs"));
    }

    void importConsumingTheSheet() {
        // Large enough for the consumed rows' memory to be handed back while the records are filled:
        // the table must hold the same texts as one built from an untouched sheet.
        std::string file = "Id;Text;Note\r\n";
        for (int i = 0; i < 30000; ++i)
            file += std::to_string(i) + ";\"row " + std::to_string(i) + " \"\"q\"\"\";" +
                    std::string(60, char('a' + i % 26)) + "\r\n";
        CsvSheet sheet;
        sheet.LoadFromCSVBytes(file, 0);
        Table kept("cdsZDS1");
        BuildImportTable(sheet, kept);
        // 30000 data rows plus the header line give 30001 rows; building from an lvalue leaves the
        // sheet intact.
        QCOMPARE(sheet.RowCount(), 30001);
        Table consumed("cdsZDS2");
        // Passing the sheet as an rvalue lets the build consume it, leaving zero rows afterwards.
        BuildImportTable(std::move(sheet), consumed);
        QCOMPARE(sheet.RowCount(), 0);
        QCOMPARE(Dump(consumed), Dump(kept));
        QCOMPARE(Q(consumed.AsStringAt(29999, 1)), QString("row 29999 \"q\""));
    }

    void importProgressAndCancel() {
        std::string file = "Id;Text\r\n";
        for (int i = 0; i < 20000; ++i) file += std::to_string(i) + ";text " + std::to_string(i) + "\r\n";
        CsvSheet sheet;
        sheet.LoadFromCSVBytes(file, 0);
        Table whole("cdsZDS1");
        std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
        // Progress counts records: done runs from 0 to the record count, with reports in between.
        BuildImportTable(sheet, whole, [&](std::uint64_t done, std::uint64_t total) {
            calls.emplace_back(done, total);
            return true;
        });
        QVERIFY(calls.size() >= 4);  // the start, every 4096 records, the end
        QCOMPARE(calls.front(), std::make_pair(std::uint64_t{0}, std::uint64_t{20000}));
        QCOMPARE(calls.back(), std::make_pair(std::uint64_t{20000}, std::uint64_t{20000}));
        // A Cancel at the start, in the middle or at the last report leaves the table closed and without
        // fields, and the sheet builds the same table afterwards.
        for (std::size_t stop : {std::size_t{0}, calls.size() / 2, calls.size() - 1}) {
            Table t("cdsZDS2");
            std::size_t call = 0;
            bool cancelled = false;
            try {
                // Returns false on the call numbered stop, cancelling at the first report, a
                // middle one or the last one.
                BuildImportTable(sheet, t, [&](std::uint64_t, std::uint64_t) { return call++ != stop; });
            } catch (const Cancelled&) {
                cancelled = true;
            }
            QVERIFY(cancelled);
            QVERIFY(!t.Active());
            QCOMPARE(t.GetFieldDefs().Count(), 0);
            // A cancelled build leaves the sheet usable, so building again gives the same table as
            // the uncancelled one.
            BuildImportTable(sheet, t);
            QCOMPARE(Dump(t), Dump(whole));
        }
    }

    void exportImportRoundTrip() {
        // A table written as CSV and imported again holds the same texts, line breaks included.
        Table t("cdsZDS1");
        // The third record is all null and exports as three empty cells, read back as "||".
        MakeTable(t, {{"Text", ftString}, {"Num", ftFloat}, {"Flag", ftBoolean}},
                  {{"say \"hi\"; bye", "0.1", "true"},
                   {"two\r\nlines", "-1e20", "false"},
                   {"<null>", "<null>", "<null>"},
                   {QString::fromUtf8("Köln €").toStdString(), "123456.75", "true"}});
        for (bool multi : {false, true}) {
            CsvSheet out;
            out.Delimiter = U';';
            out.MultiLineCells = multi;
            FillExportSheet(t, true, out);
            CsvSheet in;
            // The code-page text is read with delimiter detection, so it must find ";" on its own.
            in.LoadFromCSVBytes(out.SaveToCSVText(false), 0);
            Table back("cdsZDS2");
            BuildImportTable(in, back);
            // The float -1e20 comes back as "-1E20"; widths follow the longest texts, e.g. 13
            // characters of "say \"hi\"; bye" give 29.
            QCOMPARE(Dump(back), QStringList({"Text:29|Num:25|Flag:22", "say \"hi\"; bye|0.1|Wahr",
                                              "two<CR><LF>lines|-1E20|Falsch", "||",
                                              QString::fromUtf8("Köln €|123456.75|Wahr")}));
        }
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication and runs every test slot of TestCsvSheet.
QTEST_GUILESS_MAIN(TestCsvSheet)
#include "test_csv_sheet.moc"
