#pragma once
// The writers' output: bytes placed behind a position in a string kept larger than its content, so a
// cell costs a copy and no bookkeeping of the string's own. Finish gives the string its content's size.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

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

// Builds a long text in blocks of `blockUnits` units (records, rows) and hands every block to `write`
// in order, on two threads when there are at least four blocks and two cores: each thread builds every
// other block into its own buffers and writes it when the block before has been written, so both
// threads build most of the time and each block goes to the file straight from the buffer it was built
// in. `build(state, from, to)` returns the text of the units [from, to), in buffers of its per-thread
// `state` (a default-constructed State per thread), and runs on either thread. `write(text)` runs on
// either thread, never on both at once, in block order. `done(units)` runs on the caller's thread
// after some blocks are written, with the units written so far, and with all of them at the end; what it
// throws (a cancel) stops the other thread and goes to the caller, as does the first failure of build or
// write on either thread.
template <class State, class Build, class Write, class Done>
void BuildInBlocks(std::size_t units, std::size_t blockUnits, const Build& build, const Write& write,
                   const Done& done) {
    const std::size_t blocks = (units + blockUnits - 1) / blockUnits;
    const auto range = [&](std::size_t b, std::size_t& from, std::size_t& to) {
        from = b * blockUnits;
        to = std::min(from + blockUnits, units);
    };
    std::size_t from = 0, to = 0;
    if (blocks < 4 || std::thread::hardware_concurrency() < 2) {
        State state;
        for (std::size_t b = 0; b < blocks; ++b) {
            range(b, from, to);
            write(build(state, from, to));
            done(to);
        }
        return;
    }
    std::mutex mutex;
    std::condition_variable turn;
    std::size_t written = 0;  // blocks written; the block with this number may be written next
    bool stop = false;
    std::exception_ptr failure;
    // Builds and writes the blocks first, first + 2, ...; false once the other side has stopped.
    const auto side = [&](State& state, std::size_t b) {
        std::size_t f = 0, t = 0;
        range(b, f, t);
        const std::string_view text = build(state, f, t);
        std::unique_lock lock(mutex);
        turn.wait(lock, [&] { return stop || written == b; });
        if (stop) return false;
        lock.unlock();
        write(text);
        lock.lock();
        ++written;
        turn.notify_all();
        return true;
    };
    const auto halt = [&](std::exception_ptr e) {
        const std::lock_guard lock(mutex);
        if (!failure) failure = e;
        stop = true;
        turn.notify_all();
    };
    std::thread second([&] {
        try {
            State state;
            for (std::size_t b = 1; b < blocks; b += 2)
                if (!side(state, b)) return;
        } catch (...) {
            halt(std::current_exception());
        }
    });
    try {
        State state;
        for (std::size_t b = 0; b < blocks; b += 2) {
            if (!side(state, b)) break;
            range(b, from, to);
            done(to);
        }
    } catch (...) {
        halt(std::current_exception());
    }
    second.join();
    if (failure) std::rethrow_exception(failure);
    done(units);  // the last block may have been the second thread's
}

}  // namespace zds::text
