#include "csv/csv_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "table/table_model.h"
#include "text/encoding.h"
#include "text/error.h"
#include "text/file_io.h"

namespace zds {

void CsvExportSettings::ApplyTo(CsvSheet& sheet) const {
    sheet.Delimiter = Delimiter;
    sheet.AlwaysQuotes = AlwaysQuotes;
    sheet.QuoteEmptyCells = QuotesEmptyCells();
    sheet.MultiLineCells = MultiLineCells;
}

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool IsContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// A file opened for reading in pieces; closes itself.
class InFile {
  public:
    // `fixedMessage`: the fixed reading's "File <name> not found" instead of the delimited reader's
    // message.
    InFile(const std::string& path, bool fixedMessage) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        int err = fd_ < 0 ? errno : 0;
        struct stat st {};
        if (!err && ::fstat(fd_, &st) != 0) err = errno;
        if (!err && S_ISDIR(st.st_mode)) err = EISDIR;
        if (err) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
            if (fixedMessage) throw Error("File " + path + " not found");
            // The whole-file reader words the failure as the delimited reading always has.
            ReadFileBytes(path);
            throw Error("Datei " + path +
                        " kann nicht ge\xC3\xB6"
                        "ffnet werden. " +
                        SystemErrorText(err));
        }
    }
    ~InFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    InFile(const InFile&) = delete;
    InFile& operator=(const InFile&) = delete;

    // Appends up to n bytes; returns how many came (0 at the end of the file).
    std::size_t Append(std::string& out, std::size_t n) {
        const std::size_t old = out.size();
        out.resize(old + n);
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::read(fd_, out.data() + old + got, n - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        out.resize(old + got);
        return got;
    }

  private:
    int fd_ = -1;
};

enum class Decoding { Utf8Mark, Utf8, Utf16LE, Utf16BE, Cp1252 };

// The decoding of a reading, seen from the bytes it has (all of a file, or its start). A mark followed by
// bytes that are not UTF-8: the fixed reading falls back to Windows-1252, the delimited one refuses
// (null).
std::optional<Decoding> DecodingOf(std::string_view bytes, ImportType type) {
    if (StartsWith(bytes, kUtf8Mark)) {
        if (text::IsValidUtf8(bytes.substr(3))) return Decoding::Utf8Mark;
        if (type == itFixed) return Decoding::Cp1252;
        return std::nullopt;
    }
    if (StartsWith(bytes, "\xFF\xFE")) return Decoding::Utf16LE;
    if (StartsWith(bytes, "\xFE\xFF")) return Decoding::Utf16BE;
    return text::IsValidUtf8(bytes) ? Decoding::Utf8 : Decoding::Cp1252;
}

// The UTF-8 text of the bytes as the reading of the mode decodes them, the mark dropped.
std::string DecodeForPreview(std::string_view bytes, ImportType type) {
    const std::optional<Decoding> decoding = DecodingOf(bytes, type);
    if (!decoding) text::CheckUtf8(bytes.substr(3));  // throws the reader's message
    switch (decoding.value_or(Decoding::Utf8Mark)) {
        case Decoding::Utf8Mark:
            return std::string(bytes.substr(3));
        case Decoding::Utf8:
            return std::string(bytes);
        case Decoding::Utf16LE:
            return text::Utf16ToUtf8(bytes.substr(2), false);
        case Decoding::Utf16BE:
            return text::Utf16ToUtf8(bytes.substr(2), true);
        case Decoding::Cp1252:
            return text::Cp1252ToUtf8(StartsWith(bytes, kUtf8Mark) ? bytes.substr(3) : bytes);
    }
    return {};
}

// Whether a text (UTF-8) holds more than `lines` complete lines in both readings: the delimited one
// (lines end at CR, LF or CR LF; a line with an odd count of quotation marks goes on past its end) and
// the fixed one (lines end at LF).
bool HoldsLines(std::string_view text, int lines) {
    const auto fixedEnds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    if (fixedEnds < static_cast<std::size_t>(lines)) return false;
    int logical = 0;
    bool odd = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            odd = !odd;
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            if (!odd && ++logical >= lines) return true;
        }
    }
    return false;
}

