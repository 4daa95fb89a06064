// Text helpers: encodings, number texts, whole-file reading and writing, rich text.
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "text/bytes.h"
#include "text/collation.h"
#include "text/encoding.h"
#include "text/error.h"
#include "text/file_io.h"
#include "text/number_text.h"
#include "text/rich_text.h"
#include "text/text_out.h"

#include "file_limit.h"

using namespace zds;
using namespace zds::text;

namespace {
// Builds a byte string from a list of ints, one char per value, truncated to char. This lets rows
// spell bytes above 0x7F and embedded zeros directly, e.g. Bytes({'a', 0, 0xE4}) has size 3.
std::string Bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}
// Converts a UTF-8 view to QString using its explicit size, so embedded zeros and views that are
// not zero-terminated are read in full; Qt's decoder turns ill-formed bytes into replacement
// characters.
QString Q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
// The names in a folder, hidden ones included.
std::set<std::string> Listing(const std::filesystem::path& folder) {
    std::set<std::string> names;
    // directory_iterator never yields "." or "..", so the set holds exactly the entries; a set
    // makes two listings compare equal regardless of iteration order.
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}
}  // namespace

// Qt Test runs each private slot as one test, in declaration order; a slot ending in _data
// supplies rows that the slot of the same name reads with QFETCH. dir_ is the scratch folder for
// all file tests, made once in initTestCase and removed in cleanupTestCase.
class TestText : public QObject {
    Q_OBJECT

    std::filesystem::path dir_;

  private slots:
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder, returning null on
    // failure; the template must therefore be a writable array, not a string literal.
    void initTestCase() {
        char tmpl[] = "/tmp/zds-test-text-XXXXXX";
        QVERIFY(mkdtemp(tmpl));
        dir_ = tmpl;
    }
    // Runs once after every test and removes whatever the file tests left; this is why a test that
    // locks a folder restores its permissions before asserting.
    void cleanupTestCase() { std::filesystem::remove_all(dir_); }

    // --- UTF-8 validity -------------------------------------------------------------------------
    void validUtf8_data() {
        // Each row pairs bytes with whether they are well-formed UTF-8; the rows cover ASCII runs
        // longer than an 8-byte word, overlong forms of every length, surrogates, values above the
        // Unicode range, a bad lead byte and sequences cut at the end.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("ascii longer than a word") << QByteArray("Hello, world; 0123456789") << true;
        QTest::newRow("umlaut after ascii run") << QByteArray("abcdefghij\xc3\xa4") << true;
        QTest::newRow("four byte") << QByteArray("\xf0\x9f\x98\x80") << true;
        QTest::newRow("largest code point") << QByteArray("\xf4\x8f\xbf\xbf") << true;
        QTest::newRow("cp1252 umlaut") << QByteArray("M\xfcller") << false;
        QTest::newRow("truncated at end") << QByteArray("abcdefgh\xc3") << false;
        QTest::newRow("lone continuation") << QByteArray("\x80") << false;
        QTest::newRow("overlong two byte") << QByteArray("\xc0\xaf") << false;
        QTest::newRow("overlong three byte") << QByteArray("\xe0\x80\xaf") << false;
        QTest::newRow("overlong four byte") << QByteArray("\xf0\x80\x80\xaf") << false;
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
        QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
        QTest::newRow("F5 lead") << QByteArray("\xf5\x80\x80\x80") << false;
        QTest::newRow("bad second continuation") << QByteArray("\xe2\x82\x41") << false;
    }
    // Checks that IsValidUtf8 and CheckUtf8 agree: on valid input CheckUtf8 simply returns, on
    // invalid input it must throw Error carrying kNoUnicodeMappingMessage.
    void validUtf8() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        // The view is built from data and size so an embedded zero does not cut it; an empty
        // QByteArray gives an empty view.
        std::string_view sv(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        QCOMPARE(IsValidUtf8(sv), valid);
        if (valid) {
            CheckUtf8(sv);
        } else {
            try {
                CheckUtf8(sv);
                // Reached only when CheckUtf8 returned for bytes that IsValidUtf8 rejected.
                QFAIL("no failure");
            } catch (const Error& e) {
                QCOMPARE(QString::fromUtf8(e.what()), QString::fromUtf8(kNoUnicodeMappingMessage));
            }
        }
    }

