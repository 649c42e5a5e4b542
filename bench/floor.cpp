// zipfloor PACKAGE NAME FILE
//
// The least work that replacing one entry of a zip package in place can take,
// as a yardstick for the benchmark (bench/bench.py): it opens the package,
// reads its end record (and zip64 end record) and its central directory once,
// deflates FILE at level 9 (stored when that is not smaller), and writes, in
// one call, the new entry's local record where the old directory started
// (right after the last entry's data), then the directory without the
// replaced entry's central record (every other record copied as it is) with
// the new entry's record last, and the end records; it cuts the package to
// that end and flushes it once. A zip64 package keeps its zip64 end record and
// locator; one that overflows the classic fields gets them. NAME is compared
// byte for byte; when no entry has it the file is added.
//
// It is not safe against a crash or a full disk (the old directory is
// overwritten before the new one is complete) and checks only what it needs
// to find its way. Uses zlib and the C library only.
//
// Exit code 0 on success, 1 when something fails (a message on stderr).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kCentralSize = 46;
constexpr uint64_t kMax16 = 0xFFFF;
constexpr uint64_t kMax32 = 0xFFFFFFFF;

uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(Get16(p)) | static_cast<uint32_t>(Get16(p + 2)) << 16;
}
uint64_t Get64(const unsigned char* p) { return Get32(p) | static_cast<uint64_t>(Get32(p + 4)) << 32; }

// Little-endian record builder.
class Out {
 public:
  void U16(uint64_t v) { Bytes(v, 2); }
  void U32(uint64_t v) { Bytes(v, 4); }
  void U64(uint64_t v) { Bytes(v, 8); }
  void Raw(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  const std::vector<unsigned char>& bytes() const { return bytes_; }

 private:
  void Bytes(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<unsigned char>(v >> (8 * i)));
  }
  std::vector<unsigned char> bytes_;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "zipfloor: %s\n", what.c_str());
  std::exit(1);
}

[[noreturn]] void FailErrno(const std::string& what) { Fail(what + ": " + std::strerror(errno)); }

void ReadAt(int fd, void* buf, size_t n, uint64_t at) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    const ssize_t got = pread(fd, p, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) FailErrno("read");
    p += got;
    n -= static_cast<size_t>(got);
    at += static_cast<uint64_t>(got);
  }
}

std::vector<unsigned char> ReadWholeFile(const char* path, struct stat* st) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fstat(fd, st) != 0) FailErrno(path);
  std::vector<unsigned char> data(static_cast<size_t>(st->st_size));
  if (!data.empty()) ReadAt(fd, data.data(), data.size(), 0);
  close(fd);
  return data;
}

// Raw deflate at level 9; empty when the result would not be smaller.
std::vector<unsigned char> Deflate(const std::vector<unsigned char>& in) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) Fail("deflateInit2");
  std::vector<unsigned char> out(deflateBound(&z, static_cast<uLong>(in.size())));
  z.next_in = const_cast<Bytef*>(in.data());  // zlib's API takes no const
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) Fail("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  if (out.size() >= in.size()) out.clear();
  return out;
}

void DosTime(time_t t, uint16_t* dos_time, uint16_t* dos_date) {
  struct tm tm {};
  localtime_r(&t, &tm);
  if (tm.tm_year < 80) {  // before 1980: the earliest date the format holds
    *dos_time = 0;
    *dos_date = 1 << 5 | 1;
    return;
  }
  *dos_time = static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  *dos_date = static_cast<uint16_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
}

struct Where {
  uint64_t count = 0;       // entries
  uint64_t dir_size = 0;    // central directory bytes
  uint64_t dir_offset = 0;  // where it starts
  bool zip64 = false;       // the package has a zip64 end record
  std::vector<unsigned char> comment;
};

