#include "script_reader.h"

#include <algorithm>

#include "io_error.h"

namespace {

constexpr char kCtrlZ = 26;
constexpr size_t kBufferSize = 64 * 1024;

}  // namespace

void ScriptReader::Open(const std::string& path) {
  path_ = path;
  pos_ = end_ = 0;
  offset_ = 0;
  size_ = 0;
  buf_.resize(kBufferSize);
  if (!file_.Open(path, zipcore::File::Mode::kRead) || !file_.Size(&size_)) ThrowIoError(file_.error(), path);
}

bool ScriptReader::Fill() {
  if (pos_ < end_) return true;
  size_t got = 0;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(buf_.size(), size_ - offset_));
  if (want > 0 && !file_.ReadSome(offset_, buf_.data(), want, &got)) ThrowIoError(file_.error(), path_);
  offset_ += got;
  pos_ = 0;
  end_ = got;
  return got > 0;
}

std::string ScriptReader::ReadLine() {
  std::string line;
  if (!Fill() || buf_[pos_] == kCtrlZ) return line;
  while (Fill()) {
    char c = buf_[pos_++];
    if (c == '\n') break;
    if (c != '\r') line.push_back(c);
  }
  return line;
}

bool ScriptReader::Eof() { return !Fill() || buf_[pos_] == kCtrlZ; }

void ScriptReader::Close() {
  if (!file_.Close()) ThrowIoError(file_.error(), path_);
}
