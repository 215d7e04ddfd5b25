#include "hostlink/timings.h"

LinkTimings gstLinkTimings;
