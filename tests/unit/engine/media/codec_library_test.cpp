// The codec library loader: the working directory's lib folder first, then the system soname.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/media/rill_codec_library.h"
#include "engine/media/rill_x264_api.h"

namespace fs = std::filesystem;

namespace {

// Runs the body inside a fresh working directory and returns to the old one afterwards.
class InTempDir {
  public:
    // The directory is unique per test: the dynamic loader remembers the paths it opened.
    InTempDir() : old_(fs::current_path()) {
        dir_ = fs::path(::testing::TempDir()) /
               ("rill_codec_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "lib");
        fs::current_path(dir_);
    }
    ~InTempDir() {
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    fs::path dir_;

  private:
    fs::path old_;
};

}  // namespace

TEST(CodecLibrary, LocalLibFolderWinsOverSoname) {
    InTempDir tmp;
    // A library under the x264 name that is not x264: it must be the one opened, and the
    // missing encoder functions must then fail the load.
    fs::create_symlink("/usr/lib/x86_64-linux-gnu/libopus.so.0", tmp.dir_ / "lib" / "libx264.so");
    RillCodecLibrary library;
    ASSERT_EQ(library.load("libx264", "libx264.so.164"), 0);
    EXPECT_EQ(library.path(), (tmp.dir_ / "lib" / "libx264.so").string());
    EXPECT_NE(library.function("opus_encoder_create"), nullptr);
    EXPECT_EQ(library.function("x264_param_default"), nullptr);
    RillX264Api api;
    EXPECT_NE(api.load(), 0);
}

TEST(CodecLibrary, FallsBackToSonameAndFailsCleanlyWithout) {
    InTempDir tmp;  // empty lib folder
    RillX264Api api;
    EXPECT_EQ(api.load(), 0);
    EXPECT_NE(api.encoderOpen, nullptr);
    RillCodecLibrary missing;
    EXPECT_EQ(missing.load("libdoesnotexist", "libdoesnotexist.so.1"), -1);
    EXPECT_FALSE(missing.isLoaded());
    EXPECT_EQ(missing.function("anything"), nullptr);
}
