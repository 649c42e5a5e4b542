// Parallel compression, checked against zlib's own inflate and crc32: every
// file comes back whole, in order, stored where deflating does not pay, and
// the work stops cleanly when the sink or a read fails.
#include "compressor.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "own_text.h"
#include "temp_dir.h"
#include "zlib_deflate.h"

namespace {

using delzip::CompressError;
using delzip::CompressFiles;
using delzip::CompressSink;
using delzip::FileResult;
using delzip::SourceFile;

constexpr size_t kMiB = size_t{1} << 20;

// Text that deflates to about a third, at a speed like real text's: words
// of a random vocabulary, drawn at random.
std::string Text(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> words(500);
  for (std::string& w : words) {
    for (size_t n = 2 + rng() % 8; n > 0; --n) w.push_back(static_cast<char>('a' + rng() % 26));
  }
  std::string s;
  s.reserve(size + 16);
  while (s.size() < size) s += words[rng() % words.size()] + (rng() % 10 ? " " : "\n");
  s.resize(size);
  return s;
}

std::string Noise(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

uint32_t Crc(const std::string& s) {
  return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(s.data()), s.size()));
}

// A raw deflate stream inflated by zlib; fails the test unless it is one
// complete stream with nothing after it.
std::string Inflate(const std::string& deflated) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
  std::string out;
  char buf[65536];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  zs.avail_in = static_cast<uInt>(deflated.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof(buf);
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof(buf) - zs.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(zs.avail_in, 0u);
  inflateEnd(&zs);
  return out;
}

struct Delivered {
  std::string data;
  int restarts = 0;
  bool ended = false;
  FileResult result;
};

// Records what each file received and checks the order of the calls; stops
// the work at call number stop_at (counting from 1) when set.
class RecordingSink : public CompressSink {
 public:
  explicit RecordingSink(size_t files) : files(files) {}

  bool Begin(size_t index) override {
    EXPECT_EQ(index, next_);
    current_ = index;
    return Allow();
  }
  bool Data(const uint8_t* data, size_t size) override {
    EXPECT_EQ(current_, next_) << "data outside Begin/End";
    EXPECT_GT(size, 0u);
    if (keep_data) files.at(current_).data.append(reinterpret_cast<const char*>(data), size);
    return Allow();
  }
  bool Restart(size_t index) override {
    EXPECT_EQ(index, current_);
    files.at(index).data.clear();
    ++files.at(index).restarts;
    return Allow();
  }
  bool End(size_t index, const FileResult& result) override {
    EXPECT_EQ(index, current_);
    files.at(index).ended = true;
    files.at(index).result = result;
    ++next_;
    return Allow();
  }

  std::vector<Delivered> files;
  bool keep_data = true;
  size_t stop_at = std::numeric_limits<size_t>::max();
  size_t calls = 0;

 private:
  bool Allow() { return ++calls < stop_at; }
  size_t next_ = 0;
  size_t current_ = std::numeric_limits<size_t>::max();
};

struct Input {
  std::string name;
  std::string content;
  bool store = false;
  uint16_t method = 0;  // expected
  int restarts = 0;     // expected
};

class CompressorTest : public ::testing::TestWithParam<unsigned> {
 protected:
  // Writes the inputs, compresses them and checks every file's result.
  RecordingSink Run(const std::vector<Input>& inputs, int level, unsigned threads) {
    std::vector<SourceFile> files;
    for (const Input& in : inputs) files.push_back({dir_.Write(in.name, in.content), in.content.size(), in.store});
    RecordingSink sink(files.size());
    CompressError error;
    EXPECT_TRUE(CompressFiles(files, level, threads, sink, &error)) << error.path;
    for (size_t i = 0; i < inputs.size(); ++i) {
      const Input& in = inputs[i];
      const Delivered& out = sink.files[i];
      SCOPED_TRACE(in.name);
      EXPECT_TRUE(out.ended);
      EXPECT_EQ(out.restarts, in.restarts);
      EXPECT_EQ(out.result.method, in.method);
      EXPECT_EQ(out.result.crc32, Crc(in.content));
      EXPECT_EQ(out.result.uncompressed_size, in.content.size());
      EXPECT_EQ(out.result.compressed_size, out.data.size());
      if (out.result.method == 8) {
        EXPECT_LT(out.data.size(), in.content.size());
        EXPECT_TRUE(Inflate(out.data) == in.content);
      } else {
        EXPECT_TRUE(out.data == in.content);
      }
    }
    return sink;
  }

  TempDir dir_;
};

TEST_P(CompressorTest, EveryKindOfFileComesBackWhole) {
  Run({
          {"empty", "", false, 0, 0},
          {"small.txt", Text(10000, 1), false, 8, 0},
          {"noise.bin", Noise(100000, 2), false, 0, 0},                // one block: stored at once
          {"big.txt", Text(3 * kMiB + 12345, 3), false, 8, 0},         // four blocks
          {"exact.txt", Text(kMiB, 4), false, 8, 0},                   // one full block, then the end
          {"big_noise.bin", Noise(2 * kMiB + 500, 5), false, 0, 1},    // deflated, then given again stored
          {"stored.txt", Text(kMiB + 77, 6), true, 0, 0},
          {"last.txt", Text(300, 7), false, 8, 0},
      },
      9, GetParam());
}