// Cuts the start of a file where a decoding can end: after its last line feed, else after its last
// whole character (UTF-16: a whole unit, not a lone first half of a pair).
void CutAtBoundary(std::string& bytes) {
    if (StartsWith(bytes, "\xFF\xFE") || StartsWith(bytes, "\xFE\xFF")) {
        const bool big = bytes[0] == '\xFE';
        bytes.resize(bytes.size() & ~std::size_t{1});
        if (bytes.size() >= 4) {
            const auto hi = static_cast<unsigned char>(bytes[bytes.size() - (big ? 2 : 1)]);
            if (hi >= 0xD8 && hi <= 0xDB) bytes.resize(bytes.size() - 2);
        }
        return;
    }
    const std::size_t skip = StartsWith(bytes, kUtf8Mark) ? 3 : 0;
    const std::size_t lf = bytes.rfind('\n');
    if (lf != std::string::npos && lf >= skip) {
        bytes.resize(lf + 1);
        return;
    }
    // No line end: drop a character whose bytes were not all read.
    std::size_t i = bytes.size();
    std::size_t back = 0;
    while (i > skip && back < 4 && IsContinuation(static_cast<unsigned char>(bytes[i - 1]))) {
        --i;
        ++back;
    }
    if (i > skip) {
        const auto lead = static_cast<unsigned char>(bytes[i - 1]);
        const std::size_t need = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        if (need > back) bytes.resize(i - 1);
    }
}

// The start of a file that holds more than `lines` lines in both readings (or all of it), at most
// `cap` bytes, read in growing steps.
PreviewSource ReadStart(const std::string& fileName, int lines, std::size_t cap, bool fixedMessage) {
    InFile file(fileName, fixedMessage);
    PreviewSource source;
    std::size_t step = 64 * 1024;
    for (;;) {
        const std::size_t want = std::min(step, cap - source.bytes.size());
        const std::size_t got = file.Append(source.bytes, want);
        if (got < want) {
            source.wholeFile = true;
            return source;
        }
        if (source.bytes.size() >= cap) break;
        // Whether enough has come is judged on the text; a broken mark file is judged as the fixed
        // reading decodes it.
        std::string probe = source.bytes;
        CutAtBoundary(probe);
        if (HoldsLines(DecodeForPreview(probe, itFixed), lines)) break;
        step *= 2;
    }
    // At the end of the file the start is the whole file.
    std::string extra;
    if (file.Append(extra, 1) == 0) {
        source.wholeFile = true;
        return source;
    }
    CutAtBoundary(source.bytes);
    return source;
}

}  // namespace

std::optional<char32_t> CsvImportSettings::DelimiterChar() const {
    switch (Delimiter) {
        case sepDotComma:
            return U';';
        case sepMinus:
            return U'-';
        case sepComma:
            return U',';
        case sepUnderScore:
            return U'_';
        case sepAutomatic:
            return std::nullopt;
        case sepCustom:
            return CustomDelimiter;
    }
    return std::nullopt;
}

std::vector<int> CsvImportSettings::Cuts() const {
    const int length = std::max(RulerLength, 0);
    std::vector<int> cuts{0};
    std::vector<int> inside;
    for (int m : Markers)
        if (m > 0 && m < length) inside.push_back(m);
    std::sort(inside.begin(), inside.end());
    inside.erase(std::unique(inside.begin(), inside.end()), inside.end());
    cuts.insert(cuts.end(), inside.begin(), inside.end());
    cuts.push_back(length);
    return cuts;
}

void LoadImportSheet(const CsvImportSettings& settings, const std::string& fileName, CsvSheet& sheet,
                     const ProgressFn& progress) {
    sheet.Clear();
    if (settings.Type == itFixed) {
        sheet.LoadFromFixed(fileName, settings.Cuts(), settings.StartRow(), -1, true, progress);
    } else {
        sheet.Delimiter = settings.DelimiterChar();
        sheet.LoadFromCSV(fileName, settings.StartRow(), -1, progress);
    }
}

