#pragma once
// CsvSheet: a rectangle of texts with the CSV writer and the delimited and fixed-width readers.
// No Qt: the export command, the import dialog, the command-line tool and the tests share it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/encoding.h"
#include "text/progress.h"

namespace zds {

class AtomicFile;

// The candidates of automatic delimiter detection, in the order they are tried.
inline constexpr char kAutoDelimiters[] = {',', ';', '#', '\t', '|', '@', '*', '-', '+', '&'};

// Rows of a delimited or fixed-width file read a piece at a time (CsvRowReader): the cells of whole
// rows, owning their texts, so that a batch can be handed to another thread while the next is read.
class CsvRowBatch {
  public:
    std::size_t RowCount() const { return rowEnds_.size(); }
    // The cells row r holds: as many as its line gave (an empty line gives none).
    std::size_t CellCount(std::size_t r) const { return rowEnds_[r] - (r ? rowEnds_[r - 1] : 0); }
    // Cell c < CellCount(r) of row r (UTF-8).
    std::string_view Cell(std::size_t r, std::size_t c) const {
        const Ref& ref = cells_[(r ? rowEnds_[r - 1] : 0) + c];
        const std::string& buffer = (ref.offset & kInArena) ? arena_ : text_;
        return std::string_view(buffer.data() + (ref.offset & ~kInArena),
                                static_cast<std::size_t>(ref.length));
    }
    // The widest row of the batch in cells.
    std::size_t WidestRow() const;
    // The text the rows were read from: whole lines.
    std::string_view Text() const { return text_; }

  private:
    friend class CsvRowReader;
    static constexpr std::uint64_t kInArena = std::uint64_t{1} << 63;
    struct Ref {
        std::uint64_t offset;  // in text_, or in arena_ with kInArena set
        std::uint64_t length;
    };
    void Clear();
    std::string text_;   // the decoded text of the rows; cells that read unchanged point into it
    std::string arena_;  // cells that were rebuilt (pairs of marks reduced, vertical tabs expanded, ...)
    std::vector<Ref> cells_;
    std::vector<std::size_t> rowEnds_;  // one past each row's last cell in cells_
};

// How CsvRowReader reads: LoadFromCSV's way with a delimiter (none: detected from the first two lines), or
// LoadFromFixed's with cut positions and trimming.
struct CsvRowReading {
    bool fixed = false;
    std::optional<char32_t> delimiter;
    std::vector<int> cuts;
    bool trim = false;
    // Bytes of the file read at a time; a batch holds whole rows of about this much text or more.
    std::size_t pieceBytes = std::size_t{1} << 20;
};

// Reads a file row by row, in batches of whole rows, giving exactly the cells LoadFromCSV or LoadFromFixed
// would store for its lines, while holding only a piece of it (and the longest line). A line whose quoted
// text runs on is held until it ends, at worst up to the file's end.
class CsvRowReader {
  public:
    // Opens the file and settles its decoding as the readers do; where the validity of UTF-8 decides,
    // that takes one pass over the bytes first (Verify). Throws what the reader would before storing
    // anything: "Datei <path> kann nicht geöffnet werden. <reason>" (fixed: "File <name> not found"),
    // "File is empty" (delimited) and the no-mapping message for a broken UTF-8 file with a byte-order
    // mark (delimited).
    // With `trustUtf8` a file that is not UTF-16 is read as UTF-8 without that pass, until Verify: the
    // caller then checks every batch's Text() itself and calls Verify when one is not UTF-8, when
    // anything fails, and, after a pass that EndedAtNul, for the bytes after the NUL.
    CsvRowReader(const std::string& fileName, CsvRowReading reading, bool trustUtf8 = false);
    // The same over bytes in memory, which must outlive the reader.
    struct Bytes {
        std::string_view bytes;
    };
    CsvRowReader(Bytes bytes, CsvRowReading reading, bool trustUtf8 = false);
    ~CsvRowReader();
    CsvRowReader(const CsvRowReader&) = delete;
    CsvRowReader& operator=(const CsvRowReader&) = delete;

    // Replaces the batch's rows by the next whole rows, at least one; false, with the batch empty, at the
    // end. The first call detects the delimiter when there is none.
    bool Next(CsvRowBatch& batch);
    // Starts again at the first row; the decoding and the delimiter stay.
    void Rewind();
    // Whether the decoding is settled.
    bool Verified() const;
    // Settles a decoding taken on trust (one pass over the bytes): true when it changed (the file is read
    // as Windows-1252; Rewind and read again). Throws the no-mapping message for a broken UTF-8 file with
    // a byte-order mark (delimited).
    bool Verify();
    // Whether this pass's text ended at a NUL (delimited), so that bytes after it went unread.
    bool EndedAtNul() const;
    // The file's bytes read so far in this pass, and the file's size when it was opened.
    std::uint64_t BytesRead() const;
    std::uint64_t Size() const;

