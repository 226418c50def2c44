// Decodes the QR symbol of an image file with zbarimg (zbar-tools): the text, or "" when nothing
// could be read.
#pragma once

#include <cstdio>
#include <string>

inline std::string zbarDecode(const std::string& imagePath) {
    const std::string command = "zbarimg --quiet --raw '" + imagePath + "' 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    std::string text;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// A scratch directory under /tmp, removed with the object; the process works inside it meanwhile.
#include <unistd.h>

#include <filesystem>

class ScratchDirectory {
  public:
    explicit ScratchDirectory(const std::string& tag)
        : previous_(std::filesystem::current_path()),
          path_(std::filesystem::temp_directory_path() / (tag + "-" + std::to_string(getpid()))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_ / "web");
        std::filesystem::current_path(path_);
    }
    ~ScratchDirectory() {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(path_);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};
