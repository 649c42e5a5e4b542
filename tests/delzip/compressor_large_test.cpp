// The compressor's limit at its real size: a file that passes 4 GiB while
// it is read (a sparse file, listed as empty) is refused. Reading 4 GiB
// takes a while, so it runs with the end-to-end tests; the quick loop tests
// the same rule at a small limit (compressor_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "compressor.h"
#include "own_text.h"
#include "temp_dir.h"

namespace {

using delzip::CompressError;
using delzip::FileResult;
using delzip::SourceFile;

// Takes the data and notes whether the file ended.
class EndNoting : public delzip::CompressSink {
 public:
  bool Begin(size_t) override { return true; }
  bool Data(const uint8_t*, size_t) override { return true; }
  bool Restart(size_t) override { return true; }
  bool End(size_t, const FileResult&) override {
    ended = true;
    return true;
  }
  bool ended = false;
};

TEST(CompressorLimits, FileOf4GiBIsRefused) {
  TempDir dir;
  std::string big = dir.Write("big.bin", "");
  std::filesystem::resize_file(big, uint64_t{4} << 30);
  std::vector<SourceFile> files = {{big, 0, true}};
  EndNoting sink;
  CompressError error;
  EXPECT_FALSE(delzip::CompressFiles(files, 9, 2, sink, &error));
  EXPECT_EQ(error.path, big);
  EXPECT_EQ(error.message, Hu::kFileTooLarge);
  EXPECT_FALSE(sink.ended);
}

}  // namespace
