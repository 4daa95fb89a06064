#pragma once
// The writers' output: bytes placed behind a position in a string kept larger than its content, so a
// cell costs a copy and no bookkeeping of the string's own. Finish gives the string its content's size.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace zds::text {

class TextOut {
  public:
    // Writes after the string's present content.
    explicit TextOut(std::string& text) : text_(text), size_(text.size()) {}

    // Makes room for `more` bytes ahead: for writing through At and Advance, or to grow once for
    // what is coming (a projected total).
    void Room(std::size_t more) {
        if (text_.size() - size_ < more) Grow(more);
    }
    void Put(char c) {
        if (text_.size() == size_) Grow(1);
        text_[size_++] = c;
    }
    void Put(std::string_view v) {
        if (v.empty()) return;  // an empty view may have no data pointer at all
        Room(v.size());
        std::memcpy(text_.data() + size_, v.data(), v.size());
        size_ += v.size();
    }
    // Direct writing, after Room: At is where the next byte goes, Advance counts what was written.
    char* At() { return text_.data() + size_; }
    void Advance(std::size_t n) { size_ += n; }
    std::size_t Size() const { return size_; }
    std::string_view View() const { return std::string_view(text_.data(), size_); }
    // Starts again at the front, keeping the room (the text so far has been handed on).
    void Restart() { size_ = 0; }
    // Hands the content to f and starts again at the front.
    template <class F>
    void Flush(F&& f) {
        f(View());
        Restart();
    }
    void Finish() { text_.resize(size_); }

  private:
    void Grow(std::size_t more) {
        // In steps of at least 64 KiB, so that room is written only as it is used; past its capacity
        // the string doubles its room by itself.
        text_.resize(size_ + std::max(more, std::size_t{1} << 16));
    }
    std::string& text_;
    std::size_t size_;
};

}  // namespace zds::text