// Finds the end record (and the zip64 end record through its locator).
Where ReadEnd(int fd, uint64_t size) {
  const uint64_t tail_len = size < 65557 + kZip64LocatorSize + kZip64EndSize
                                ? size
                                : 65557 + kZip64LocatorSize + kZip64EndSize;
  const uint64_t tail_at = size - tail_len;
  std::vector<unsigned char> tail(tail_len);
  ReadAt(fd, tail.data(), tail.size(), tail_at);
  // The last end record whose comment reaches exactly to the package's end.
  size_t at = SIZE_MAX;
  for (size_t i = tail.size() >= kEndSize ? tail.size() - kEndSize + 1 : 0; i-- > 0;) {
    if (Get32(&tail[i]) == kEndSig && i + kEndSize + Get16(&tail[i + 20]) == tail.size()) {
      at = i;
      break;
    }
  }
  if (at == SIZE_MAX) Fail("no end record");
  Where w;
  const unsigned char* end = &tail[at];
  w.count = Get16(end + 10);
  w.dir_size = Get32(end + 12);
  w.dir_offset = Get32(end + 16);
  w.comment.assign(end + kEndSize, end + kEndSize + Get16(end + 20));
  if (at >= kZip64LocatorSize && Get32(end - kZip64LocatorSize) == kZip64LocatorSig) {
    const uint64_t z64_at = Get64(end - kZip64LocatorSize + 8);
    unsigned char z64[kZip64EndSize];
    if (z64_at >= tail_at && z64_at + kZip64EndSize <= tail_at + tail.size()) {
      std::memcpy(z64, &tail[z64_at - tail_at], kZip64EndSize);
    } else {
      ReadAt(fd, z64, kZip64EndSize, z64_at);
    }
    if (Get32(z64) != kZip64EndSig) Fail("the zip64 locator points at no zip64 end record");
    w.zip64 = true;
    w.count = Get64(z64 + 32);
    w.dir_size = Get64(z64 + 40);
    w.dir_offset = Get64(z64 + 48);
  }
  if (w.dir_offset + w.dir_size > size) Fail("the directory lies past the end of the package");
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PACKAGE NAME FILE\n", argv[0]);
    return 2;
  }
  const std::string name = argv[2];
  if (name.empty() || name.size() > kMax16) Fail("bad entry name");

  struct stat file_st {};
  const std::vector<unsigned char> data = ReadWholeFile(argv[3], &file_st);
  const std::vector<unsigned char> packed = Deflate(data);
  const bool stored = packed.empty() && !data.empty();
  const std::vector<unsigned char>& body = packed.empty() ? data : packed;
  const uint32_t crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  DosTime(file_st.st_mtime, &dos_time, &dos_date);
  if (data.size() >= kMax32) Fail("files of 4 GiB or more are beyond this yardstick");

  const int fd = open(argv[1], O_RDWR | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) FailErrno(argv[1]);
  const Where w = ReadEnd(fd, static_cast<uint64_t>(st.st_size));
  std::vector<unsigned char> dir(w.dir_size);
  if (!dir.empty()) ReadAt(fd, dir.data(), dir.size(), w.dir_offset);

  // The directory's records; the replaced one (if any) is left out of the
  // new directory, which is written as the runs before and after it.
  size_t replaced_at = SIZE_MAX;
  size_t replaced_len = 0;
  uint64_t count = 0;
  for (size_t at = 0; at < dir.size(); ++count) {
    if (at + kCentralSize > dir.size() || Get32(&dir[at]) != kCentralSig) Fail("a bad central record");
    const size_t len = kCentralSize + Get16(&dir[at + 28]) + Get16(&dir[at + 30]) + Get16(&dir[at + 32]);
    if (at + len > dir.size()) Fail("a central record runs past the directory");
    if (replaced_at == SIZE_MAX && Get16(&dir[at + 28]) == name.size() &&
        std::memcmp(&dir[at + kCentralSize], name.data(), name.size()) == 0) {
      replaced_at = at;
      replaced_len = len;
    }
    at += len;
  }
  if (count != w.count) Fail("the end record's entry count disagrees with the directory");

  // The new entry: local record at the old directory's place.
  const uint64_t local_at = w.dir_offset;
  const bool wide_offset = local_at >= kMax32;
  Out local;
  local.U32(kLocalSig);
  local.U16(20);
  local.U16(0);
  local.U16(stored || data.empty() ? 0 : 8);
  local.U16(dos_time);
  local.U16(dos_date);
  local.U32(crc);
  local.U32(body.size());
  local.U32(data.size());
  local.U16(name.size());
  local.U16(0);
  local.Raw(name.data(), name.size());

  Out central;
  central.U32(kCentralSig);
  central.U16(3 << 8 | 45);  // made on Unix
  central.U16(wide_offset ? 45 : 20);
  central.U16(0);
  central.U16(stored || data.empty() ? 0 : 8);
  central.U16(dos_time);
  central.U16(dos_date);
  central.U32(crc);
  central.U32(body.size());
  central.U32(data.size());
  central.U16(name.size());
  central.U16(wide_offset ? 12 : 0);
  central.U16(0);
  central.U16(0);
  central.U16(0);
  central.U32(static_cast<uint64_t>(file_st.st_mode & 0xFFFF) << 16);
  central.U32(wide_offset ? kMax32 : local_at);
  central.Raw(name.data(), name.size());
  if (wide_offset) {
    central.U16(1);
    central.U16(8);
    central.U64(local_at);
  }

  const uint64_t new_count = count - (replaced_at == SIZE_MAX ? 0 : 1) + 1;
  const uint64_t new_dir_at = local_at + local.bytes().size() + body.size();
  const uint64_t new_dir_size = dir.size() - replaced_len + central.bytes().size();
  const uint64_t new_end_at = new_dir_at + new_dir_size;
  const bool zip64 = w.zip64 || new_count >= kMax16 || new_dir_size >= kMax32 || new_dir_at >= kMax32;

  Out ends;
  if (zip64) {
    ends.U32(kZip64EndSig);
    ends.U64(kZip64EndSize - 12);
    ends.U16(3 << 8 | 45);
    ends.U16(45);
    ends.U32(0);
    ends.U32(0);
    ends.U64(new_count);
    ends.U64(new_count);
    ends.U64(new_dir_size);
    ends.U64(new_dir_at);
    ends.U32(kZip64LocatorSig);
    ends.U32(0);
    ends.U64(new_end_at);
    ends.U32(1);
  }
  ends.U32(kEndSig);
  ends.U16(0);
  ends.U16(0);
  ends.U16(new_count >= kMax16 ? kMax16 : new_count);
  ends.U16(new_count >= kMax16 ? kMax16 : new_count);
  ends.U32(new_dir_size >= kMax32 ? kMax32 : new_dir_size);
  ends.U32(new_dir_at >= kMax32 ? kMax32 : new_dir_at);
  ends.U16(w.comment.size());
  ends.Raw(w.comment.data(), w.comment.size());

  // One write: local record, data, directory (around the replaced record),
  // the new central record, the end records.
  const size_t keep_before = replaced_at == SIZE_MAX ? dir.size() : replaced_at;
  const size_t keep_after = replaced_at == SIZE_MAX ? dir.size() : replaced_at + replaced_len;
  iovec parts[] = {
      {const_cast<unsigned char*>(local.bytes().data()), local.bytes().size()},
      {const_cast<unsigned char*>(body.data()), body.size()},
      {dir.data(), keep_before},
      {dir.data() + keep_after, dir.size() - keep_after},
      {const_cast<unsigned char*>(central.bytes().data()), central.bytes().size()},
      {const_cast<unsigned char*>(ends.bytes().data()), ends.bytes().size()},
  };
  size_t total = 0;
  for (const iovec& p : parts) total += p.iov_len;
  const ssize_t wrote = pwritev(fd, parts, static_cast<int>(std::size(parts)), static_cast<off_t>(local_at));
  if (wrote < 0) FailErrno("write");
  if (static_cast<size_t>(wrote) != total) Fail("a short write");
  if (ftruncate(fd, static_cast<off_t>(local_at + total)) != 0) FailErrno("truncate");
  if (fsync(fd) != 0) FailErrno("fsync");
  if (close(fd) != 0) FailErrno("close");
  return 0;
}