TEST_P(CompressorTest, LevelZeroStoresEverything) {
  Run({{"small.txt", Text(5000, 1), false, 0, 0}, {"big.txt", Text(2 * kMiB + 1, 2), false, 0, 0}}, 0, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Threads, CompressorTest, ::testing::Values(1u, 2u, 5u));

TEST(CompressorDeterminism, ThreadCountDoesNotChangeTheBytes) {
  TempDir dir;
  std::string content = Text(5 * kMiB + 3, 9);
  std::vector<SourceFile> files = {{dir.Write("big.txt", content), content.size(), false}};
  std::string first;
  for (unsigned threads : {1u, 2u, 4u}) {
    RecordingSink sink(1);
    CompressError error;
    ASSERT_TRUE(CompressFiles(files, 6, threads, sink, &error)) << error.path;
    if (threads == 1) {
      first = sink.files[0].data;
      ASSERT_TRUE(Inflate(first) == content);
    } else {
      EXPECT_TRUE(sink.files[0].data == first) << threads << " threads";
    }
  }
}

TEST(CompressorStop, SinkRefusingStopsPromptly) {
  TempDir dir;
  std::vector<SourceFile> files;
  for (int i = 0; i < 6; ++i) {
    std::string content = i % 2 ? Noise(2 * kMiB + 10, static_cast<unsigned>(i)) : Text(3 * kMiB, 1);
    files.push_back({dir.Write("f" + std::to_string(i), content), content.size(), false});
  }
  // Begin of the first file, its data, its End; the next Begin, its last
  // deflated block, its Restart, its stored data; a later file.
  for (size_t stop_at : {1u, 2u, 5u, 6u, 9u, 10u, 12u, 40u}) {
    RecordingSink sink(files.size());
    sink.stop_at = stop_at;
    CompressError error;
    error.message = Hu::kNoMemory;
    EXPECT_FALSE(CompressFiles(files, 9, 2, sink, &error)) << stop_at;
    EXPECT_EQ(sink.calls, stop_at) << "no call after the refusal";
    EXPECT_FALSE(error.message.has_value());
    EXPECT_EQ(error.sys_error, 0);
  }
}

TEST(CompressorErrors, UnreadableFileFailsWithItsReason) {
  TempDir dir;
  std::string good = dir.Write("good.txt", Text(3 * kMiB, 1));
  std::string folder = dir.path();
  std::string missing = dir.path() + "/missing.txt";
  struct Case {
    std::string path;
    int sys_error;
  };
  for (const Case& c : {Case{missing, ENOENT}, Case{folder, EISDIR}}) {
    std::vector<SourceFile> files = {{good, 3 * kMiB, false}, {c.path, 10, false}, {good, 3 * kMiB, false}};
    RecordingSink sink(files.size());
    CompressError error;
    EXPECT_FALSE(CompressFiles(files, 9, 2, sink, &error));
    EXPECT_EQ(error.sys_error, c.sys_error);
    EXPECT_EQ(error.path, c.path);
    EXPECT_EQ(error.message, Hu::kCannotReadFile);
    EXPECT_FALSE(sink.files[2].ended);
  }
}

// A file that reaches its limit while it is read is refused (in a package
// the limit is 4 GiB, see compressor_large_test.cpp); one below it is not.
// The sizes listed are those of files that grew after they were found.
TEST(CompressorErrors, FileReachingItsLimitIsRefused) {
  constexpr uint64_t kLimit = 2 * kMiB;
  TempDir dir;
  const struct Case {
    uint64_t size;
    bool store;
    bool refused;
  } cases[] = {
      {kLimit - 1, false, false}, {kLimit - 1, true, false}, {kLimit, false, true},
      {kLimit, true, true},       {kLimit + 1, false, true}, {3 * kMiB, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.store ? " stored" : " deflated"));
    const std::string path = dir.Write("grown.txt", Text(c.size, 3));
    std::vector<SourceFile> files = {{path, 10, c.store, nullptr, {}, kLimit}};
    RecordingSink sink(files.size());
    CompressError error;
    EXPECT_EQ(CompressFiles(files, 9, 2, sink, &error), !c.refused);
    EXPECT_EQ(sink.files[0].ended, !c.refused);
    if (c.refused) {
      EXPECT_EQ(error.path, path);
      EXPECT_EQ(error.message, Hu::kFileTooLarge);
    } else {
      EXPECT_EQ(sink.files[0].result.uncompressed_size, c.size);
    }
  }
}

}  // namespace

// A file of one block takes no more bytes than zlib's stream of it at the
// same level, on one thread and on several, and reads back whole: a menu of
// four short lines too (the demo's), which libdeflate makes 3 bytes longer.
TEST(CompressorLevels, AWholeFileIsNoLargerThanZlibsAtItsLevel) {
  TempDir dir;
  std::vector<std::string> contents = {"\xC3\x9Aj j\xC3\xA1t\xC3\xA9k\nJ\xC3\xA1t\xC3\xA9k bet\xC3\xB6lt\xC3\xA9se\n"
                                       "Be\xC3\xA1ll\xC3\xADt\xC3\xA1sok\nKil\xC3\xA9p\xC3\xA9s\n",
                                       Text(3'000, 11), Text(60'000, 12), Text(900'000, 13)};
  std::vector<SourceFile> files;
  for (size_t i = 0; i < contents.size(); ++i) {
    files.push_back({dir.Write("f" + std::to_string(i) + ".txt", contents[i]), contents[i].size(), false});
  }
  for (int level : {1, 6, 9}) {
    for (unsigned threads : {1u, 3u}) {
      RecordingSink sink(files.size());
      CompressError error;
      ASSERT_TRUE(CompressFiles(files, level, threads, sink, &error)) << error.path;
      for (size_t i = 0; i < contents.size(); ++i) {
        SCOPED_TRACE("level " + std::to_string(level) + ", file " + std::to_string(i));
        EXPECT_LE(sink.files[i].data.size(), ZlibRawDeflate(contents[i], level).size());
        EXPECT_TRUE(Inflate(sink.files[i].data) == contents[i]);
      }
    }
  }
}