    void validUtf8MatchesReference() {
        // Random mixes of ASCII, well-formed and broken sequences at every offset across the 64-byte
        // blocks of the fast path, against a plain decoder.
        auto reference = [](const std::string& s) {
            // A plain decoder that walks one sequence at a time and stops at the first fault; it
            // serves as the expected answer for the fast path.
            std::size_t i = 0;
            while (i < s.size()) {
                const auto b = static_cast<unsigned char>(s[i]);
                // n is the number of continuation bytes the lead byte needs; leads C0, C1 (which
                // could only start overlong two-byte forms), F5 to FF and stray continuation bytes
                // give -1. Example: 0xE2 gives 2, 0xF0 gives 3.
                int n = b < 0x80                 ? 0
                        : b >= 0xC2 && b <= 0xDF ? 1
                        : b >= 0xE0 && b <= 0xEF ? 2
                        : b >= 0xF0 && b <= 0xF4 ? 3
                                                 : -1;
                // Rejects a bad lead and a sequence whose last continuation byte would lie at or
                // past the end; for a lone "\xc3" as the final byte, i + 1 equals the size, so the
                // result is false.
                if (n < 0 || i + static_cast<std::size_t>(n) >= s.size()) return false;
                // Keeps the payload bits of the lead: 0x3F >> n is 0x1F, 0x0F or 0x07 for n of 1,
                // 2 or 3; e.g. 0xE2 & 0x0F is 2.
                char32_t cp = n == 0 ? b : b & (0x3F >> n);
                for (int k = 1; k <= n; ++k) {
                    const auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
                    // Every continuation byte must have the form 10xxxxxx.
                    if ((c & 0xC0) != 0x80) return false;
                    cp = (cp << 6) | (c & 0x3F);
                }
                // Two-byte overlongs were already excluded by the C2 minimum, so only three-byte
                // values below 0x800, four-byte values below 0x10000 or above 0x10FFFF, and
                // surrogates are refused here. Example: "\xe0\x80\xaf" decodes to 0x2F, below
                // 0x800, so it is false.
                if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                    (cp >= 0xD800 && cp <= 0xDFFF))
                    return false;
                // Skips the lead and its n continuation bytes.
                i += static_cast<std::size_t>(n) + 1;
            }
            return true;
        };
        // The first nine pieces are well-formed, including boundary sequences; the other thirteen
        // are each ill-formed alone (overlong, surrogate, too large, bad leads, lone
        // continuations, cut sequences). Two broken pieces can still join into a valid sequence,
        // e.g. "\xc3" followed by "\x80", so the expected answer always comes from the reference.
        const char* pieces[] = {"a",
                                "bcdefgh ",
                                "\xc3\xa4",
                                "\xd0\x96",
                                "\xe2\x82\xac",
                                "\xf0\x9f\x98\x80",
                                "\xe0\xa0\x80",
                                "\xed\x9f\xbf",
                                "\xf4\x8f\xbf\xbf",
                                "\xe0\x9f\x80",
                                "\xed\xa0\x80",
                                "\xf0\x8f\xbf\xbf",
                                "\xf4\x90\x80\x80",
                                "\xc0\xaf",
                                "\xc1",
                                "\xf5",
                                "\xff",
                                "\x80",
                                "\xbf",
                                "\xc3",
                                "\xe2\x82",
                                "\xf0\x9f\x98"};
        // A fixed seed makes every run draw the same texts. next steps a 64-bit linear
        // congruential generator and keeps its high bits, because the low bits of such a generator
        // repeat in short cycles.
        unsigned long long state = 42;
        auto next = [&] { return (state = state * 6364136223846793005ULL + 1442695040888963407ULL) >> 33; };
        int valid = 0, invalid = 0;
        for (int round = 0; round < 30000; ++round) {
            std::string s(next() % 130, 'x');  // an ASCII lead-in shifts the rest across block borders
            const int count = static_cast<int>(next() % 40);
            // clean draws only from the first nine pieces, so about half the texts are
            // well-formed; the rest usually hold a broken piece.
            const bool clean = next() % 2;
            // std::size(pieces) is 22, so a non-clean text draws from all pieces.
            for (int k = 0; k < count; ++k) s += pieces[next() % (clean ? 9 : std::size(pieces))];
            const bool expected = reference(s);
            (expected ? valid : invalid)++;
            // On a mismatch the text is printed as hex, since it may hold bytes that cannot be
            // shown.
            if (IsValidUtf8(s) != expected)
                QFAIL(qPrintable("mismatch for " + QByteArray::fromStdString(s).toHex()));
        }
        // Fails if either outcome occurred 1000 times or fewer, so a change to the mix cannot
        // quietly drop one side.
        QVERIFY(valid > 1000 && invalid > 1000);
    }

    // --- Windows-1252 ---------------------------------------------------------------------------
    void cp1252RoundTripsEveryByte() {
        // Every byte from 1 to 255 (zero left out), including those Windows-1252 leaves undefined,
        // must map to UTF-8 and back unchanged.
        std::string all;
        for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
        std::string utf8 = Cp1252ToUtf8(all);
        QVERIFY(IsValidUtf8(utf8));
        // Each byte must become exactly one character, so the UTF-8 text holds 255 characters.
        QCOMPARE(Utf8Length(utf8), all.size());
        QCOMPARE(Utf8ToCp1252(utf8), all);
    }
    // Each row pairs a text with its Windows-1252 bytes. Adjacent literals such as "M\xfc\xdf" "e"
    // end a hex escape, since \xdfe would be read as a single escape.
    void cp1252_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("ansi");
        QTest::newRow("euro and quotes") << QString::fromUtf8("€ „x“") << QByteArray("\x80 \x84x\x93");
        QTest::newRow("latin-1 letters") << QString::fromUtf8("Müße")
                                         << QByteArray(
                                                "M\xfc\xdf"
                                                "e");
        // A C1 control character maps back to the byte of the same value.
        QTest::newRow("undefined byte as C1") << QString(QChar(0x81)) << QByteArray("\x81");
        QTest::newRow("missing char is one ?") << QString::fromUtf8("a€b€c")
                                               << QByteArray(
                                                      "a\x80"
                                                      "b\x80"
                                                      "c");
        // A character with no Windows-1252 byte becomes a single '?'.
        QTest::newRow("cyrillic") << QString::fromUtf8("Жx") << QByteArray("?x");
        // An astral character is one code point (four UTF-8 bytes), and it yields one '?', not one
        // per byte or per UTF-16 unit.
        QTest::newRow("astral is one ?") << QString::fromUtf8("a😀b") << QByteArray("a?b");
        // ASCII runs of different lengths put the non-ASCII characters at different offsets within
        // 8-byte words, so both the word path and the byte path meet them.
        QTest::newRow("words of ASCII between")
            << QString::fromUtf8("12345678901€abcdefgh—ijklmnopqrstuvwxyzÄ0123456")
            << QByteArray(
                   "12345678901\x80"
                   "abcdefgh\x97ijklmnopqrstuvwxyz\xC4"
                   "0123456");
    }
    // Checks the whole-text conversion and the appending one, which must keep the existing
    // "before" prefix. The reverse conversion is checked only when no '?' appears, because a '?'
    // no longer tells which character was lost.
    void cp1252() {
        QFETCH(QString, text);
        QFETCH(QByteArray, ansi);
        QByteArray u = text.toUtf8();
        std::string out = Utf8ToCp1252(std::string_view(u.constData(), static_cast<std::size_t>(u.size())));
        QCOMPARE(QByteArray::fromStdString(out), ansi);
        out = "before";
        AppendUtf8AsCp1252(out, std::string_view(u.constData(), static_cast<std::size_t>(u.size())));
        QCOMPARE(QByteArray::fromStdString(out), "before" + ansi);
        if (!ansi.contains('?')) QCOMPARE(Q(Cp1252ToUtf8(ansi.toStdString())), text);
    }

    // --- UTF-16 and character counting ------------------------------------------------------------
    void utf16() {
        // "aä€😀" little and big endian, then an unpaired surrogate and an odd last byte.
        std::string le = Bytes({'a', 0, 0xE4, 0, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE});
        // The same four characters in big-endian byte order; the astral one is a surrogate pair in
        // both orders.
        std::string be = Bytes({0, 'a', 0, 0xE4, 0x20, 0xAC, 0xD8, 0x3D, 0xDE, 0x00});
        // The flag selects the byte order: false reads little endian, true reads big endian.
        QCOMPARE(Q(Utf16ToUtf8(le, false)), QString::fromUtf8("aä€😀"));
        QCOMPARE(Q(Utf16ToUtf8(be, true)), QString::fromUtf8("aä€😀"));
        // A high surrogate followed by 'x' instead of a low surrogate gives a replacement
        // character, 'x' is still kept, and the final odd byte 'y' is dropped.
        QCOMPARE(Q(Utf16ToUtf8(Bytes({0x00, 0xD8, 'x', 0, 'y'}), false)), QString::fromUtf8("\xef\xbf\xbdx"));
    }
    void lengthsAndPrefixes() {
        // Four characters of one, two, three and four bytes (10 bytes) followed by ten ASCII
        // letters: 14 characters in 20 bytes.
        std::string s = "aä€😀bcdefghijk";
        QCOMPARE(Utf8Length(s), std::size_t(14));
        QCOMPARE(Utf8PrefixBytes(s, 0), std::size_t(0));
        // Two characters, 'a' plus a two-byte letter, take 1 + 2 = 3 bytes; four characters take 1
        // + 2 + 3 + 4 = 10.
        QCOMPARE(Utf8PrefixBytes(s, 2), std::size_t(3));
        QCOMPARE(Utf8PrefixBytes(s, 4), std::size_t(10));
        // A count beyond the text gives the whole byte size instead of an error.
        QCOMPARE(Utf8PrefixBytes(s, 100), s.size());
        std::string back;
        std::size_t pos = 0;
        while (pos < s.size()) AppendUtf8(back, NextCodePoint(s, pos));
        QCOMPARE(back, s);
        std::string replaced;
        // A lone surrogate and a value above 0x10FFFF cannot be encoded, so each is written as the
        // three-byte replacement character.
        AppendUtf8(replaced, 0xD800);
        AppendUtf8(replaced, 0x110000);
        QCOMPARE(replaced, std::string("\xef\xbf\xbd\xef\xbf\xbd"));
        // A broken sequence never reads past the end.
        std::string broken = "\xf0\x9f";
        pos = 0;
        // A sequence cut short yields the replacement character and advances only one byte, so the
        // next call starts at the following byte instead of skipping over it.
        QCOMPARE(NextCodePoint(broken, pos), char32_t(0xFFFD));
        QCOMPARE(pos, std::size_t(1));
    }

    // --- General number text ----------------------------------------------------------------------
    // Every length of text, so that the word-at-a-time part and the byte tail both count.
    void lengthsAtEveryOffset() {
        const std::string unit = "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";  // 4 characters in 10 bytes
        std::string s;
        // Five units make 50 bytes holding 20 characters.
        for (int k = 0; k < 5; ++k) s += unit;
        // Start offsets 0 to 9 cover every position within a unit, including the middle of
        // multi-byte sequences.
        for (std::size_t from = 0; from < 10; ++from) {
            for (std::size_t to = from; to <= s.size(); ++to) {
                std::size_t chars = 0;
                // Counts every byte that is not a continuation byte. A slice that starts
                // mid-sequence therefore counts only the leads inside it; e.g. bytes 2 to 4 of a
                // unit (a continuation and a lead) count as 1. Utf8Length must count the same way.
                for (std::size_t i = from; i < to; ++i)
                    chars += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
                QCOMPARE(Utf8Length(std::string_view(s).substr(from, to - from)), chars);
            }
        }
    }

    // Each row pairs input with its repaired form. Each byte of a rejected sequence becomes its
    // own replacement character: the cut "\xE2\x82" gives two, the surrogate gives three, and the
    // four-byte value beyond U+10FFFF gives four.
    void repairUtf8_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("repaired");
        QTest::newRow("valid stays") << QByteArray("a\xC3\xA4\xF0\x9F\x98\x80")
                                     << QByteArray("a\xC3\xA4\xF0\x9F\x98\x80");
        QTest::newRow("stray continuation") << QByteArray(
                                                   "a\x80"
                                                   "b")
                                            << QByteArray(
                                                   "a\xEF\xBF\xBD"
                                                   "b");
        QTest::newRow("cut sequence at the end")
            << QByteArray("a\xE2\x82") << QByteArray("a\xEF\xBF\xBD\xEF\xBF\xBD");
        QTest::newRow("overlong") << QByteArray("\xC0\xAF") << QByteArray("\xEF\xBF\xBD\xEF\xBF\xBD");
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80")
                                   << QByteArray("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
        QTest::newRow("beyond U+10FFFF") << QByteArray(
                                                "\xF4\x90\x80\x80"
                                                "x")
                                         << QByteArray(
                                                "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                                                "x");
    }
    // The repaired text must match the row and must also pass IsValidUtf8.
    void repairUtf8() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, repaired);
        const std::string out = RepairUtf8(bytes.toStdString());
        QCOMPARE(QByteArray::fromStdString(out), repaired);
        QVERIFY(IsValidUtf8(out));
        // ValidSequenceLength gives the byte length of the well-formed sequence starting at the
        // given position, or 0 when it is cut: 2 for the two-byte letter at position 1, 4 for the
        // full four-byte sequence, 0 for its first three bytes. These checks do not depend on the
        // row.
        QCOMPARE(ValidSequenceLength("a\xC3\xA4", 1), std::size_t(2));
        QCOMPARE(ValidSequenceLength("\xF0\x9F\x98\x80", 0), std::size_t(4));
        QCOMPARE(ValidSequenceLength("\xF0\x9F\x98", 0), std::size_t(0));
    }

    // The word tricks: the first marked byte is the first match in memory order, wherever it is.
    void byteWords() {
        // Puts the match at each of the eight byte positions of a word in turn.
        for (int at = 0; at < 8; ++at) {
            char bytes[9] = "abcdefgh";
            bytes[at] = ';';
            // A second ';' at the last byte means that for every position but 7 two bytes match,
            // and only the earlier one may be reported.
            if (at < 7) bytes[7] = ';';  // a later match must not hide the first
            // LoadWord reads the first 8 bytes; the array holds 9 to make room for the literal's
            // terminating zero.
            const std::uint64_t w = LoadWord(bytes);
            // HasByte sets a marker in each matching byte; countr_zero >> 3 turns the lowest
            // marker into a byte index, which must equal the position in memory.
            QCOMPARE(std::countr_zero(HasByte(w, ';')) >> 3, at);
            QVERIFY(!HasByte(w, 'z'));
            QVERIFY(AllAscii(w));
        }
        // The word holds C3 A4 E2 82 AC 'a' 'b' 80; the literal is split so that \xAC does not
        // absorb the "ab". The bytes A4, 82, AC and 80 have the form 10xxxxxx, giving 4.
        QCOMPARE(ContinuationBytes(LoadWord("\xC3\xA4\xE2\x82\xAC"
                                            "ab\x80")),
                 4u);
        // One byte with the high bit set, even the last, makes the word not all ASCII.
        QVERIFY(!AllAscii(LoadWord("abcdefg\x80")));
    }

    // The output buffer grows as it is written, directly or after Room, and hands on its content.
    void textOut() {
        std::string text = "head:";
        // TextOut writes into text and keeps what the string already holds, so the expected
        // content starts with "head:".
        TextOut out(text);
        std::string expected = "head:";
        // 6000 rounds of three bytes write 18000 bytes, enough to make the buffer grow many times.
        for (int i = 0; i < 6000; ++i) {
            out.Put(static_cast<char>('a' + i % 26));
            out.Put(std::string_view("xy"));
            expected += static_cast<char>('a' + i % 26);
            expected += "xy";
        }
        // Room makes at least 4 bytes writable at At(), and Advance then counts them as written;
        // the bytes must be copied between these two calls.
        out.Room(4);
        std::memcpy(out.At(), "1234", 4);
        out.Advance(4);
        expected += "1234";
        QCOMPARE(out.Size(), expected.size());
        QVERIFY(out.View() == expected);
        std::string handed;
        // Flush hands the content written so far to the callback in one piece.
        out.Flush([&](std::string_view piece) { handed = piece; });
        QCOMPARE(handed, expected);
        out.Put(std::string_view("tail"));
        // Putting an empty view adds nothing.
        out.Put(std::string_view());
        // Finish leaves in text only what was written after the Flush, so the earlier content and
        // the "head:" prefix are gone.
        out.Finish();
        QCOMPARE(text, std::string("tail"));
    }

    void buildInBlocks_data() {
        QTest::addColumn<int>("units");
        QTest::addColumn<int>("failAt");  // the unit whose block fails to build; -1: none
        // Blocks of 10: 25 units give three blocks, the last with 5; 103 units give eleven, the
        // last with 3; 95 units give ten, the last with 5.
        QTest::newRow("one thread") << 25 << -1;
        QTest::newRow("two threads") << 103 << -1;
        QTest::newRow("two threads, the second ends") << 95 << -1;
        QTest::newRow("no units") << 0 << -1;
        // Unit 40 starts block 4 and unit 55 lies inside block 5, so failures occur in two
        // different blocks, one at a block's start and one in its middle.
        QTest::newRow("first thread fails") << 103 << 40;
        QTest::newRow("second thread fails") << 103 << 55;
    }
    void buildInBlocks() {
        // Blocks of 10 units: the text arrives whole and in order whichever thread built a block, the
        // caller hears the units written, and a failure on either thread reaches the caller.
        QFETCH(int, units);
        QFETCH(int, failAt);
        // Holds the text of one block; build clears and refills it on each call and returns a view
        // into it.
        struct State {
            std::string text;
        };
        std::string written;
        std::vector<std::size_t> done;
        // Writes "u," for each unit from from to to - 1, and throws Error naming block u / 10 at
        // failAt; e.g. failAt 55 gives "no block 5".
        const auto build = [&](State& state, std::size_t from, std::size_t to) {
            state.text.clear();
            for (std::size_t u = from; u < to; ++u) {
                if (static_cast<int>(u) == failAt) throw Error("no block " + std::to_string(u / 10));
                state.text += std::to_string(u) + ",";
            }
            return std::string_view(state.text);
        };
        QString failure;
        try {
            // Passes the unit count, the block size of 10, the builder, a sink that appends each
            // block's text to written, and a callback that records how many units have been
            // written.
            BuildInBlocks<State>(
                static_cast<std::size_t>(units), 10, build, [&](std::string_view t) { written += t; },
                [&](std::size_t n) { done.push_back(n); });
        } catch (const Error& e) {
            failure = e.what();
        }
        std::string expected;
        // The full expected text: "0,1,2,...," up to units - 1; empty for zero units.
        for (int u = 0; u < units; ++u) expected += std::to_string(u) + ",";
        if (failAt >= 0) {
            QCOMPARE(failure, QString("no block %1").arg(failAt / 10));
            // What was written before is whole blocks in order, and nothing of the failed one.
            QVERIFY(expected.starts_with(written) &&
                    written.size() <= expected.find(std::to_string(failAt / 10 * 10) + ","));
            return;
        }
        QCOMPARE(failure, QString());
        QCOMPARE(written, expected);
        // The reported counts never decrease, and the last equals the unit count; with no units
        // there may be no report at all, hence the guard.
        QVERIFY(std::is_sorted(done.begin(), done.end()));
        if (units > 0) QCOMPARE(done.back(), std::size_t(units));
    }

    void booleanWords_data() {
        QTest::addColumn<QString>("text");
        // Boolean words are matched without regard to case in both languages, but only as the
        // whole text: a leading blank, the digit 1, a long s and the empty text are all refused.
        QTest::addColumn<int>("value");  // -1: no Boolean word
        QTest::newRow("true") << "true" << 1;
        QTest::newRow("WAHR") << "WAHR" << 1;
        QTest::newRow("False") << "False" << 0;
        QTest::newRow("falsch") << "falsch" << 0;
        QTest::newRow("padded") << " true" << -1;
        QTest::newRow("one") << "1" << -1;
        QTest::newRow("long s is not s") << "falſch" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void booleanWords() {
        QFETCH(QString, text);
        QFETCH(int, value);
        const std::optional<bool> v = ParseBooleanWord(text.toStdString());
        QCOMPARE(v ? int(*v) : -1, value);
        // BooleanText always writes "Wahr" or "Falsch", whatever word and case were read.
        if (v) QCOMPARE(BooleanText(*v), std::string_view(*v ? "Wahr" : "Falsch"));
    }

    void floatText_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        // The expected texts show the rules: 15 significant digits, trailing zeros dropped, a
        // negative zero written as "0", plain notation for decimal exponents from -4 to 14, and
        // otherwise a mantissa with an "E" and an exponent without a plus sign or leading zeros.
        QTest::newRow("zero") << 0.0 << "0";
        QTest::newRow("negative zero") << -0.0 << "0";
        QTest::newRow("integer") << 1500.0 << "1500";
        QTest::newRow("fraction") << 2.5 << "2.5";
        QTest::newRow("negative") << -3.25 << "-3.25";
        // 0.0001 has decimal exponent -4, the smallest one still written plainly; 0.00001 already
        // needs "1E-5".
        QTest::newRow("e=-3 plain") << 0.0001 << "0.0001";
        QTest::newRow("e=-4 scientific") << 0.00001 << "1E-5";
        QTest::newRow("scientific fraction") << 1.5e-7 << "1.5E-7";
        QTest::newRow("1E14 plain") << 1e14 << "100000000000000";
        QTest::newRow("999999999999999") << 999999999999999.0 << "999999999999999";
        // 1e14 is the largest power of ten written plainly; 1e15 switches to scientific notation.
        QTest::newRow("1E15 scientific") << 1e15 << "1E15";
        QTest::newRow("large with digits") << 1.234e20 << "1.234E20";
        QTest::newRow("0.1 is 15 digits") << 0.1 << "0.1";
        QTest::newRow("0.1+0.2 rounds") << 0.1 + 0.2 << "0.3";
        // One third has 15 threes at 15 significant digits; two thirds rounds its 15th digit up to
        // 7.
        QTest::newRow("1/3") << 1.0 / 3.0 << "0.333333333333333";
        QTest::newRow("2/3 rounds up") << 2.0 / 3.0 << "0.666666666666667";
        // The 15-digit rounding of 9.99999... carries through every nine to give "10".
        QTest::newRow("rounds to power of ten") << 9.9999999999999995 << "10";
        // Sixteen integer digits do not fit: the value is rounded to 1.23456789012346 and, with
        // exponent 15, written in scientific form.
        QTest::newRow("16 digit integer") << 1234567890123456.0 << "1.23456789012346E15";
        QTest::newRow("max double") << std::numeric_limits<double>::max() << "1.79769313486232E308";
        QTest::newRow("denormal") << 4.9406564584124654e-324 << "4.94065645841247E-324";
        QTest::newRow("plain with many zeros") << 123456789012.5 << "123456789012.5";
        QTest::newRow("small plain") << -0.00123 << "-0.00123";
        // 1148997029387.625 is exact in binary; 13 integer digits plus ".62" make 15 digits, and
        // the remaining 5 is an exact tie that rounds away from zero to ".63", on both signs.
        QTest::newRow("tie rounds away from zero") << 1148997029387.625 << "1148997029387.63";
        QTest::newRow("negative tie") << -1148997029387.625 << "-1148997029387.63";
        // Rounding the tie carries through all fifteen nines, giving exponent 15 and thus "1E15".
        QTest::newRow("tie carries into 1E15") << 999999999999999.5 << "1E15";
        // The 16th digit is an exact 5 and rounds up, while ...004 rounds down to 1E15.
        QTest::newRow("tie of a large whole number") << 1000000000000005.0 << "1.00000000000001E15";
        QTest::newRow("no tie just below") << 1000000000000004.0 << "1E15";
    }
    void floatText() {
        QFETCH(double, value);
        QFETCH(QString, text);
        // FloatText and AppendFloatText must agree, and the append must keep what the string held
        // before.
        QCOMPARE(Q(FloatText(value)), text);
        std::string appended = "x";
        AppendFloatText(appended, value);
        QCOMPARE(Q(appended), "x" + text);
    }
    void floatTextReadsBack() {
        // 15 significant digits survive the trip text -> double -> text for any value.
        unsigned long long state = 12345;
        for (int i = 0; i < 20000; ++i) {
            // Raw 64-bit patterns reinterpreted as doubles cover every exponent, including
            // subnormals; infinities and NaNs are skipped.
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            double v;
            unsigned long long bits = state;
            std::memcpy(&v, &bits, sizeof v);
            if (!std::isfinite(v)) continue;
            std::string t = FloatText(v);
            auto back = ParseFloat(t);
            QVERIFY2(back.has_value(), t.c_str());
            // The text must be a fixed point: writing the parsed value again gives the same text.
            QCOMPARE(FloatText(*back), t);
            // Rounding to 15 significant digits changes a value by at most half a unit in the 15th
            // digit, which is within a relative 1e-14.
            QVERIFY2(std::fabs(*back - v) <= std::fabs(v) * 1e-14 || *back == 0, t.c_str());
        }
    }

    void floatTextPlainRangeMatchesRounding() {
        // In the plain range the text is the value rounded to 15 significant digits, whether the
        // value is a short decimal or needs all 17 digits to read back.
        unsigned long long state = 987654321;
        auto next = [&] { return state = state * 6364136223846793005ULL + 1442695040888963407ULL; };
        for (int i = 0; i < 200000; ++i) {
            double v;
            // Odd rounds make short decimals: an integer of up to 11 digits divided by a power of
            // ten up to 10^15.
            if (i % 2) {
                v = static_cast<double>(next() % 100000000000ULL) /
                    std::pow(10.0, static_cast<double>(next() % 16));
            } else {
                // Even rounds make full-precision values: a 53-bit fraction in [0, 1) scaled by
                // 10^-4 up to 10^14.
                v = std::ldexp(static_cast<double>(next() >> 11), -53) *
                    std::pow(10.0, static_cast<double>(next() % 19) - 4);
            }
            // Keeps only values in the plain range, where %g with precision 15 also avoids
            // scientific notation and drops trailing zeros, so both texts have the same form.
            if (v < 1e-4 || v >= 1e15) continue;
            QCOMPARE(Q(FloatText(v)), QString::number(v, 'g', 15));
            QCOMPARE(Q(FloatText(-v)), QString::number(-v, 'g', 15));
        }
    }

    void floatTextIsExactRounding() {
        // Against the text by its definition: the exact decimal value of the double (printf writes
        // all of its digits), rounded to 15 significant digits with a tie away from zero.
        const auto reference = [](double v) -> std::string {
            // Zero, of either sign, is written as "0".
            if (v == 0) return "0";
            char buf[800];
            std::snprintf(buf, sizeof buf, "%.766e", std::fabs(v));  // every digit of any double
            // Collects the leading digit and the digits after the point up to the 'e', giving the
            // exact decimal digits of the value.
            std::string digits(1, buf[0]);
            const char* e = std::strchr(buf, 'e');
            digits.append(buf + 2, static_cast<std::size_t>(e - buf - 2));
            int exp10 = std::atoi(e + 1);
            // With every exact digit available, a 16th digit of 5 or more means at least half a
            // unit in the 15th place, so rounding up there is ties away from zero on the
            // magnitude; the sign is added later.
            const bool up = digits[15] >= '5';
            digits.resize(15);
            if (up) {
                // Carries through trailing nines; if all fifteen are nines, a leading '1' is
                // inserted and the exponent raised, e.g. 9.99999999999999|5 becomes 1 with the
                // next exponent, and the zeros are stripped below.
                int i = 14;
                while (i >= 0 && digits[i] == '9') digits[i--] = '0';
                if (i < 0) {
                    digits.insert(digits.begin(), '1');
                    ++exp10;
                } else {
                    ++digits[i];
                }
            }
            while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
            std::string t = v < 0 ? "-" : "";
            if (exp10 >= -4 && exp10 <= 14) {
                if (exp10 < 0) {
                    // Negative exponents place -exp10 - 1 zeros after the point: digits "123" with
                    // exp10 -3 give "0.00123".
                    t += "0." + std::string(-exp10 - 1, '0') + digits;
                } else if (digits.size() <= std::size_t(exp10) + 1) {
                    // Whole numbers are padded with zeros: digits "15" with exp10 3 give "1500".
                    t += digits + std::string(exp10 + 1 - digits.size(), '0');
                } else {
                    // Otherwise the point falls inside the digits: "25" with exp10 0 gives "2.5".
                    t += digits.substr(0, exp10 + 1) + "." + digits.substr(exp10 + 1);
                }
            } else {
                t += digits.substr(0, 1);
                if (digits.size() > 1) t += "." + digits.substr(1);
                // std::to_string writes the exponent without a plus sign or leading zeros, e.g.
                // "E-5" or "E308".
                t += "E" + std::to_string(exp10);
            }
            return t;
        };
        // A fixed seed makes every run check the same values.
        std::mt19937_64 rng(20261213);
        const auto check = [&](double v) {
            if (!std::isfinite(v)) return;
            // Checks the value, its negation, and both neighbouring doubles, so values on either
            // side of a rounding boundary are covered.
            for (const double x : {v, -v, std::nextafter(v, 0.0), std::nextafter(v, HUGE_VAL)}) {
                const std::string want = reference(x);
                if (FloatText(x) != want)
                    QFAIL(qPrintable(QString::asprintf("%.17g: ", x) + Q(FloatText(x)) + " for " + Q(want)));
            }
        };
        for (int i = 0; i < 6000; ++i) {
            // Any bit pattern: every magnitude, subnormals and the largest values included.
            check(std::bit_cast<double>(rng()));
            // Full-precision values where texts are plain, and short decimals.
            check(std::ldexp(static_cast<double>(rng() >> 11), -53) *
                  std::pow(10.0, static_cast<double>(rng() % 26) - 10));
            check(static_cast<double>(rng() % 100000000000ULL) /
                  std::pow(10.0, static_cast<double>(rng() % 16)));
            // Exact ties at the 16th digit (an odd 16-digit whole number halved), scaled by powers of two
            // so that ties turn up across the magnitudes, and whole numbers beyond 15 digits.
            const auto odd = static_cast<double>((1000000000000000ULL + rng() % 9000000000000000ULL) | 1);
            check(std::ldexp(odd, -1 - static_cast<int>(rng() % 4)));
            // Whole numbers from 10^15 on have more than 15 digits and must be rounded; those
            // above 2^53 are first rounded to a double by the cast.
            check(static_cast<double>(1000000000000000ULL + rng() % 100000000000000000ULL));
            // Small multiples of the smallest subnormal 2^-1074, scaled up to 2^-1015, cover
            // subnormals and values just beyond the smallest normal.
            check(std::ldexp(static_cast<double>(rng() % 1000), -1074 + static_cast<int>(rng() % 60)));
        }
    }

    // --- Number tests and conversions -------------------------------------------------------------
    void readerNumber_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("number");
        // IsReaderNumber is lenient: leading blanks, a lone point, and an exponent without
        // mantissa digits all pass, while trailing blanks, hex, inf, nan, a decimal comma and an
        // exponent mark without digits fail.
        for (const char* yes : {"12", "-3.5", "1E-5", "5.", ".5", "e5", ".", "+.e+7", "  7"})
            QTest::newRow(yes) << QString(yes) << true;
        for (const char* no : {"", "1e", "1.2.3", "0x10", "+", "-", "1 ", "1e+", "inf", "nan", "1,5"})
            QTest::newRow(*no ? no : "empty") << QString(no) << false;
    }
    void readerNumber() {
        QFETCH(QString, text);
        QFETCH(bool, number);
        QCOMPARE(IsReaderNumber(text.toStdString()), number);
    }

    void parseFloat_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("value");
        // ParseFloat differs from IsReaderNumber: it accepts blanks on both sides but refuses a
        // lone point and an exponent without mantissa digits, and only the space counts as a
        // blank, not a tab.
        QTest::newRow("plain") << "1.5" << true << 1.5;
        QTest::newRow("exponent") << "-2e2" << true << -200.0;
        QTest::newRow("blanks around") << "  7  " << true << 7.0;
        QTest::newRow("plus sign") << "+.5" << true << 0.5;
        QTest::newRow("trailing point") << "5." << true << 5.0;
        // Underflow gives zero and succeeds, while overflow, by exponent or by 401 digits, fails.
        QTest::newRow("underflow is zero") << "1e-400" << true << 0.0;
        QTest::newRow("zero with huge exponent") << "0e99999" << true << 0.0;
        QTest::newRow("many digits") << "0.000000000000000000000000000000000000001234" << true << 1.234e-39;
        QTest::newRow("overflow") << "1e999" << false << 0.0;
        QTest::newRow("overflow by digits") << ("1" + QString(400, '0')) << false << 0.0;
        QTest::newRow("huge exponent") << "1e99999999999999999999" << false << 0.0;
        QTest::newRow("decimal comma") << "1,5" << false << 0.0;
        QTest::newRow("lone point") << "." << false << 0.0;
        QTest::newRow("exponent only") << "e5" << false << 0.0;
        QTest::newRow("empty") << "" << false << 0.0;
        QTest::newRow("tab is no blank") << "\t1" << false << 0.0;
        QTest::newRow("inf") << "inf" << false << 0.0;
        QTest::newRow("hex") << "0x10" << false << 0.0;
        QTest::newRow("thousands") << "1 000" << false << 0.0;
        QTest::newRow("missing exponent digits") << "1e" << false << 0.0;
    }
    void parseFloat() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(double, value);
        auto r = ParseFloat(text.toStdString());
        QCOMPARE(r.has_value(), ok);
        if (ok) QCOMPARE(*r, value);
    }

    // Bit for bit what a correctly rounding conversion (the C library's) gives, on both sides of the
    // limits of the exact shortcut for short decimals (mantissa up to 2^53, powers of ten up to 22).
    void parseFloatExact_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("price") << "1234.56";
        QTest::newRow("fifteen digits") << "-0.000123456789012345";
        // 2^53 is the largest mantissa that is always exact; 2^53 + 1 must be rounded as strtod
        // rounds it.
        QTest::newRow("mantissa 2^53") << "9007199254740992";
        QTest::newRow("mantissa 2^53 + 1") << "9007199254740993";
        QTest::newRow("nineteen digits") << "1234567890123456789";
        QTest::newRow("twenty digits") << "0.12345678901234567891";
        // 10^22 is the largest exact power of ten in a double; the 23 rows step just past that
        // limit on each side.
        QTest::newRow("scale 22") << "123456789012345e22";
        QTest::newRow("scale 23") << "123456789012345e23";
        QTest::newRow("scale -22") << "3.3e-21";
        QTest::newRow("scale -23") << "3.3e-22";
        QTest::newRow("exponent against fraction") << "0.00000000000000000000000001e30";
        QTest::newRow("negative zero") << "-0.0";
    }
    void parseFloatExact() {
        QFETCH(QString, text);
        const std::string t = text.toStdString();
        const auto r = ParseFloat(t);
        QVERIFY(r.has_value());
        // strtod on the same text gives the reference value.
        const double expected = std::strtod(t.c_str(), nullptr);
        // Comparing bit patterns tells -0.0 from 0.0 and catches a difference in the last bit.
        QCOMPARE(std::bit_cast<std::uint64_t>(*r), std::bit_cast<std::uint64_t>(expected));
    }

    void parseIntegers() {
        // Blanks around the number are allowed and the range is exactly that of int32; one past
        // the maximum, twenty digits, a point or a lone sign all fail.
        QCOMPARE(ParseInt32(" -2147483648 "), std::optional<std::int32_t>(INT32_MIN));
        QCOMPARE(ParseInt32("+2147483647"), std::optional<std::int32_t>(INT32_MAX));
        QCOMPARE(ParseInt32("2147483648"), std::nullopt);
        QCOMPARE(ParseInt32("99999999999999999999"), std::nullopt);
        QCOMPARE(ParseInt32("1.0"), std::nullopt);
        QCOMPARE(ParseInt32("-"), std::nullopt);
        // ParseCountToken also reads hexadecimal after "0x", "$" or "X", with an optional sign:
        // "X10" is 16 and "-0x10" is -16.
        QCOMPARE(ParseCountToken("3"), std::optional<std::int32_t>(3));
        QCOMPARE(ParseCountToken("0x1F"), std::optional<std::int32_t>(31));
        QCOMPARE(ParseCountToken("$a"), std::optional<std::int32_t>(10));
        QCOMPARE(ParseCountToken("X10"), std::optional<std::int32_t>(16));
        QCOMPARE(ParseCountToken("-0x10"), std::optional<std::int32_t>(-16));
        // 0x80000000 is 2147483648, one past the int32 maximum, so it fails even though a negative
        // sign is allowed elsewhere.
        QCOMPARE(ParseCountToken("0x80000000"), std::nullopt);
        QCOMPARE(ParseCountToken("0x"), std::nullopt);
        QCOMPARE(ParseCountToken("1a"), std::nullopt);
        QCOMPARE(ParseCountToken(""), std::nullopt);
        QCOMPARE(Q(IntegerText(-42)), QString("-42"));
    }

    // --- Files ----------------------------------------------------------------------------------
    void writeThenRead() {
        std::string path = (dir_ / "a.txt").string();
        // 300000 bytes with a zero byte inside, so neither the writer nor the reader may stop at a
        // zero.
        std::string big(300000, 'x');
        big[12345] = '\0';
        WriteFileAtomically(path, big);
        QCOMPARE(ReadFileBytes(path), big);
        // A shorter second write must leave nothing of the longer first one.
        WriteFileAtomically(path, "short");
        QCOMPARE(ReadFileBytes(path), std::string("short"));
        // Nothing but the target is left in the folder.
        int files = 0;
        // Tests run in declaration order and this is the first to write into dir_, so any entry
        // other than a.txt would be a temporary file left behind.
        for (auto& e : std::filesystem::directory_iterator(dir_))
            files += e.path().filename() == "a.txt" ? 0 : 1;
        QCOMPARE(files, 0);
    }
    void writeKeepsPermissions() {
        std::string path = (dir_ / "mode.txt").string();
        WriteFileAtomically(path, "1");
        // The user changes the mode between writes; the replacement must keep 0640.
        QCOMPARE(::chmod(path.c_str(), 0640), 0);
        WriteFileAtomically(path, "2");
        struct stat st {};
        QCOMPARE(::stat(path.c_str(), &st), 0);
        // Masking with 0777 drops the file-type bits from st_mode.
        QCOMPARE(int(st.st_mode & 0777), 0640);
    }
    void readFailures_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        // Each row pairs a path inside dir_ with the reason text expected at the end of the
        // message; "." is the folder itself, which cannot be opened as a file.
        QTest::newRow("missing file") << "nope.txt"
                                      << "Das System kann die angegebene Datei nicht finden";
        QTest::newRow("missing folder") << "nofolder/x.txt"
                                        << "Das System kann den angegebenen Pfad nicht finden";
        QTest::newRow("folder") << "."
                                << "Zugriff verweigert";
    }
    void readFailures() {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        std::string path = (dir_ / name.toStdString()).string();
        try {
            ReadFileBytes(path);
            QFAIL("no failure");
        } catch (const Error& e) {
            // In read messages the path is not quoted, unlike in the write messages below.
            QCOMPARE(QString::fromUtf8(e.what()),
                     "Datei " + QString::fromStdString(path) + " kann nicht geöffnet werden. " + reason);
        }
    }
    void writeFailureKeepsTarget() {
        // The parent folder does not exist, so nothing can be created.
        std::string missing = (dir_ / "none" / "t.csv").string();
        try {
            WriteFileAtomically(missing, "x");
            QFAIL("no failure");
        } catch (const Error& e) {
            QCOMPARE(QString::fromUtf8(e.what()), "Datei \"" + QString::fromStdString(missing) +
                                                      "\" kann nicht erstellt werden. Das System kann den "
                                                      "angegebenen Pfad nicht finden");
        }
        std::string folder = dir_.string();
        try {
            // The target is a folder, which cannot be replaced by a file.
            WriteFileAtomically(folder, "x");
            QFAIL("no failure");
        } catch (const Error& e) {
            QCOMPARE(QString::fromUtf8(e.what()), "Datei \"" + QString::fromStdString(folder) +
                                                      "\" kann nicht erstellt werden. Zugriff verweigert");
        }

        // A write-protected file stays as it is.
        std::string locked = (dir_ / "locked.csv").string();
        WriteFileAtomically(locked, "old");
        QCOMPARE(::chmod(locked.c_str(), 0444), 0);
        // Root ignores permission bits and would write the locked file, so this part runs only for
        // other users.
        if (::geteuid() != 0) {
            try {
                WriteFileAtomically(locked, "new");
                QFAIL("no failure");
            } catch (const Error& e) {
                QCOMPARE(QString::fromUtf8(e.what()),
                         "Datei \"" + QString::fromStdString(locked) +
                             "\" kann nicht erstellt werden. Zugriff verweigert");
            }
            // The failed write left the old content.
            QCOMPARE(ReadFileBytes(locked), std::string("old"));
        }

        // A writable file in a folder that takes no new file is written in place, and nothing is added.
        std::filesystem::create_directory(dir_ / "ro");
        std::string path = (dir_ / "ro" / "t.csv").string();
        WriteFileAtomically(path, "old");
        // Mode 0555 forbids creating any new entry in the folder, but t.csv itself is still
        // writable.
        QCOMPARE(::chmod((dir_ / "ro").c_str(), 0555), 0);
        QString message;
        try {
            WriteFileAtomically(path, "new");
        } catch (const Error& e) {
            message = QString::fromUtf8(e.what());
        }
        ::chmod((dir_ / "ro").c_str(), 0755);
        QCOMPARE(message, QString());
        QCOMPARE(ReadFileBytes(path), std::string("new"));
        // Exactly one entry, t.csv: nothing was added beside it.
        QCOMPARE(std::distance(std::filesystem::directory_iterator(dir_ / "ro"), {}), 1);
    }

    // The ways a file is replaced: a rename where that keeps what the user has, in place where a rename
    // would cut a hard link or could not happen. Either way the new text arrives whole, and the folder
    // holds nothing but what it held.
    void writeRenamesOrRewrites_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("new file") << "new" << false;
        QTest::newRow("regular file") << "regular" << false;
        QTest::newRow("name of 80 CJK characters") << "long name" << false;
        QTest::newRow("symbolic link") << "symlink" << false;
        QTest::newRow("hard link") << "hard link" << true;
    }
    void writeRenamesOrRewrites() {
        QFETCH(QString, kind);
        QFETCH(bool, inPlace);
        // Each row uses its own folder so that listings do not mix.
        const auto folder = dir_ / ("ways-" + kind.toStdString());
        std::filesystem::create_directory(folder);
        std::string name = "t.zds";
        if (kind == "long name") {
            name.clear();
            for (int i = 0; i < 80; ++i) name += "\xe8\xa1\xa8";  // 240 bytes; the limit is 255
            name += ".zds";
        }
        const std::string path = (folder / name).string();
        // The old text is longer than "new text", so a rewrite in place must also truncate.
        if (kind != "new") WriteFileAtomically(path, "old text, longer than the new one");
        if (kind == "symlink") {
            // The real file moves to real.zds and the path becomes a relative link to it; the
            // write must go through the link and leave the link in place.
            std::filesystem::rename(path, folder / "real.zds");
            std::filesystem::create_symlink("real.zds", path);
        }
        // other.zds shares the file's data; a rename would break this link, so the row expects the
        // file to be rewritten in place.
        if (kind == "hard link") std::filesystem::create_hard_link(path, folder / "other.zds");
        // A new file's folder is empty beforehand, so afterwards it must hold just the file's
        // name.
        const std::set<std::string> before = kind == "new" ? std::set<std::string>{name} : Listing(folder);

        // InPlace tells ahead of writing which way the file will be replaced; text from several
        // Write calls is concatenated, and Commit makes it the file's content.
        AtomicFile file(path);
        QCOMPARE(file.InPlace(), inPlace);
        file.Write("new ");
        file.Write("text");
        file.Commit();
        QCOMPARE(ReadFileBytes(path), std::string("new text"));
        // No temporary entry may remain and no name may be lost.
        QCOMPARE(Listing(folder), before);
        if (kind == "symlink") QVERIFY(std::filesystem::is_symlink(path));
        if (kind == "hard link") {
            QCOMPARE(ReadFileBytes((folder / "other.zds").string()), std::string("new text"));
            // The hard link still sees the new text and the count stays at 2, so both names still
            // share one file.
            QCOMPARE(std::filesystem::hard_link_count(path), std::uintmax_t{2});
        }
    }
    // A FIFO stays a FIFO: its reader gets the text.
    void writeToFifo() {
        const std::string path = (dir_ / "fifo").string();
        QCOMPARE(::mkfifo(path.c_str(), 0644), 0);
        std::string received;
        // Opening a FIFO blocks until the other end is opened, so the reader runs on its own
        // thread; otherwise the write on the main thread could wait forever.
        std::thread reader([&] {
            const int fd = ::open(path.c_str(), O_RDONLY);
            char buffer[4096];
            ssize_t n;
            // Reads until end of file, which comes when the writer closes its end.
            while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
                received.append(buffer, static_cast<std::size_t>(n));
            if (fd >= 0) ::close(fd);
        });
        // 100000 bytes take many reads of 4096, so the text arrives in pieces.
        const std::string text(100000, 'f');
        WriteFileAtomically(path, text);
        reader.join();
        QVERIFY(received == text);
        struct stat st {};
        // lstat looks at the path itself, so the check sees whether the FIFO was replaced.
        QCOMPARE(::lstat(path.c_str(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
        ::unlink(path.c_str());
    }
    // The file stays the user's: owner and group as before (only a privileged process can give a file away).
    void writeKeepsOwnerAndGroup() {
        // Changing a file's owner needs privilege, so without it the test is skipped.
        if (::geteuid() != 0) QSKIP("only a privileged process can keep another user's ownership");
        const std::string path = (dir_ / "owned.zds").string();
        WriteFileAtomically(path, "1");
        // Arbitrary ids other than root's; the rewrite must restore both.
        QCOMPARE(::chown(path.c_str(), 4321, 4322), 0);
        WriteFileAtomically(path, "2");
        struct stat st {};
        QCOMPARE(::stat(path.c_str(), &st), 0);
        QCOMPARE(int(st.st_uid), 4321);
        QCOMPARE(int(st.st_gid), 4322);
        QCOMPARE(ReadFileBytes(path), std::string("2"));
    }
    // A disk that refuses the bytes part way (a file-size limit): the message names the file and the
    // reason, the old bytes stay, and no temporary file is left, on both ways of writing.
    void failedWriteKeepsTheFile_data() {
        QTest::addColumn<bool>("hardLink");
        QTest::newRow("replaced by rename") << false;
        QTest::newRow("rewritten in place") << true;
    }
    void failedWriteKeepsTheFile() {
        QFETCH(bool, hardLink);
        // A separate folder per row keeps the listings apart.
        const auto folder = dir_ / (hardLink ? "fail-in-place" : "fail-rename");
        std::filesystem::create_directory(folder);
        const std::string path = (folder / "t.zds").string();
        WriteFileAtomically(path, "old");
        // The hard link makes the write go in place, as in the rows of writeRenamesOrRewrites.
        if (hardLink) std::filesystem::create_hard_link(path, folder / "other.zds");
        const std::set<std::string> before = Listing(folder);
        const std::string text(300000, 'n');
        QString message;
        {
            // The 65536-byte limit lies below the 300000-byte text, so the write fails part way;
            // the limit lives only inside the braces, ending before the file is read back.
            FileSizeLimit limit(65536);
            QVERIFY(limit.Ok());
            try {
                WriteFileAtomically(path, text);
            } catch (const Error& e) {
                message = QString::fromUtf8(e.what());
            }
        }
        // The message quotes the path and gives the reason.
        QCOMPARE(message, "Datei \"" + QString::fromStdString(path) +
                              "\" kann nicht erstellt werden. Die Datei ist zu groß");
        QCOMPARE(ReadFileBytes(path), std::string("old"));
        QCOMPARE(Listing(folder), before);
        // Abandoned without Commit: the same.
        {
            // Goes out of scope at the closing brace without Commit; the checks below require the
            // old content and listing, on both ways of writing.
            AtomicFile file(path);
            file.Write(text);
        }
        QCOMPARE(ReadFileBytes(path), std::string("old"));
        QCOMPARE(Listing(folder), before);
    }

    // --- ANSI losses ----------------------------------------------------------------------------
    void ansiLosses_data() {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing lost")
            << QStringList{"K\u00f6ln \u20ac \u2122", "plain ascii text, long"} << 0 << "";
        QTest::newRow("one") << QStringList{"Stra\u00dfe in \u0141odz"} << 1
                             << "1 character cannot be written in ANSI and become \"?\": \"\u0141\"";
        // Every occurrence is counted (three, one and one make 5), but each character is shown
        // once, in the order first met.
        QTest::newRow("repeats counted, shown once")
            << QStringList{"\u4e2d\u6587\u4e2d", "ascii before \u4e2d", "\U0001F600"} << 5
            << "5 characters cannot be written in ANSI and become \"?\": \"\u4e2d\" \"\u6587\" "
               "\"\U0001F600\"";
        // Seven distinct losses, of which only the first five are shown.
        QTest::newRow("first five distinct shown")
            << QStringList{"\u0100\u0101\u0102\u0103\u0104\u0105\u0106"} << 7
            << "7 characters cannot be written in ANSI and become \"?\": \"\u0100\" \"\u0101\" "
               "\"\u0102\" \"\u0103\" \"\u0104\"";
    }
    void ansiLosses() {
        QFETCH(QStringList, texts);
        QFETCH(int, count);
        QFETCH(QString, message);
        Cp1252Losses losses;
        std::string all;
        for (const QString& t : texts) {
            // Note accumulates over calls, so several texts give one count and one list.
            losses.Note(t.toStdString());
            all += t.toStdString();
        }
        QCOMPARE(int(losses.count), count);
        QCOMPARE(Q(AnsiLossText(losses)), message);
        // The count is what the conversion turns into "?".
        const std::string ansi = Utf8ToCp1252(all);
        // Subtracting the '?' already in the input leaves exactly the characters replaced, which
        // must equal the count: each lost character becomes one '?', whatever its length in bytes.
        QCOMPARE(int(std::count(ansi.begin(), ansi.end(), '?') - std::count(all.begin(), all.end(), '?')),
                 count);
    }

    // --- Rich text ------------------------------------------------------------------------------
    // The order of texts: the root collation (accents secondary, case tertiary, digit runs by value),
    // then code points; the sort keys with the text appended order exactly as the comparison does.
    void textOrder_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("case is not the first difference") << "anna"
                                                          << "Zoe" << -1;
        QTest::newRow("umlaut sorts with its letter") << "Ärger"
                                                      << "Zoo" << -1;
        QTest::newRow("accent before the next letter") << "ä"
                                                       << "b" << -1;
        QTest::newRow("accent is secondary") << "a"
                                             << "ä" << -1;
        QTest::newRow("lowercase first") << "a"
                                         << "A" << -1;
        QTest::newRow("accent outweighs case") << "A"
                                               << "ä" << -1;
        QTest::newRow("accent outweighs a later letter") << "resume"
                                                         << "résumé" << -1;
        QTest::newRow("digit runs by value") << "Item 9"
                                             << "Item 10" << -1;
        QTest::newRow("digit runs in the middle") << "x2y"
                                                  << "x10a" << -1;
        // "007" and "7" are equal by value, so code points decide: '0' comes before '7'.
        QTest::newRow("equal numbers by code point") << "007"
                                                     << "7" << -1;
        // A decomposed 'a' with a combining accent and the precomposed letter are equal in the
        // collation, so code points decide, and 'a' comes before the precomposed letter.
        QTest::newRow("canonical equivalents by code point") << QString::fromUtf8("a\xCC\x81") << "á" << -1;
        QTest::newRow("same text") << "Zoë"
                                   << "Zoë" << 0;
        QTest::newRow("empty first") << ""
                                     << "a" << -1;
        QTest::newRow("prefix first") << "ab"
                                      << "abc" << -1;
        QTest::newRow("punctuation before letters") << "(x)"
                                                    << "a" << -1;
        QTest::newRow("CJK after Latin") << "z"
                                         << "中" << -1;
    }
    void textOrder() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        const std::string x = a.toStdString();
        const std::string y = b.toStdString();
        QCOMPARE(CompareTexts(x, y), order);
        // Swapping the arguments must flip the sign.
        QCOMPARE(CompareTexts(y, x), -order);
        Collator collator;
        std::string kx;
        std::string ky;
        collator.AppendSortKey(x, kx);
        collator.AppendSortKey(y, ky);
        // The key holds one zero byte, at its end; because nothing in the key before it is zero,
        // appending the text after it lets equal keys fall through to the text's bytes, and UTF-8
        // bytes order as code points do.
        QCOMPARE(kx.find('\0'), kx.size() - 1);  // the key's only 0 byte ends it
        const int byKey = (kx + x).compare(ky + y);
        QCOMPARE(byKey < 0 ? -1 : byKey > 0 ? 1 : 0, order);
    }

    // The ASCII keys order every pair of texts as the collation does: all pairs of one and of two
    // characters from a set that holds every kind (controls, blanks, punctuation, digits, both cases),
    // and random texts with numbers.
    void asciiKeysFollowTheCollation() {
        // The empty text and all 127 single ASCII characters except NUL come first, at indices 0
        // to 127.
        std::vector<std::string> texts{""};
        for (int c = 1; c < 128; ++c) texts.push_back(std::string(1, char(c)));
        // Every ordered pair from this set is added as a two-character text.
        const std::string some = "\x01\t\n -_,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$0123456789aAbBzZ";
        for (char a : some) {
            for (char b : some) texts.push_back({a, b});
        }
        std::mt19937 rng(5);
        // '0' and '1' appear more than once so that digit runs and leading zeros turn up often.
        const std::string alphabet = "\x01 -.0001123456789aAbBcC";
        for (int i = 0; i < 3000; ++i) {
            std::string s;
            const int len = int(rng() % 9);
            for (int k = 0; k < len; ++k) s += alphabet[rng() % alphabet.size()];
            texts.push_back(s);
        }
        // Digit runs of 150, one with leading zeros, check long numbers that the ASCII key must
        // still handle.
        texts.push_back(std::string(150, '7') + "a");
        texts.push_back("0000" + std::string(150, '7') + "b");
        std::vector<std::string> keys;
        for (const std::string& t : texts) {
            std::string k;
            // Every text here is ASCII with digit runs of at most 154 characters, so each key must
            // be built.
            QVERIFY(AppendAsciiSortKey(t, k));
            QCOMPARE(k.find('\0'), k.size() - 1);
            keys.push_back(k + t);
        }
        const auto sign = [](int r) { return r < 0 ? -1 : r > 0 ? 1 : 0; };
        int failures = 0;
        const auto check = [&](std::size_t i, std::size_t j) {
            const int want = CompareTexts(texts[i], texts[j]);
            // Counts every wrong pair but prints only the first five, percent-encoded because the
            // texts hold control characters.
            if (sign(keys[i].compare(keys[j])) != want && ++failures <= 5)
                qWarning("%s vs %s: want %d",
                         QByteArray::fromStdString(texts[i]).toPercentEncoding().constData(),
                         QByteArray::fromStdString(texts[j]).toPercentEncoding().constData(), want);
        };
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // Pairs among the first 128 texts are all checked; beyond index 128 a random stride of
            // 1 to 29 samples the pairs to keep the count of comparisons down.
            for (std::size_t j = i + 1; j < texts.size(); j += j < 128 ? 1 : 1 + rng() % 29) check(i, j);
        }
        QCOMPARE(failures, 0);
        // Outside ASCII, and numbers beyond the key's digits, the collator's keys are needed.
        std::string k;
        QVERIFY(!AppendAsciiSortKey("Zoë", k));
        // A run of 201 nines is too long for the ASCII key, and the failed calls leave k empty.
        QVERIFY(!AppendAsciiSortKey(std::string(201, '9'), k));
        QCOMPARE(k, std::string());
    }

    // Names with letter case ignored: full case folding, ill-formed bytes standing for themselves.
    void caseFolding_data() {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("ASCII") << QByteArray("Name") << QByteArray("nAME") << true;
        QTest::newRow("ASCII differs") << QByteArray("Name") << QByteArray("Names") << false;
        QTest::newRow("caron") << QByteArray("Ǎ") << QByteArray("ǎ") << true;
        QTest::newRow("fullwidth") << QByteArray("Ａ") << QByteArray("ａ") << true;
        // Full folding turns the sharp s into "ss", so texts of different lengths can be equal.
        QTest::newRow("sharp s folds to ss") << QByteArray("Straße") << QByteArray("STRASSE") << true;
        // The final sigma and the other small sigma fold alike, so both forms match the capital.
        QTest::newRow("final sigma") << QByteArray("ΟΔΟΣ") << QByteArray("οδος") << true;
        QTest::newRow("Cyrillic") << QByteArray("ЦЕНА") << QByteArray("цена") << true;
        QTest::newRow("Kelvin sign") << QByteArray("\xE2\x84\xAA") << QByteArray("k") << true;
        QTest::newRow("accents are not case") << QByteArray("a") << QByteArray("ä") << false;
        // An ill-formed byte is compared as itself while the ASCII letter after it still folds.
        QTest::newRow("ill-formed, case differs") << QByteArray(
                                                         "\xFF"
                                                         "A")
                                                  << QByteArray(
                                                         "\xFF"
                                                         "a")
                                                  << true;
        QTest::newRow("ill-formed bytes differ") << QByteArray(
                                                        "\xFF"
                                                        "A")
                                                 << QByteArray(
                                                        "\xFE"
                                                        "a")
                                                 << false;
        // A lead byte without its continuation is not joined with the next character, so it does
        // not match the two-byte letter.
        QTest::newRow("stray lead byte is not the letter") << QByteArray(
                                                                  "\xC3"
                                                                  "x")
                                                           << QByteArray(
                                                                  "\xC3\xA4"
                                                                  "x")
                                                           << false;
    }
    void caseFolding() {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, same);
        // Both ways, direct comparison and comparing folded texts, must give the same answer.
        QCOMPARE(SameTextIgnoringCase(a.toStdString(), b.toStdString()), same);
        QCOMPARE(CaseFolded(a.toStdString()) == CaseFolded(b.toStdString()), same);
    }

    void richText_data() {
        QTest::addColumn<QString>("rtf");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("plain");
        // Font table, colour table and the starred generator group give no text; \par gives CRLF,
        // while the CRLF in the source is ignored and the final \par is dropped.
        QTest::newRow("typical document")
            << "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Tahoma;}}\r\n"
               "{\\colortbl ;\\red255\\green0\\blue0;}{\\*\\generator Riched20 10.0;}"
               "\\viewkind4\\uc1\\pard\\f0\\fs16 Hello \\cf1\\b World\\b0\\par\r\nline two\\par\r\n}\r\n"
            << true << "Hello World\r\nline two";
        QTest::newRow("only the last paragraph mark is dropped") << "{\\rtf1 a\\par\\par}" << true << "a\r\n";
        // \line gives CRLF and \tab a tab; unlike a final \par, a final \line stays.
        QTest::newRow("line and tab") << "{\\rtf1 a\\line b\\tab c}" << true << "a\r\nb\tc";
        QTest::newRow("a final line break stays") << "{\\rtf1 a\\line}" << true << "a\r\n";
        QTest::newRow("escaped symbols") << "{\\rtf1 \\\\ \\{x\\}}" << true << "\\ {x}";
        // \'hh is read as a Windows-1252 byte, so \'80 becomes the euro sign.
        QTest::newRow("hex byte is Windows-1252")
            << "{\\rtf1 M\\'fcller \\'80}" << true << QString::fromUtf8("Müller €");
        QTest::newRow("unicode with fallback") << "{\\rtf1 \\u8364?x}" << true << QString::fromUtf8("€x");
        // A negative parameter is taken plus 65536: -3972 + 65536 = 61564 = 0xF07C.
        QTest::newRow("negative unicode") << "{\\rtf1 \\u-3972?}" << true << QString(QChar(0xF07C));
        QTest::newRow("uc2 skips two, hex counts one")
            << "{\\rtf1\\uc2 \\u8364\\'80?x}" << true << QString::fromUtf8("€x");
        QTest::newRow("uc0 skips nothing") << "{\\rtf1\\uc0 \\u8364 x}" << true << QString::fromUtf8("€x");
        QTest::newRow("brace ends fallback")
            << "{\\rtf1\\uc3 \\u8364{x}y}" << true << QString::fromUtf8("€xy");
        // -10179 and -8704 become 0xD83D and 0xDE00, a high and a low surrogate that are joined
        // into the single code point U+1F600.
        QTest::newRow("surrogate pair") << "{\\rtf1 \\u-10179?\\u-8704?}" << true << QString::fromUtf8("😀");
        // The replacement of an unpaired surrogate is text: a \par before it is no longer the last.
        QTest::newRow("unpaired surrogate after the last paragraph")
            << "{\\rtf1 a\\par \\u-10179?}" << true << QString::fromUtf8("a\r\n\uFFFD");
        // The space after the parameter 20 ends the control word and is dropped; the two spaces
        // between a and b are text.
        QTest::newRow("parameter delimiter space") << "{\\rtf1\\fs20 a  b}" << true << "a  b";
        // A starred group is skipped with everything nested in it.
        QTest::newRow("starred group skipped") << "{\\rtf1 a{\\*\\unknown {nested} x}b}" << true << "ab";
        QTest::newRow("picture skipped") << "{\\rtf1 a{\\pict\\wmetafile8 0123abcd}b}" << true << "ab";
        QTest::newRow("info skipped") << "{\\rtf1{\\info{\\title T}}x}" << true << "x";
        // \bin4 skips the next four raw bytes, "}{\\" here, so the braces inside them are not
        // counted; the following brace then closes the group.
        QTest::newRow("binary data skipped") << "{\\rtf1 a{\\bin4 }{\\\\}b}" << true << "ab";
        QTest::newRow("text after the document ignored") << "{\\rtf1 a}tail" << true << "a";
        QTest::newRow("utf-8 text kept")
            << QString::fromUtf8("{\\rtf1 grün}") << true << QString::fromUtf8("grün");
        // A backslash before a non-ASCII character skips the whole UTF-8 sequence, not just its
        // first byte, which would leave a cut character.
        QTest::newRow("symbol beyond ASCII skipped whole")
            << QString::fromUtf8("{\\rtf1 a\\äb}") << true << "ab";
        QTest::newRow("unclosed group") << "{\\rtf1 a" << false << "";
        // The document ends at the brace matching its first one, so an extra closing brace after
        // it is ignored like any trailing text.
        QTest::newRow("too many closing") << "{\\rtf1 a}}" << true << "a";
        QTest::newRow("closing first") << "}{\\rtf1 a}" << false << "";
        QTest::newRow("not rtf") << "{\\b bold}" << false << "";
        QTest::newRow("backslash at end") << "{\\rtf1 a\\" << false << "";
    }
    void richText() {
        QFETCH(QString, rtf);
        QFETCH(bool, valid);
        QFETCH(QString, plain);
        // Valid rows must be recognized by the cheap check; for invalid rows it may answer either
        // way.
        QVERIFY(LooksLikeRichText(rtf.toStdString()) || !valid);
        auto r = RichTextToPlain(rtf.toStdString());
        QCOMPARE(r.has_value(), valid);
        // Byte for byte: a cut character would read back as a replacement character.
        if (valid) QCOMPARE(QByteArray::fromStdString(*r), plain.toUtf8());
    }
    void richTextDeepNestingIsLinear() {
        // Deep groups and huge parameters must neither recurse nor overflow.
        std::string rtf = "{\\rtf1 " + std::string(200000, '{') + "x" + std::string(200000, '}') + "}";
        QCOMPARE(RichTextToPlain(rtf), std::optional<std::string>("x"));
        // A \bin length too large for its number type makes the whole conversion fail.
        QCOMPARE(RichTextToPlain("{\\rtf1\\bin99999999999999999999 x}"),
                 std::optional<std::string>(std::nullopt));
        QCOMPARE(RichTextToPlain("{\\rtf1\\u99999999999 a}"), std::optional<std::string>("\xef\xbf\xbd"));
    }
};

// Builds a main that runs every test of TestText with a QCoreApplication instead of a GUI
// application.
QTEST_GUILESS_MAIN(TestText)
#include "test_text.moc"
