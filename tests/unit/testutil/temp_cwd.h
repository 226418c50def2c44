// A fresh temporary directory made the working directory for the life of the object.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

class TempCwd {
  public:
    TempCwd() {
        char tmpl[] = "/tmp/lumacast-cwdXXXXXX";
        EXPECT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        char old[4096];
        EXPECT_NE(getcwd(old, sizeof old), nullptr);
        old_ = old;
        EXPECT_EQ(chdir(dir_.c_str()), 0);
    }
    ~TempCwd() {
        for (const std::string& f : files_) std::remove(f.c_str());
        EXPECT_EQ(chdir(old_.c_str()), 0);
        rmdir(dir_.c_str());
    }

    // Writes a file in the directory (bytes as given) and returns its full path.
    std::string write(const std::string& name, const std::string& bytes) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        files_.push_back(path);
        return path;
    }
    const std::string& dir() const { return dir_; }

  private:
    std::string dir_, old_;
    std::vector<std::string> files_;
};
