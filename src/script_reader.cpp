#include "script_reader.h"

#include <algorithm>

#include "io_error.h"

namespace {

constexpr char kCtrlZ = 26;
constexpr char kUtf8Bom[] = {'\xEF', '\xBB', '\xBF'};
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
  while (pos_ >= end_) {
    size_t got = 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buf_.size(), size_ - offset_));
    if (want > 0 && !file_.ReadSome(offset_, buf_.data(), want, &got)) ThrowIoError(file_.error(), path_);
    pos_ = 0;
    end_ = got;
    // A UTF-8 byte-order mark (Notepad writes one) opens the text; it is
    // not part of the first line.
    if (offset_ == 0 && got >= sizeof(kUtf8Bom) && std::equal(kUtf8Bom, kUtf8Bom + sizeof(kUtf8Bom), buf_.data())) {
      pos_ = sizeof(kUtf8Bom);
    }
    offset_ += got;
    if (got == 0) return false;
  }
  return true;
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