  private:
    struct State;
    std::unique_ptr<State> s_;
};

class CsvSheet {
  public:
    CsvSheet() = default;

    int RowCount() const { return static_cast<int>(rows_.size()); }
    int ColCount() const { return colCount_; }  // always >= 1
    // Grows with empty rows or drops rows at the end.
    void SetRowCount(int rows);
    // At least 1. Cells right of the new count are no longer seen.
    void SetColCount(int cols);

    // The cell's text (UTF-8); empty for cells never set and for positions outside the sheet.
    // The view lives until the sheet is changed.
    std::string_view Cell(int col, int row) const;
    // Sets a cell; the sheet grows to hold it. Negative positions throw zds::Error.
    void SetCell(int col, int row, std::string_view text);

    // No rows, one column. The writer settings stay.
    void Clear();

    // Writer settings. Delimiter: none means the comma for writing and automatic detection for reading;
    // reading never changes it.
    std::optional<char32_t> Delimiter;
    bool AlwaysQuotes = false;
    bool QuoteEmptyCells = false;
    bool MultiLineCells = false;

    // The bytes of the CSV file: UTF-8 with a byte-order mark, or Windows-1252 without one; every row
    // one line ending in CR LF (a cell's kept line breaks make a row span several physical lines).
    std::string SaveToCSVText(bool unicode) const;
    // Writes the text durably as it is built (WriteFileAtomically's ways); a file that cannot be written
    // throws "Datei \"<path>\" kann nicht erstellt werden. <reason>" and stays as it was. `progress`
    // hears the rows written; when it says stop, Cancelled is thrown with the file untouched and no
    // temporary file left.
    void SaveToCSV(const std::string& fileName, bool unicode, const ProgressFn& progress = {}) const;
    // The characters a write without unicode turns into "?": in the cells (a rich-text cell by its
    // plain text, as written) and the delimiter.
    Cp1252Losses AnsiLosses() const;

    // Reads a delimited text file. File line i (after quoted line breaks are joined) fills row
    // startRow + i; rows before startRow are empty. maxLines < 0 reads all lines; detection and the
    // joining of lines see the whole file either way. Throws "Datei <path> kann nicht geöffnet
    // werden. <reason>", "File is empty", or the no-mapping message for a broken UTF-8 file with a
    // byte-order mark; on any failure the sheet keeps its content.
    // `progress` hears of the text's bytes split so far (total: the decoded text's size) and may stop
    // the reading: Cancelled is thrown and the sheet keeps its content.
    void LoadFromCSV(const std::string& fileName, int startRow, int maxLines = -1,
                     const ProgressFn& progress = {});
    void LoadFromCSVBytes(std::string bytes, int startRow, int maxLines = -1,
                          const ProgressFn& progress = {});

    // Reads a text file and cuts every line at the cut positions (characters, 0-based boundaries,
    // the line start and the end included): piece k is the characters [P(k), P(k+1)) of the line,
    // empty beyond the line's end. Positions are sorted first; fewer than two give one piece per line,
    // the whole line. trim removes characters up to the blank (codes 0..32) from both ends of every
    // piece. Decodes as LoadFromCSV does, except that bytes after a UTF-8 mark that are not UTF-8 are read
    // as Windows-1252 (the mark dropped) instead of failing. Throws "File <name> not found" when the file
    // cannot be read.
    // `progress` as for LoadFromCSV.
    void LoadFromFixed(const std::string& fileName, const std::vector<int>& cuts, int startRow, int maxLines,
                       bool trim, const ProgressFn& progress = {});
    void LoadFromFixedBytes(std::string bytes, const std::vector<int>& cuts, int startRow, int maxLines,
                            bool trim, const ProgressFn& progress = {});

    // The longest line of the file in characters, its lines read as LoadFromFixed reads them.
    // 0 for an empty file; throws as LoadFromFixed does.
    static int LongestLine(const std::string& fileName);
    static int LongestLineOfBytes(std::string bytes);

    // The delimiter automatic detection picks for two lines, or none.
    static std::optional<char> DetectDelimiter(std::string_view line1, std::string_view line2);

    // The decoded text of file bytes, as both readers decode it: by the byte-order mark (UTF-8, which
    // must be valid, UTF-16 little or big endian; the mark is dropped), else UTF-8 when the bytes are
    // valid UTF-8, else Windows-1252.
    static std::string DecodeText(std::string bytes);

