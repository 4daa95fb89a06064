#pragma once
// The one progress-and-cancel callback of long operations (loading, saving, exporting, importing, sorting,
// restructuring). The window shows it as a progress bar with a Cancel button; the zds tool as a line on a
// terminal. An operation that is cancelled throws Cancelled after undoing what it did, so every table and
// file is exactly as before it started.
#include <cstdint>
#include <functional>
#include <utility>

#include "text/error.h"

namespace zds {

// Called with how much of the work is done: `done` of `total` in the operation's own unit (bytes read or
// written, records carried or sorted); `total` is 0 when the size is unknown. Returns false to stop.
using ProgressFn = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// The operation was stopped through its ProgressFn. Callers end quietly: no error box, no message.
class Cancelled : public Error {
  public:
    Cancelled() : Error("Cancelled") {}
};

// What an operation holds while it works: reports at most every `stride` units, so a hot loop pays one
// comparison per step, and throws Cancelled when the callback says stop. An empty callback never stops.
class Progress {
  public:
    explicit Progress(ProgressFn fn, std::uint64_t total, std::uint64_t stride = 1u << 20)
        : fn_(std::move(fn)), total_(total), stride_(stride ? stride : 1), next_(0) {}

    // `done` counts up from 0; the callback runs when it passes the next stride boundary.
    void Step(std::uint64_t done) {
        if (done >= next_) Report(done);
    }
    // Reports regardless of the stride (the start and the end of a phase).
    void Report(std::uint64_t done) {
        next_ = done + stride_;
        if (fn_ && !fn_(done, total_)) throw Cancelled();
    }
    void SetTotal(std::uint64_t total) { total_ = total; }

  private:
    ProgressFn fn_;
    std::uint64_t total_;
    std::uint64_t stride_;
    std::uint64_t next_;
};

}  // namespace zds