int ImportLongestLine(const std::string& fileName) {
    InFile file(fileName, true);
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    std::string chunk;
    if (file.Append(chunk, kChunk) == 0) return 0;

    std::size_t longest8 = 0, longest1252 = 0;  // characters, read as UTF-8 and as Windows-1252
    std::size_t line8 = 0, line1252 = 0;
    // Counts a span of UTF-8 (or single-byte) text; carriage returns are no characters of a line.
    auto count = [&](std::string_view s) {
        std::size_t pos = 0;
        for (;;) {
            const void* lf = std::memchr(s.data() + pos, '\n', s.size() - pos);
            const std::size_t end =
                lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - s.data()) : s.size();
            const std::string_view line = s.substr(pos, end - pos);
            std::size_t cr = 0;
            for (const char* q = line.data();
                 (q = static_cast<const char*>(
                      std::memchr(q, '\r', static_cast<std::size_t>(line.data() + line.size() - q))));
                 ++q)
                ++cr;
            line1252 += line.size() - cr;
            line8 += text::Utf8Length(line) - cr;
            if (!lf) return;
            longest8 = std::max(longest8, line8);
            longest1252 = std::max(longest1252, line1252);
            line8 = line1252 = 0;
            pos = end + 1;
        }
    };
    auto finish = [&](bool utf8) {
        longest8 = std::max(longest8, line8);
        longest1252 = std::max(longest1252, line1252);
        return static_cast<int>(std::min<std::size_t>(utf8 ? longest8 : longest1252, 2147483647));
    };

    if (StartsWith(chunk, "\xFF\xFE") || StartsWith(chunk, "\xFE\xFF")) {
        const bool big = chunk[0] == '\xFE';
        std::string pending = chunk.substr(2);
        for (;;) {
            chunk.clear();
            const bool end = file.Append(chunk, kChunk) == 0;
            pending += chunk;
            std::size_t usable = end ? pending.size() : pending.size() & ~std::size_t{1};
            if (!end && usable >= 2) {
                const auto hi = static_cast<unsigned char>(pending[usable - (big ? 2 : 1)]);
                if (hi >= 0xD8 && hi <= 0xDB) usable -= 2;
            }
            count(text::Utf16ToUtf8(std::string_view(pending).substr(0, usable), big));
            pending.erase(0, usable);
            if (end) return finish(true);
        }
    }

    // UTF-8 with or without the mark, else Windows-1252: counted both ways, the validity of the whole
    // file decides at the end. The mark is no character of the first line either way.
    const std::size_t skip = StartsWith(chunk, kUtf8Mark) ? 3 : 0;
    bool valid = true;
    std::string tail;  // the bytes of a character cut by the chunk's end
    std::size_t offset = skip;
    for (;;) {
        const std::string_view s = std::string_view(chunk).substr(offset);
        count(s);
        if (valid) {
            std::string joined = tail;
            joined.append(s);
            // Holds back the bytes of a character that may go on in the next chunk.
            std::size_t cut = joined.size();
            std::size_t back = 0;
            while (cut > 0 && back < 3 && IsContinuation(static_cast<unsigned char>(joined[cut - 1]))) {
                --cut;
                ++back;
            }
            if (cut > 0 && static_cast<unsigned char>(joined[cut - 1]) >= 0xC0)
                --cut;
            else
                cut = joined.size();
            valid = text::IsValidUtf8(std::string_view(joined).substr(0, cut));
            tail = joined.substr(cut);
        }
        chunk.clear();
        offset = 0;
        if (file.Append(chunk, kChunk) == 0) break;
    }
    if (valid && !tail.empty()) valid = text::IsValidUtf8(tail);
    return finish(valid);
}

PreviewSource ReadPreviewSource(const std::string& fileName) {
    return ReadStart(fileName, PreviewSource::kPreviewLines, PreviewSource::kPreviewBytes, false);
}

