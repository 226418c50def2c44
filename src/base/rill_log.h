// Engine log facility: one threshold (levels 0 FATAL .. 5 TRACE), lines on standard output and,
// when the configuration asks for it, the same lines in "rill_log.log" in the working directory.
#pragma once

#define RILL_LOG_FATAL 0
#define RILL_LOG_ERROR 1
#define RILL_LOG_WARNING 2
#define RILL_LOG_INFO 3
#define RILL_LOG_DEBUG 4
#define RILL_LOG_TRACE 5

#if defined(__GNUC__)
#define RILL_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define RILL_PRINTF_LIKE(fmt, args)
#endif

// Writes "Rill NAME: message\n" (level 1 adds a "[hh:mm:ss] " time prefix) when level <= threshold.
void rill_log_line(int level, const char* fmt, ...) RILL_PRINTF_LIKE(2, 3);
// Writes the formatted text without decoration when level <= threshold.
void rill_log_text(int level, const char* fmt, ...) RILL_PRINTF_LIKE(2, 3);
// Writes "Rill Error(code): message\n" whatever the threshold and returns code, so callers can log
// and return. A code that repeats is written at most 5 times a second; the next line after that
// second says how many were left out.
int rill_log_error_code(int code, const char* fmt, ...) RILL_PRINTF_LIKE(2, 3);
// Levels below 6 are taken as they are (a negative level silences everything); above, 5.
void rill_log_set_threshold(int level);
// Forgets how often each error code was written (tests that expect every line).
void rill_log_reset_error_throttle();
int rill_log_threshold();
// The first non-zero flag is final: it opens "<cwd>/rill_log.log", truncating an old file.
void rill_log_enable_file(int flag);
void rill_log_close_file();
