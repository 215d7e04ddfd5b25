/*
 * Keeps one process-wide LinkTimings, created with its defaults on first use.
 */
#include "hostlink/timings.h"

LinkTimings& CurrentLinkTimings() {
  static LinkTimings timings;
  return timings;
}
