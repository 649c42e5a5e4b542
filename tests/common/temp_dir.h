// What the C++ tests share: whole files read and written, and a scratch
// folder for one test, removed with everything in it afterwards.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

// The bytes of a file; empty when it cannot be read.
inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes the file hold exactly these bytes (its folder must exist).
inline void WriteAll(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick_test_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The folder with a trailing '/', ready for plain concatenation.
  std::string prefix() const { return path_ + "/"; }
  // A name below the folder.
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return std::filesystem::path(path_) / relative;
  }

  // Writes a file below the folder (creating its folders); returns its full path.
  std::string Write(const std::string& relative, std::string_view bytes) const {
    std::filesystem::path p = *this / relative;
    std::filesystem::create_directories(p.parent_path());
    WriteAll(p, bytes);
    return p.string();
  }

  std::string Read(const std::string& relative) const { return ReadAll(*this / relative); }

 private:
  std::string path_;
};
