/*
 * Serves ReadLine and Eof from one buffer, buf_, which Fill refills whenever pos_ reaches end_.
 * Bytes go from the file straight into buf_, unless the opening mark says UTF-16: then ReadRaw
 * gathers them in raw_ and DecodeUtf16 rewrites buf_ as UTF-8, so line splitting sees single bytes
 * either way. Open must come first, as it resets the reading state and fixes size_, the limit of
 * every read.
 */
#include "script_reader.h"

#include <algorithm>
#include <cstring>

#include "io_error.h"
#include "names.h"

namespace {

constexpr char kCtrlZ = 26;
constexpr char kUtf8Bom[] = {'\xEF', '\xBB', '\xBF'};
constexpr char kUtf16LeBom[] = {'\xFF', '\xFE'};
constexpr char kUtf16BeBom[] = {'\xFE', '\xFF'};
constexpr size_t kBufferSize = 64 * 1024;
constexpr char32_t kReplacement = 0xFFFD;  // for a half of a pair alone

template <size_t N>
bool StartsWith(const std::vector<char>& buf, size_t got, const char (&mark)[N]) {
  return got >= N && std::equal(mark, mark + N, buf.data());
}

}  // namespace

const char* ScriptReader::EncodingName(Encoding encoding) {
  switch (encoding) {
    case Encoding::kBytes: return "no byte-order mark: its bytes as written";
    case Encoding::kUtf8Bom: return "UTF-8, with its byte-order mark";
    case Encoding::kUtf16Le: return "UTF-16 little-endian (\"Unicode\"), with its byte-order mark, read as UTF-8";
    case Encoding::kUtf16Be: return "UTF-16 big-endian, with its byte-order mark, read as UTF-8";
  }
  return "";
}

void ScriptReader::Open(const std::string& path) {
  path_ = path;
  pos_ = end_ = 0;
  offset_ = 0;
  size_ = 0;
  encoding_ = Encoding::kBytes;
  raw_kept_ = 0;
  buf_from_ = 0;
  // DecodeUtf16 leaves buf_ as long as its text, so a reader that is opened again needs the full
  // length back.
  buf_.resize(kBufferSize);
  if (!file_.Open(path, zipcore::File::Mode::kRead) || !file_.Size(&size_)) ThrowIoError(file_.error(), path);
}

bool ScriptReader::Fill() {
  // This loops because a refill can bring nothing to hand out: a byte-order mark alone, or one
  // byte of a UTF-16 unit.
  while (pos_ >= end_) {
    if (encoding_ == Encoding::kUtf16Le || encoding_ == Encoding::kUtf16Be) {
      buf_from_ = offset_ - raw_kept_;
      const size_t got = ReadRaw();
      // An empty read tells the decoder that no more is coming, so a first half still kept comes
      // out as U+FFFD. The end is reached only when that gives no text either.
      DecodeUtf16(got == 0);
      if (got == 0 && end_ == 0) return false;
      continue;
    }
    size_t got = 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buf_.size(), size_ - offset_));
    if (want > 0 && !file_.ReadSome(offset_, buf_.data(), want, &got)) ThrowIoError(file_.error(), path_);
    pos_ = 0;
    end_ = got;
    buf_from_ = offset_;
    // A byte-order mark (Notepad writes one) opens the text; it is not
    // part of the first line. After a UTF-16 one the text is decoded.
    if (offset_ == 0 && StartsWith(buf_, got, kUtf8Bom)) {
      encoding_ = Encoding::kUtf8Bom;
      pos_ = sizeof(kUtf8Bom);
    } else if (offset_ == 0 && (StartsWith(buf_, got, kUtf16LeBom) || StartsWith(buf_, got, kUtf16BeBom))) {
      encoding_ = buf_[0] == kUtf16LeBom[0] ? Encoding::kUtf16Le : Encoding::kUtf16Be;
      raw_.assign(buf_.begin() + 2, buf_.begin() + static_cast<std::ptrdiff_t>(got));
      raw_kept_ = got - 2;
      offset_ = got;
      buf_from_ = 2;
      DecodeUtf16(false);
      continue;
    }
    offset_ += got;
    if (got == 0) return false;
  }
  return true;
}

size_t ScriptReader::ReadRaw() {
  raw_.resize(raw_kept_ + kBufferSize);
  size_t got = 0;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(kBufferSize, size_ - offset_));
  if (want > 0 && !file_.ReadSome(offset_, raw_.data() + raw_kept_, want, &got)) ThrowIoError(file_.error(), path_);
  offset_ += got;
  raw_kept_ += got;
  raw_.resize(raw_kept_);
  return got;
}

void ScriptReader::DecodeUtf16(bool at_end) {
  const bool little = encoding_ == Encoding::kUtf16Le;
  const auto unit = [&](size_t i) -> char16_t {
    const auto a = static_cast<unsigned char>(raw_[i]), b = static_cast<unsigned char>(raw_[i + 1]);
    return static_cast<char16_t>(little ? (b << 8 | a) : (a << 8 | b));
  };
  std::string text;
  size_t i = 0;
  while (i + 2 <= raw_kept_) {
    const char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 4 > raw_kept_ && !at_end) break;  // its second half is still to come
      // A missing second unit counts as 0, which is outside the low range and so leads to the
      // replacement.
      const char16_t low = i + 4 <= raw_kept_ ? unit(i + 2) : 0;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        zipcore::AppendUtf8(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00), &text);
        i += 4;
        continue;
      }
      zipcore::AppendUtf8(kReplacement, &text);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      zipcore::AppendUtf8(kReplacement, &text);
    } else {
      zipcore::AppendUtf8(u, &text);
    }
    // A lone half uses up just its own two bytes, so the unit after it is still read: D83D 0041
    // gives U+FFFD and then A.
    i += 2;
  }
  if (at_end) i = raw_kept_;  // an odd last byte is no character
  raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(i));
  raw_kept_ -= i;
  buf_.assign(text.begin(), text.end());
  if (buf_.empty()) buf_.resize(1);  // keeps data() valid; end_ says what is held
  pos_ = 0;
  end_ = text.size();
}

uint64_t ScriptReader::position() const {
  // offset_ is past the whole buffer, so the unread part is taken off: 100 bytes read with 30
  // still unread gives 70.
  if (encoding_ != Encoding::kUtf16Le && encoding_ != Encoding::kUtf16Be) return offset_ - (end_ - pos_);
  // The bytes that made buf_, shared out evenly over its content.
  const uint64_t made_of = offset_ - raw_kept_ - buf_from_;
  // With buf_from_ 2, made_of 100 and 25 of 50 decoded bytes used, this is 2 + 100 * 25 / 50 = 52.
  return end_ == 0 ? offset_ - raw_kept_ : buf_from_ + made_of * pos_ / end_;
}

std::string ScriptReader::ReadLine() {
  std::string line;
  // The Ctrl-Z is looked at but not consumed, so a later call stops here again.
  if (!Fill() || buf_[pos_] == kCtrlZ) return line;
  while (Fill()) {
    char c = buf_[pos_++];
    if (c == '\n') break;
    if (c != '\r') line.push_back(c);
  }
  return line;
}

// May read from the file to look ahead, but consumes no text. Callers need it because an empty
// result of ReadLine can be an empty line or the end.
bool ScriptReader::Eof() { return !Fill() || buf_[pos_] == kCtrlZ; }

void ScriptReader::Close() {
  if (!file_.Close()) ThrowIoError(file_.error(), path_);
}
