#include "base/rill_log.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

constexpr int kMessageMax = 4096;  // 4095 characters and the terminator
constexpr int kPathMax = 256;

// Read by every thread that logs, set by whoever configures the log.
std::atomic<int> g_threshold{1};
std::atomic<int> g_file_enabled{0};
std::mutex g_file_mutex;  // guards g_file: opening and closing it must not race a write
FILE* g_file = nullptr;

const char* levelName(int level) {
    static const char* const kNames[] = {"FATAL", "ERROR", "WARNING", "INFO", "DEBUG", "TRACE"};
    return (level >= 0 && level <= 5) ? kNames[level] : "UNKNOWN";
}

struct ClockText {
    int hour, minute, second;
};

ClockText localClock() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return {tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// One write call per line, so lines from different threads never split.
void writeStdout(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void writeFile(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_file_mutex);
    if (g_file == nullptr) return;
    std::fwrite(line.data(), 1, line.size(), g_file);
    std::fflush(g_file);
}

// Formats into a fixed 4096-byte buffer: longer messages are cut to 4095 characters.
// Returns false when formatting itself fails.
bool formatMessage(char (&buf)[kMessageMax], const char* fmt, va_list args) {
    buf[0] = '\0';
    if (fmt == nullptr) return false;
    int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    return n >= 0;
}

std::string printfString(const char* fmt, ...) RILL_PRINTF_LIKE(1, 2);
std::string printfString(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&out[0], out.size(), fmt, args);
        out.resize(static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

// Per error code: how many lines it wrote in its current one-second window, and how many it left
// out there.
class ErrorThrottle {
  public:
    static constexpr int kLinesPerSecond = 5;
    static constexpr size_t kCodes = 256;  // distinct codes followed; more start the table afresh

    // Whether this line is written; *leftOut is the count of the window that just ended (to be
    // reported before it).
    bool admit(int code, std::chrono::steady_clock::time_point now, int* leftOut) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (windows_.size() >= kCodes && windows_.count(code) == 0) windows_.clear();
        Window& w = windows_[code];
        *leftOut = 0;
        if (now - w.start >= std::chrono::seconds(1)) {
            *leftOut = w.leftOut;
            w = Window{now, 0, 0};
        }
        if (w.written >= kLinesPerSecond) {
            ++w.leftOut;
            return false;
        }
        ++w.written;
        return true;
    }

    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        windows_.clear();
    }

  private:
    struct Window {
        std::chrono::steady_clock::time_point start;
        int written = 0;
        int leftOut = 0;
    };
    std::mutex mutex_;
    std::unordered_map<int, Window> windows_;
};

ErrorThrottle g_error_throttle;

}  // namespace

void rill_log_line(int level, const char* fmt, ...) {
    if (level > g_threshold) return;
    char msg[kMessageMax];
    va_list args;
    va_start(args, fmt);
    formatMessage(msg, fmt, args);
    va_end(args);

    std::string line;
    if (level == RILL_LOG_ERROR) {
        ClockText t = localClock();
        line =
            printfString("[%02d:%02d:%02d] Rill %s: %s\n", t.hour, t.minute, t.second, levelName(level), msg);
    } else {
        line = printfString("Rill %s: %s\n", levelName(level), msg);
    }
    writeStdout(line);
    if (g_file_enabled) writeFile(line);
}

void rill_log_text(int level, const char* fmt, ...) {
    if (level > g_threshold) return;
    char msg[kMessageMax];
    va_list args;
    va_start(args, fmt);
    bool ok = formatMessage(msg, fmt, args);
    va_end(args);
    std::string text(msg);
    writeStdout(text);
    if (ok && g_file_enabled) writeFile(text);
}

int rill_log_error_code(int code, const char* fmt, ...) {
    // A stream of the same code (junk datagrams, one line each) is cut to its first lines per
    // second; what was left out is counted in a line of its own.
    int leftOut = 0;
    if (!g_error_throttle.admit(code, std::chrono::steady_clock::now(), &leftOut)) return code;
    if (leftOut > 0) {
        writeStdout(
            printfString("Rill Error(%d): %d more lines with this code were left out in the last second\n",
                         code, leftOut));
    }
    char msg[kMessageMax];
    va_list args;
    va_start(args, fmt);
    formatMessage(msg, fmt, args);
    va_end(args);

    writeStdout(printfString("Rill Error(%d): %s\n", code, msg));
    if (g_file_enabled) {
        ClockText t = localClock();
        writeFile(
            printfString("[%02d:%02d:%02d] Rill Error(%d): %s\n", t.hour, t.minute, t.second, code, msg));
    }
    return code;
}

void rill_log_reset_error_throttle() {
    g_error_throttle.reset();
}

void rill_log_set_threshold(int level) {
    g_threshold = level < 6 ? level : 5;
}

int rill_log_threshold() {
    return g_threshold;
}

void rill_log_enable_file(int flag) {
    std::lock_guard<std::mutex> lock(g_file_mutex);
    if (g_file_enabled.load() != 0) return;
    g_file_enabled.store(flag);
    if (flag == 0 || g_file != nullptr) return;
    char cwd[kPathMax];
    if (getcwd(cwd, sizeof cwd) == nullptr) return;
    char path[kPathMax];
    int n = std::snprintf(path, sizeof path, "%s/rill_log.log", cwd);
    if (n < 0 || n >= static_cast<int>(sizeof path)) return;
    g_file = std::fopen(path, "w+b");
}

void rill_log_close_file() {
    std::lock_guard<std::mutex> lock(g_file_mutex);
    if (g_file != nullptr) {
        std::fclose(g_file);
        g_file = nullptr;
    }
}
