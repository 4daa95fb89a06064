#pragma once
// Eight bytes at a time: the word tricks the scanners, the writers and the UTF-8 helpers share. Words
// are loaded little-endian (memory order = from the lowest byte up), as on every machine we build for.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zds::text {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ull;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// The 8 bytes at p as one word.
inline std::uint64_t LoadWord(const void* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// A word with the byte c in each of its eight bytes.
constexpr std::uint64_t Broadcast(char c) {
    return kOnes * static_cast<unsigned char>(c);
}

// Nonzero exactly when some byte of w is zero; its lowest set bit marks the first zero byte in memory
// order (a borrow only runs towards higher bytes, so bytes after the first zero may be marked too).
constexpr std::uint64_t HasZeroByte(std::uint64_t w) {
    return (w - kOnes) & ~w & kHighs;
}

// The same for the bytes equal to c.
constexpr std::uint64_t HasByte(std::uint64_t w, char c) {
    return HasZeroByte(w ^ Broadcast(c));
}

// True when no byte of w has its top bit set: all eight are ASCII.
constexpr bool AllAscii(std::uint64_t w) {
    return (w & kHighs) == 0;
}

// How many bytes of w continue a UTF-8 sequence (10xxxxxx: top bit set, the next one clear).
constexpr unsigned ContinuationBytes(std::uint64_t w) {
    const std::uint64_t cont = (w >> 7) & ~(w >> 6) & kOnes;
    // Each byte of cont is 0 or 1: the multiplication sums them into the top byte.
    return static_cast<unsigned>((cont * kOnes) >> 56);
}

// Copies n <= 16 bytes with at most two fixed-length (overlapping) copies, without the library call
// a copy of unknown length costs: for the many short values of the writers.
inline void CopyUpTo16(char* dst, const char* src, std::size_t n) {
    if (n >= 8) {
        std::memcpy(dst, src, 8);
        std::memcpy(dst + n - 8, src + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(dst, src, 4);
        std::memcpy(dst + n - 4, src + n - 4, 4);
    } else if (n > 0) {
        dst[0] = src[0];
        dst[n / 2] = src[n / 2];
        dst[n - 1] = src[n - 1];
    }
}

}  // namespace zds::text
