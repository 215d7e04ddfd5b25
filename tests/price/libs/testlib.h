/* Shared by the test price libraries: a call log the tests read back (file
 * named by ZOLT_TEST_PRICELOG), the logon's behaviour, the note of their
 * release and the fixed-width fields of price texts. */
#ifndef ZOLT_TESTLIB_H
#define ZOLT_TESTLIB_H

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

static inline void note(const char* format, ...) {
  const char* path = getenv("ZOLT_TEST_PRICELOG");
  if (!path || !*path) return;
  FILE* f = fopen(path, "a");
  if (!f) return;
  va_list args;
  va_start(args, format);
  vfprintf(f, format, args);
  va_end(args);
  fputc('\n', f);
  fclose(f);
}

/* How a logon goes, picked by ZOLT_TEST_LOGON: "fail" refuses it with 9,
 * "hang" never returns, "gate" holds it until the file named by
 * ZOLT_TEST_GATE exists (20 s at most); otherwise the library's own answer
 * `ok` stands. */
static inline int logon_result(int ok) {
  const char* how = getenv("ZOLT_TEST_LOGON");
  if (how && strcmp(how, "fail") == 0) return 9;
  if (how && strcmp(how, "hang") == 0)
    for (;;) pause();
  if (how && strcmp(how, "gate") == 0) {
    const char* gate = getenv("ZOLT_TEST_GATE");
    for (int i = 0; i < 2000 && gate && access(gate, F_OK) != 0; ++i) usleep(10000);
  }
  return ok;
}

/* A library released by its user (or by the helper's orderly end) notes it. */
#define NOTE_UNLOAD \
  __attribute__((destructor)) static void noted_unload(void) { note("unload"); }

/* Copies text into buf at `at`, blank-padded to `width`. */
static inline void put(char* buf, int at, int width, const char* text) {
  int n = (int)strlen(text);
  memset(buf + at, ' ', (size_t)width);
  memcpy(buf + at, text, (size_t)(n < width ? n : width));
}

/* The 74-character price text: description at 7, PMC at 54, store at 64. */
static inline void price_text(char* out, const char* description, const char* pmc, const char* store) {
  memset(out, ' ', 74);
  put(out, 0, 7, "0000001");
  put(out, 7, 35, description);
  put(out, 54, 10, pmc);
  put(out, 64, 10, store);
  out[74] = '\0';
}

#endif