void LoadImportPreview(const CsvImportSettings& settings, const PreviewSource& source, CsvSheet& preview) {
    preview.Clear();
    if (source.bytes.empty()) {
        if (settings.Type == itDelimited) throw Error("File is empty");
        return;
    }
    // The decoded text goes to the reader behind a mark of its own, so that it is read as the UTF-8 it
    // now is (a text that starts with a mark of its own keeps it).
    std::string text(kUtf8Mark);
    text += DecodeForPreview(source.bytes, settings.Type);
    if (settings.Type == itFixed) {
        preview.LoadFromFixedBytes(std::move(text), settings.Cuts(), 0, PreviewSource::kPreviewLines, false);
    } else {
        preview.Delimiter = settings.DelimiterChar();
        preview.LoadFromCSVBytes(std::move(text), 0, PreviewSource::kPreviewLines);
    }
}

std::string DecodingName(std::string_view bytes, ImportType type) {
    switch (DecodingOf(bytes, type).value_or(Decoding::Utf8Mark)) {
        case Decoding::Utf8Mark:
            return "UTF-8 (byte-order mark)";
        case Decoding::Utf8:
            return "UTF-8";
        case Decoding::Utf16LE:
            return "UTF-16 LE";
        case Decoding::Utf16BE:
            return "UTF-16 BE";
        case Decoding::Cp1252:
            return "Windows-1252";
    }
    return {};
}

std::string_view TrimPiece(std::string_view piece) {
    std::size_t b = 0, e = piece.size();
    while (b < e && static_cast<unsigned char>(piece[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(piece[e - 1]) <= 32) --e;
    return piece.substr(b, e - b);
}

std::vector<int> HeaderCollisions(const CsvSheet& sheet, bool trimmed, int maxColumns) {
    const int columns = maxColumns < 0 ? sheet.ColCount() : std::min(sheet.ColCount(), maxColumns);
    // The table's own definitions decide what is equal, as they will when the import defines the fields.
    FieldDefs defs;
    std::vector<int> columnOfDef;
    std::vector<bool> hit(static_cast<std::size_t>(columns), false);
    for (int c = 0; c < columns; ++c) {
        std::string name(trimmed ? TrimPiece(sheet.Cell(c, 0)) : sheet.Cell(c, 0));
        if (name.empty()) name = "Field" + std::to_string(c + 1);
        const int same = defs.IndexOf(name);
        if (same >= 0) {
            hit[static_cast<std::size_t>(columnOfDef[static_cast<std::size_t>(same)])] = true;
            hit[static_cast<std::size_t>(c)] = true;
            continue;
        }
        defs.AddFieldDef().SetName(name);
        columnOfDef.push_back(c);
    }
    std::vector<int> out;
    for (int c = 0; c < columns; ++c)
        if (hit[static_cast<std::size_t>(c)]) out.push_back(c);
    return out;
}

std::vector<int> SuggestSplits(const std::vector<std::string_view>& lines) {
    // blank[i]: character position i is blank in every line so far.
    std::vector<bool> blank;
    for (std::string_view line : lines) {
        std::size_t pos = 0, i = 0;
        while (pos < line.size()) {
            const char32_t c = text::NextCodePoint(line, pos);
            if (i >= blank.size()) blank.resize(i + 1, true);
            if (c != U' ') blank[i] = false;
            ++i;
        }
    }
    std::vector<int> splits;
    for (std::size_t i = 1; i < blank.size(); ++i)
        if (blank[i - 1] && !blank[i]) {
            // A run that starts at the line start is an indent, not a gap between columns.
            std::size_t start = i - 1;
            while (start > 0 && blank[start - 1]) --start;
            if (start > 0) splits.push_back(static_cast<int>(i));
        }
    return splits;
}

std::vector<int> SuggestSplitsForText(std::string_view bytes, int maxLines) {
    CsvSheet whole;
    std::string text(kUtf8Mark);
    text += DecodeForPreview(bytes, itFixed);
    whole.LoadFromFixedBytes(std::move(text), {}, 0, maxLines, false);
    std::vector<std::string_view> lines;
    for (int r = 0; r < whole.RowCount(); ++r) lines.push_back(whole.Cell(0, r));
    return SuggestSplits(lines);
}

std::vector<int> SuggestSplitsForFile(const std::string& fileName) {
    constexpr int kLines = 1000;
    return SuggestSplitsForText(ReadStart(fileName, kLines, std::size_t{16} << 20, true).bytes, kLines);
}

}  // namespace zds
