// Codec library loader: a codec library is opened from the "lib" folder of the working
// directory first ("<cwd>/lib/NAME.so"), then under its system soname, and its functions are
// looked up by name. The library stays loaded until the object is destroyed.
#pragma once

#include <string>

class RillCodecLibrary {
  public:
    RillCodecLibrary() = default;
    ~RillCodecLibrary();
    RillCodecLibrary(const RillCodecLibrary&) = delete;
    RillCodecLibrary& operator=(const RillCodecLibrary&) = delete;

    // `name` without extension ("libx264"); `soname` the system fallback ("libx264.so.164").
    // 0 on success; failures are logged with "Failed loading shared obj %s: %s".
    int load(const char* name, const char* soname);
    bool isLoaded() const { return handle_ != nullptr; }
    // Path the library was opened from.
    const std::string& path() const { return path_; }

    // Null (logged as "Failed loading function %s: %s") when the library lacks it.
    void* function(const char* name) const;

    template <typename T>
    bool bind(T& target, const char* name) const {
        target = reinterpret_cast<T>(function(name));
        return target != nullptr;
    }

  private:
    void* handle_ = nullptr;
    std::string path_;
};
