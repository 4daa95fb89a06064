#include "csv/csv_to_table_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "csv/sheet_table.h"
#include "table/table_budget.h"
#include "table/table_file.h"
#include "table/table_model.h"
#include "table/table_structure.h"
#include "text/file_io.h"
#include "text/text_out.h"

namespace zds {

namespace {

// A batch that was read as UTF-8 on trust is not UTF-8: the file is read again, decoded as it must be.
struct NotUtf8 {};

// Record text handed to the output at a time (bytes).
constexpr std::size_t kPieceBytes = std::size_t{256} << 10;
// Bytes of the CSV file read at a time: batches of about this much text, three of them in flight.
constexpr std::size_t kReadBytes = std::size_t{256} << 10;

CsvRowReading ReadingOf(const CsvImportSettings& settings, std::size_t pieceBytes) {
    CsvRowReading reading;
    reading.pieceBytes = pieceBytes;
    if (settings.Type == itFixed) {
        reading.fixed = true;
        reading.cuts = settings.Cuts();
        reading.trim = true;
    } else {
        reading.delimiter = settings.DelimiterChar();
    }
    return reading;
}

// A cell as a String field stores it: up to its first NUL, trailing spaces dropped. No character is cut
// for the size, which is always the column's longest text + 16. A delimited file's text ends at its
// first NUL, so only the fixed reading's cells (`mayHoldNul`) are searched for one.
std::string_view StoredText(std::string_view t, bool mayHoldNul) {
    if (const void* nul = !mayHoldNul || t.empty() ? nullptr : std::memchr(t.data(), '\0', t.size()))
        t = t.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - t.data()));
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    return t;
}

// The table file around its record lines: everything before the first (the byte-order mark, the fixed
// lines, the names line) and the count line, in the file's encoding. Made by the table writer from a table
// of the import's fields without records, so the fields are defined, and refused, as the import defines
// them.
struct Frame {
    std::string head;
    std::string tail;
    Cp1252Losses losses;  // of the names
};

Frame FrameOf(const std::vector<std::string>& headerCells, std::size_t cols, Encoding encoding) {
    // The records are never held, but the fields are: a line of millions of delimiters is refused here.
    std::uint64_t nameBytes = 0;
    for (const std::string& cell : headerCells) nameBytes += cell.size();
    CheckTableBudget(TableShape::Strings(0, cols, nameBytes));
    Table table("cdsZDS1");
    for (std::size_t c = 0; c < cols; ++c) {
        std::string name = c < headerCells.size() ? headerCells[c] : std::string();
        if (name.empty()) name = "Field" + std::to_string(c + 1);
        AddField(table.GetFieldDefs(), std::move(name), ftString, kMaxStringSize);
    }
    table.CreateDataSet();
    table.Open();
    Frame frame;
    std::string text = BuildTableFile(table, encoding);
    // The count line is the last; the names line before it ends with ",\r\n" whatever the names hold.
    const std::size_t tail = text.rfind("\r\n", text.size() - 3) + 2;
    frame.tail = text.substr(tail);
    text.resize(tail);
    frame.head = std::move(text);
    if (encoding == Encoding::ANSI) frame.losses = AnsiLosses(table);
    return frame;
}

// Appends the record lines of a batch's rows from `from` on; short rows are padded with empty texts.
void PutRows(text::TextOut& out, const CsvRowBatch& batch, std::size_t from, std::size_t cols,
             bool mayHoldNul, Cp1252Losses* losses) {
    for (std::size_t r = from; r < batch.RowCount(); ++r) {
        const std::size_t given = std::min(batch.CellCount(r), cols);
        for (std::size_t c = 0; c < given; ++c) {
            const std::string_view t = StoredText(batch.Cell(r, c), mayHoldNul);
            if (losses) losses->Note(t);
            PutTableString(out, t, '"');
            out.Put(',');
        }
        for (std::size_t c = given; c < cols; ++c) out.Put("\"\",");
        out.Put("\r\n");
    }
}

// Where the table file goes: a durable file, or a string.
class Output {
  public:
    virtual ~Output() = default;
    virtual void Write(std::string_view bytes) = 0;
    virtual void Commit() {}
};

class FileOutput : public Output {
  public:
    explicit FileOutput(const std::string& path) : file_(path) {}
    void Write(std::string_view bytes) override { file_.Write(bytes); }
    void Commit() override { file_.Commit(); }

  private:
    AtomicFile file_;
};

