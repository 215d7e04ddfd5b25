/*
 * Routes every wall-clock reading through one replaceable Clock held in an atomic pointer that
 * starts at a system_clock instance. NowMs, NowSeconds and NowLocal all read through it. ToLocal
 * and FromLocal convert between milliseconds and local calendar fields with localtime_r and
 * mktime. MonotonicMs and SleepMs use steady time and thread sleep directly, so an installed clock
 * never changes time-outs.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace platform {
namespace {

class SystemClock : public Clock {
 public:
  std::int64_t NowMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
};

SystemClock g_system_clock;
// Atomic, so a clock swapped in by SetClock is seen by other threads at their next reading.
std::atomic<Clock*> g_clock{&g_system_clock};

}  // namespace

void FixedClock::SetLocal(int year, int month, int day, int hour, int minute, int second, int ms) {
  // Whole local seconds from FromLocal, times 1000, plus the milliseconds.
  ms_.store(static_cast<std::int64_t>(FromLocal(year, month, day, hour, minute, second)) * 1000 + ms);
}

void SetClock(Clock* clock) { g_clock.store(clock ? clock : &g_system_clock); }

std::int64_t NowMs() { return g_clock.load()->NowMs(); }

std::time_t NowSeconds() { return static_cast<std::time_t>(NowMs() / 1000); }

LocalTime ToLocal(std::int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  LocalTime lt;
  lt.year = tm.tm_year + 1900;
  lt.month = tm.tm_mon + 1;
  lt.day = tm.tm_mday;
  lt.hour = tm.tm_hour;
  lt.minute = tm.tm_min;
  lt.second = tm.tm_sec;
  lt.millisecond = static_cast<int>(ms % 1000);
  lt.weekday = tm.tm_wday;
  return lt;
}

LocalTime NowLocal() { return ToLocal(NowMs()); }

std::time_t FromLocal(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime decide whether daylight saving applies.
  tm.tm_isdst = -1;
  return mktime(&tm);
}

std::int64_t MonotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SleepMs(std::int64_t ms) {
  // A zero or negative duration returns at once.
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace platform
