// Wall clock of the terminal. Every reading of the date and time goes through
// here, so that tests can put the terminal on any day (midnight roll-over,
// month ends) by installing their own clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

namespace platform {

struct LocalTime {
  int year = 1970;   // four digits
  int month = 1;     // 1-12
  int day = 1;       // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int weekday = 4;   // 0 Sunday
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since 1970-01-01 UTC.
  virtual std::int64_t NowMs() = 0;
};

// A clock that stands still until moved; for tests.
class FixedClock : public Clock {
 public:
  explicit FixedClock(std::int64_t ms = 0) : ms_(ms) {}
  std::int64_t NowMs() override { return ms_.load(); }
  void SetMs(std::int64_t ms) { ms_.store(ms); }
  // Sets the clock to the given local date and time.
  void SetLocal(int year, int month, int day, int hour = 12, int minute = 0, int second = 0, int ms = 0);
  void AdvanceMs(std::int64_t delta) { ms_.fetch_add(delta); }

 private:
  std::atomic<std::int64_t> ms_;
};

// Installs a clock (nullptr restores the system clock). The clock must outlive
// its use; tests install it before starting threads.
void SetClock(Clock* clock);

std::int64_t NowMs();
std::time_t NowSeconds();
LocalTime NowLocal();
LocalTime ToLocal(std::int64_t ms);
// Local date and time to seconds since 1970 (mktime semantics).
std::time_t FromLocal(int year, int month, int day, int hour, int minute, int second);

// Monotonic milliseconds for time-outs; not affected by the installed clock.
std::int64_t MonotonicMs();
void SleepMs(std::int64_t ms);

}  // namespace platform
