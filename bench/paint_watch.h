// Timing a window step up to the moment its result is on screen: a wall clock in milliseconds and a count of
// the paints of the watched widget.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <chrono>

using Clock = std::chrono::steady_clock;

inline double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Counts the paints of the widget it filters the events of.
class PaintWatch : public QObject {
  public:
    int paints = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Runs the event loop until a paint follows the `before` paints, or `limitMs` have passed.
inline void WaitForPaint(const PaintWatch& watch, int before, double limitMs) {
    const auto start = Clock::now();
    while (watch.paints == before && MsSince(start) < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}
