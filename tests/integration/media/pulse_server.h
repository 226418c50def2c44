// A private PulseAudio server with one null sink "cast", in a private runtime directory, for
// one test; ended by its pid. Also a tone player into that sink.
#pragma once

#include <pulse/simple.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class PulseServer {
  public:
    // XDG_RUNTIME_DIR and HOME are pointed at the new directory for the whole process, so the
    // device under test and TonePlayer look for the socket at dir/pulse/native. PULSE_SERVER is
    // removed so that an inherited server address cannot win. With start=false the directory
    // exists but holds no socket, so clients find no server.
    explicit PulseServer(int sinkRate, bool start = true) {
        char dirTemplate[] = "/tmp/rill_pulse_XXXXXX";
        if (!mkdtemp(dirTemplate)) throw std::runtime_error("mkdtemp");
        dir_ = dirTemplate;
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("HOME", dir_.c_str(), 1);
        unsetenv("PULSE_SERVER");
        if (!start) return;
        const std::string sink =
            "module-null-sink sink_name=cast rate=" + std::to_string(sinkRate) + " channels=2";
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // the server ends with the test, even a crashed one
            freopen("/dev/null", "w", stderr);
            // --exit-idle-time=-1 keeps the server alive while no client is connected. -n skips
            // the default script, so only the native socket and the null sink are loaded.
            execlp("pulseaudio", "pulseaudio", "--daemonize=no", "--system=false", "--exit-idle-time=-1",
                   "-n", "--disallow-exit", "--load=module-native-protocol-unix", ("--load=" + sink).c_str(),
                   static_cast<char*>(nullptr));
            // Reached only if exec fails; _exit keeps the child from running the parent's atexit
            // handlers and flushing its stdio buffers.
            _exit(127);
        }
        // Readiness is the socket file appearing, polled up to 200 × 25 ms = 5 s.
        const auto socket = std::filesystem::path(dir_) / "pulse" / "native";
        for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (!std::filesystem::exists(socket))
            throw std::runtime_error("pulseaudio did not start (is it installed?)");
    }
    // kill then waitpid reaps the child before the directory goes. With start=false, pid_ stays -1
    // and only the directory is removed; the error_code overload keeps the destructor from
    // throwing.
    ~PulseServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

  private:
    pid_t pid_ = -1;
    std::string dir_;
};

// Plays a sine of `freq` Hz, stereo 16-bit at `rate`, into sink "cast" on its own thread.
class TonePlayer {
  public:
    // The thread starts at construction and the destructor joins it. An object scoped around a
    // measurement therefore lives until the tone has drained. If pa_simple_new fails (no server),
    // the thread just returns and plays nothing.
    TonePlayer(int rate, double freq, std::chrono::milliseconds length)
        : thread_([=] {
              pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, static_cast<uint32_t>(rate), 2};
              int error = 0;
              pa_simple* s = pa_simple_new(nullptr, "tone", PA_STREAM_PLAYBACK, "cast", "tone", &sampleFormat,
                                           nullptr, nullptr, &error);
              if (!s) return;
              // Whole 1024-frame blocks round the length up: 48000 Hz × 1500 ms gives 72000
              // frames, written as 71 blocks, which is 72704 frames.
              const int frames = static_cast<int>(rate * length.count() / 1000);
              std::vector<int16_t> pcm(2 * 1024);
              for (int done = 0; done < frames; done += 1024) {
                  for (int i = 0; i < 1024; ++i)
                      pcm[2 * i] = pcm[2 * i + 1] =
                          static_cast<int16_t>(10000 * std::sin(2 * M_PI * freq * (done + i) / rate));
                  // 2 × 1024 samples of 2 bytes give 4096 bytes per write.
                  pa_simple_write(s, pcm.data(), pcm.size() * 2, &error);
              }
              pa_simple_drain(s, &error);
              pa_simple_free(s);
          }) {}
    ~TonePlayer() { thread_.join(); }

  private:
    std::thread thread_;
};