  private:
    friend struct SheetTableAccess;  // the import table is built straight from the cell store

    // A cell is 8 bytes: where its text lies (the decoded file text or the arena of changed texts)
    // and its length. Texts of 32 MiB and more keep their place in bigCells_.
    using CellRef = std::uint64_t;
    struct BigCell {
        std::uint64_t offset;
        std::uint64_t length;
        bool inArena;
    };
    // A row is 8 bytes: the index of its first cell in cells_ and its number of cell slots (slots
    // past the cells a line gave, or past those set, are empty). Rows of 16 Mi cells and more keep
    // their span in bigRows_.
    using RowRef = std::uint64_t;
    struct Span {
        std::uint64_t first;
        std::uint64_t count;
    };

    static constexpr std::uint64_t kOffsetBits = 38;  // 256 GiB of text
    static constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kOffsetBits) - 1;
    static constexpr std::uint64_t kArenaBit = std::uint64_t{1} << kOffsetBits;
    static constexpr std::uint64_t kLengthShift = kOffsetBits + 1;
    static constexpr std::uint64_t kBigLength =
        (std::uint64_t{1} << (64 - kLengthShift)) - 1;  // marks a BigCell

    CellRef MakeRef(std::uint64_t offset, std::uint64_t length, bool inArena);
    // Inline: the import and the writer read every cell through it.
    std::string_view RefText(CellRef ref) const {
        const std::uint64_t length = ref >> kLengthShift;
        if (length == 0) return {};
        if (length == kBigLength) {
            const BigCell& big = bigCells_[static_cast<std::size_t>(ref & kOffsetMask)];
            const std::string& buffer = big.inArena ? arena_ : text_;
            return std::string_view(buffer.data() + big.offset, static_cast<std::size_t>(big.length));
        }
        const std::string& buffer = (ref & kArenaBit) ? arena_ : text_;
        return std::string_view(buffer.data() + (ref & kOffsetMask), static_cast<std::size_t>(length));
    }
    // A cell whose text lies in text_.
    CellRef TextRef(std::string_view inText) {
        return MakeRef(static_cast<std::uint64_t>(inText.data() - text_.data()), inText.size(), false);
    }
    // A cell whose text is copied into the arena.
    CellRef ArenaRef(std::string_view text);
    RowRef MakeRow(std::uint64_t first, std::uint64_t count);
    Span RowSpan(std::size_t row) const;
    // Notes a cell text of rows 1 and on in widths_.
    void NoteWidth(std::uint64_t col, std::string_view text);
    // The same, without a call for the common case of a text no longer in bytes than the width so far
    // in characters (characters never outnumber bytes).
    void NoteWidthIfLonger(std::uint64_t col, std::string_view text) {
        if (col >= widths_.size() || text.size() > widths_[static_cast<std::size_t>(col)])
            NoteWidth(col, text);
    }
    // Appends a row holding the cells from `first` to the end of cells_.
    void EndRow(std::uint64_t first);
    void SwapContent(CsvSheet& other) noexcept;
    // Writes the CSV text into out; with a file, the text goes to the file instead, in blocks of rows
    // built on two threads for a large sheet (text::BuildInBlocks), and out is left alone. With
    // `progress`, the rows written are reported as the blocks go out.
    void WriteCsv(bool unicode, std::string& out, AtomicFile* file, Progress* progress = nullptr) const;
    // Returns to the system the memory of the text and cells that only rows before `row` use. For a
    // sheet being consumed in row order (the import); those rows must not be read again.
    void ReleaseRowsBefore(int row);

    std::string text_;   // the decoded file text; cells that read unchanged point into it
    std::string arena_;  // texts of changed and set cells
    std::vector<CellRef> cells_;
    std::vector<BigCell> bigCells_;
    std::vector<RowRef> rows_;
    std::vector<Span> bigRows_;
    int colCount_ = 1;
    bool validUtf8_ = true;  // every cell text is well-formed UTF-8
    bool noNul_ = false;  // no cell text holds a NUL (a delimited file as read: its text ends at the first)
    bool readOrder_ = true;  // cells_, text_ and arena_ are used in row order (nothing set since reading)
    // The longest text of each column in characters over rows 1 and on, noted while reading (the
    // import's field sizes); only while widthsKnown_, i.e. nothing was set or resized since.
    std::vector<std::size_t> widths_;
    bool widthsKnown_ = false;
    // Bytes of text_, arena_ and cells_ already returned by ReleaseRowsBefore.
    std::size_t releasedText_ = 0, releasedArena_ = 0, releasedCells_ = 0;
};

}  // namespace zds