class TextOutput : public Output {
  public:
    explicit TextOutput(std::string& text) : text_(text) { text_.clear(); }
    void Write(std::string_view bytes) override { text_.append(bytes); }

  private:
    std::string& text_;
};

// One writing of the record lines: formats batches into pieces and hands them to the output, converting
// to Windows-1252 for ANSI.
class RecordWriter {
  public:
    // `checkUtf8`: the reading takes UTF-8 on trust; every batch is checked here, on the writing thread.
    RecordWriter(Output& out, Encoding encoding, std::size_t cols, bool mayHoldNul, bool checkUtf8,
                 Cp1252Losses* losses)
        : out_(out),
          checkUtf8_(checkUtf8),
          ansi_(encoding == Encoding::ANSI),
          cols_(cols),
          mayHoldNul_(mayHoldNul),
          losses_(losses),
          text_(),
          put_(text_) {}

    void Put(const CsvRowBatch& batch, std::size_t from) {
        // A batch holds whole lines, so no character is cut at its ends.
        if (checkUtf8_ && !text::IsValidUtf8(batch.Text())) throw NotUtf8{};
        PutRows(put_, batch, from, cols_, mayHoldNul_, losses_);
        if (put_.Size() >= kPieceBytes) Flush();
    }
    void Flush() {
        if (put_.Size() == 0) return;
        if (ansi_) {
            converted_.clear();
            text::AppendUtf8AsCp1252(converted_, put_.View());
            out_.Write(converted_);
        } else {
            out_.Write(put_.View());
        }
        put_.Restart();
    }

  private:
    Output& out_;
    bool checkUtf8_;
    bool ansi_;
    std::size_t cols_;
    bool mayHoldNul_;
    Cp1252Losses* losses_;
    std::string text_;
    text::TextOut put_;
    std::string converted_;
};

// Writes the record lines of all rows, the first batch already read (its first row is the names row
// when `skipFirst`). False when a row wider than `cols` comes: nothing is complete then, and `first` holds
// that row's batch. Reading and splitting run on the caller's thread, formatting and writing on a second
// one when `twoThreads`.
bool WriteRecords(CsvRowReader& reader, CsvRowBatch& first, bool skipFirst, std::size_t cols, bool mayHoldNul,
                  Output& out, Encoding encoding, Cp1252Losses* losses, Progress& progress, bool twoThreads) {
    RecordWriter writer(out, encoding, cols, mayHoldNul, !reader.Verified(), losses);
    if (!twoThreads) {
        std::size_t from = skipFirst ? 1 : 0;
        do {
            if (first.WidestRow() > cols) return false;
            writer.Put(first, from);
            from = 0;
            progress.Step(reader.BytesRead());
        } while (reader.Next(first));
        writer.Flush();
        return true;
    }

    // Three batches circulate: one being read, one being formatted, one waiting in between.
    CsvRowBatch second, third;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<CsvRowBatch*> full;
    std::vector<CsvRowBatch*> free{&second, &third};
    bool end = false, stop = false, failed = false;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            bool firstBatch = true;
            for (;;) {
                CsvRowBatch* batch;
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return !full.empty() || end || stop; });
                    if (stop || full.empty()) break;
                    batch = full.front();
                    full.pop_front();
                }
                writer.Put(*batch, firstBatch && skipFirst ? 1 : 0);
                firstBatch = false;
                std::lock_guard lock(mutex);
                free.push_back(batch);
                changed.notify_all();
            }
            if (!stop) writer.Flush();
        } catch (...) {
            std::lock_guard lock(mutex);
            failure = std::current_exception();
            failed = true;
            changed.notify_all();
        }
    });
    const auto finish = [&](bool abandon) {
        {
            std::lock_guard lock(mutex);
            (abandon ? stop : end) = true;
            changed.notify_all();
        }
        worker.join();
    };
    try {
        CsvRowBatch* batch = &first;
        for (;;) {
            if (batch->WidestRow() > cols) {
                finish(true);
                if (batch != &first) std::swap(*batch, first);
                return false;
            }
            {
                std::lock_guard lock(mutex);
                full.push_back(batch);
                changed.notify_all();
            }
            progress.Step(reader.BytesRead());
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !free.empty() || failed; });
                if (failed) break;
                batch = free.back();
                free.pop_back();
            }
            if (!reader.Next(*batch)) break;
        }
    } catch (...) {
        finish(true);
        throw;
    }
    finish(false);
    if (failure) std::rethrow_exception(failure);
    return true;
}

