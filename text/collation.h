#pragma once
// The order of texts and the sameness of names, both from ICU: texts sort by the root collation
// (accents a secondary difference, letter case a tertiary one, runs of digits by their numeric
// value); names compare with letter case ignored by full Unicode case folding.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct UCollator;

namespace zds::text {

// A collator of the root locale, tertiary strength, digit runs compared by value. Not shareable
// between threads; cheap to keep, costly to make (make one per sort, not per comparison).
class Collator {
  public:
    Collator();
    ~Collator();
    Collator(const Collator&) = delete;
    Collator& operator=(const Collator&) = delete;

    // Appends the sort key of a valid UTF-8 text: bytes whose order (as unsigned bytes) is the
    // collation order. The key ends in its only 0 byte, so a key is never a prefix of another and
    // bytes appended after it only order texts whose keys are equal.
    void AppendSortKey(std::string_view utf8, std::string& out);
    // <0, 0 or >0 by the collation alone (texts that differ can compare equal).
    int Compare(std::string_view a, std::string_view b);

  private:
    void ToUtf16(std::string_view utf8, std::vector<char16_t>& out);
    UCollator* collator_ = nullptr;
    std::vector<char16_t> a_;
    std::vector<char16_t> b_;
};

// Sort keys of ASCII texts in the order of the collation, made from weights read from ICU once per
// character: many times faster than the collator's keys, and compared with each other only, never with
// those (a list of texts is keyed all one way or all the other). Appends the key, which ends in its only
// 0 byte, and returns true; returns false, appending nothing, for a text with a character outside
// ASCII or a number of more than 200 digits.
bool AppendAsciiSortKey(std::string_view text, std::string& out);

// The order of text values in a sorted table: by the collation, texts it finds equal by code point.
// Uses a collator of the calling thread.
int CompareTexts(std::string_view a, std::string_view b);

// The full Unicode case folding of a UTF-8 text ("Straße" and "STRASSE" fold alike). A byte that does
// not belong to a well-formed sequence stays as it is, so two different ill-formed names stay different.
std::string CaseFolded(std::string_view utf8);

// True when the texts are equal with letter case ignored: their case foldings are equal.
bool SameTextIgnoringCase(std::string_view a, std::string_view b);

}  // namespace zds::text