Cp1252Losses Import(const CsvImportSettings& settings, CsvRowReader& reader, Encoding encoding,
                    const ProgressFn& progressFn, bool twoThreads,
                    const std::function<std::unique_ptr<Output>()>& open) {
    Progress progress(progressFn, reader.Size());
    progress.Report(0);
    CsvRowBatch first;
    const bool any = reader.Next(first);
    // Row 0 names the fields; without headers it stays empty and the first line is a record.
    const bool headerRow = settings.FirstRowHeaders && any;
    if (any && !reader.Verified() && !text::IsValidUtf8(first.Text())) throw NotUtf8{};
    std::vector<std::string> header;
    if (headerRow)
        for (std::size_t c = 0; c < first.CellCount(0); ++c) header.emplace_back(first.Cell(0, c));
    std::size_t cols;
    if (settings.Type == itFixed) {
        const std::size_t cuts = settings.Cuts().size();
        cols = cuts < 2 ? 1 : cuts - 1;
    } else {
        cols = std::max<std::size_t>(first.WidestRow(), 1);
    }
    for (;;) {
        // A sheet has at most INT_MAX columns; wider rows lose their cells beyond.
        cols = std::min<std::size_t>(cols, 2147483647);
        Frame frame = FrameOf(header, cols, encoding);
        Cp1252Losses* losses = encoding == Encoding::ANSI ? &frame.losses : nullptr;
        {
            std::unique_ptr<Output> out = open();
            out->Write(frame.head);
            if (!any || WriteRecords(reader, first, headerRow, cols, settings.Type == itFixed, *out, encoding,
                                     losses, progress, twoThreads)) {
                // The bytes after a NUL were never read, but they decide the decoding too.
                if (!reader.Verified() && reader.EndedAtNul() && reader.Verify()) throw NotUtf8{};
                out->Write(frame.tail);
                progress.Report(reader.Size());  // the last chance to stop: the file is replaced next
                out->Commit();
                return frame.losses;
            }
        }
        // A wider row: count the rest, then write again from the start.
        do {
            cols = std::max(cols, first.WidestRow());
            progress.Step(reader.BytesRead());
        } while (reader.Next(first));
        reader.Rewind();
        reader.Next(first);
    }
}

// Import with the reading's UTF-8 taken on trust: a batch that is not UTF-8, or any failure before the
// decoding is settled, settles it, and a changed decoding starts the import again. So the failures come
// in the readers' order (a broken UTF-8 file with a mark is refused before its names are looked at).
Cp1252Losses ImportSettled(const CsvImportSettings& settings, CsvRowReader& reader, Encoding encoding,
                           const ProgressFn& progress, bool twoThreads,
                           const std::function<std::unique_ptr<Output>()>& open) {
    for (;;) {
        try {
            return Import(settings, reader, encoding, progress, twoThreads, open);
        } catch (const NotUtf8&) {
            reader.Verify();
        } catch (const Cancelled&) {
            throw;
        } catch (const Error&) {
            if (reader.Verified() || !reader.Verify()) throw;
        }
        reader.Rewind();
    }
}

}  // namespace

Cp1252Losses ImportCsvToTableFile(const CsvImportSettings& settings, const std::string& csvPath,
                                  const std::string& tablePath, Encoding encoding,
                                  const ProgressFn& progress) {
    struct stat st {};
    if (::stat(csvPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        // A pipe is read once: the table's way.
        CsvSheet sheet;
        LoadImportSheet(settings, csvPath, sheet, progress);
        Table table("cdsZDS1");
        BuildImportTable(std::move(sheet), table, progress);
        WriteTableFile(tablePath, encoding, '"', table, progress);
        return encoding == Encoding::ANSI ? AnsiLosses(table) : Cp1252Losses{};
    }
    CsvRowReader reader(csvPath, ReadingOf(settings, kReadBytes), true);
    return ImportSettled(settings, reader, encoding, progress, std::thread::hardware_concurrency() >= 2,
                         [&] { return std::make_unique<FileOutput>(tablePath); });
}

std::string ImportCsvBytesToTableText(const CsvImportSettings& settings, std::string_view csv,
                                      Encoding encoding, std::size_t pieceBytes, bool twoThreads) {
    CsvRowReader reader(CsvRowReader::Bytes{csv}, ReadingOf(settings, pieceBytes), true);
    std::string text;
    ImportSettled(settings, reader, encoding, {}, twoThreads,
                  [&] { return std::make_unique<TextOutput>(text); });
    return text;
}

}  // namespace zds
