// Block-parallel deflate. The calling thread reads the files into 1 MiB
// blocks and hands them to a pool of workers; each worker deflates a block on
// its own, primed with the 32 KiB before it and ended byte-aligned with a sync
// flush, so the blocks of a file concatenate into one deflate stream. The
// same thread waits for the oldest block and delivers it, so the sink sees
// everything in order and only a bounded number of blocks exists at a time.
#include "compressor.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "byte_buffer.h"
#include "file.h"
#include "folder_trail.h"
#include "os.h"
#include "own_text.h"
#include "raw_deflate.h"

namespace delzip {
namespace {

// The smallest whole file that libdeflate deflates (Compress).
constexpr size_t kWholeDeflateMin = 4096;

constexpr size_t kBlockSize = size_t{1} << 20;
constexpr size_t kDictSize = 32 * 1024;  // deflate's window
// Blocks read and not yet delivered, at most; each holds about 2 MiB.
constexpr size_t kMaxInFlight = 16;
// Sizes from here on do not fit the classic format (0xFFFFFFFF itself marks
// a Zip64 size to readers).

struct Block {
  size_t file = 0;
  bool first = false;
  bool last = false;
  bool deflate = false;          // false: stored, the worker only sums the CRC
  std::vector<uint8_t> dict;     // the end of the file's previous block
  zipcore::ByteBuffer in;        // up to kBlockSize: as large as its file needs (ReadBlock)
  size_t in_size = 0;
  zipcore::ByteBuffer out;
  size_t out_size = 0;
  uint32_t crc = 0;
  bool done = false;             // guarded by the mutex
  bool failed = false;
};

// What a file that cannot be read makes the work fail with.
CompressError CannotRead(const SourceFile& file, int err) {
  return {err, file.path, Hu::kCannotReadFile};
}

// Opens the files to read. Those below a folder are opened from a trail of
// its sub-folders: read in the order of their paths, files deep in a tree
// cost an open or two each, not one for every folder above them.
class Opener {
 public:
  // Opens file into *out; 0, or the system error number.
  int Open(const SourceFile& file, zipcore::File* out) {
    constexpr auto kRead = zipcore::File::Mode::kRead;
    if (file.folder == nullptr) return out->Open(file.path, kRead) ? 0 : out->error();
    if (file.folder != folder_) {
      trail_.emplace(*file.folder);
      folder_ = file.folder;
    }
    std::string_view rel = file.rel;
    size_t leaf = rel.size();
    while (leaf > 0 && !zipcore::IsSeparator(rel[leaf - 1])) --leaf;
    int err = 0;
    const zipcore::Folder* dir = trail_->Open(rel.substr(0, leaf), &err);
    if (dir == nullptr) return err;
    return out->OpenIn(*dir, rel.substr(leaf), kRead) ? 0 : out->error();
  }

 private:
  const zipcore::Folder* folder_ = nullptr;
  std::optional<zipcore::FolderTrail> trail_;
};

// A file read from start to end.
class Source {
 public:
  Source(const SourceFile& file, Opener& opener) : error_(opener.Open(file, &file_)) {}
  bool is_open() const { return file_.is_open(); }
  int error() const { return error_ != 0 ? error_ : file_.error(); }

  // Reads until buf is full or the file ends; false with error() on an error.
  bool ReadUpTo(uint8_t* buf, size_t cap, size_t* got) {
    if (!file_.ReadSome(pos_, buf, cap, got)) return false;
    pos_ += *got;
    return true;
  }

 private:
  zipcore::File file_;
  int error_;  // of the open
  uint64_t pos_ = 0;
};

// Reads up to kBlockSize bytes of the file into b.in, which grows only as
// far as the file needs: a file of 10 KB touches 10 KB of memory, not a
// block's. `left`: the bytes the file was listed with that are still to
// come; a file that has grown since is read on up to a whole block.
bool ReadBlock(Source& source, uint64_t left, Block& b) {
  const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlockSize, left + 1));
  if (b.in.size() < want) b.in.resize(want);
  if (!source.ReadUpTo(b.in.data(), want, &b.in_size)) return false;
  if (b.in_size == want && want < kBlockSize) {
    b.in.resize(kBlockSize);
    size_t more = 0;
    if (!source.ReadUpTo(b.in.data() + want, kBlockSize - want, &more)) return false;
    b.in_size += more;
  }
  return true;
}

// Deflates one block into b.out; false when zlib fails (out of memory).
bool DeflateBlock(z_stream& zs, Block& b) {
  if (deflateReset(&zs) != Z_OK) return false;
  if (!b.dict.empty() && deflateSetDictionary(&zs, b.dict.data(), static_cast<uInt>(b.dict.size())) != Z_OK) {
    return false;
  }
  // The bound covers a finished stream; a sync flush adds an empty stored block.
  size_t bound = deflateBound(&zs, static_cast<uLong>(b.in_size)) + 16;
  if (b.out.size() < bound) b.out.resize(bound);
  zs.next_in = b.in.data();
  zs.avail_in = static_cast<uInt>(b.in_size);
  zs.next_out = b.out.data();
  zs.avail_out = static_cast<uInt>(b.out.size());
  for (;;) {
    int rc = deflate(&zs, b.last ? Z_FINISH : Z_SYNC_FLUSH);
    if (b.last ? rc == Z_STREAM_END : rc == Z_OK && zs.avail_in == 0 && zs.avail_out > 0) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
    size_t used = b.out.size() - zs.avail_out;
    b.out.resize(b.out.size() * 2);
    zs.next_out = b.out.data() + used;
    zs.avail_out = static_cast<uInt>(b.out.size() - used);
  }
  b.out_size = b.out.size() - zs.avail_out;
  return true;
}

// As many workers as the files' blocks to deflate, by their listed sizes
// (a file that grew since only takes longer), and no more than asked: the
// files of one block are deflated on the calling thread, no thread started.
size_t WorkersFor(const std::vector<SourceFile>& files, unsigned threads) {
  uint64_t blocks = 0;
  for (const SourceFile& f : files) {
    if (!f.store) blocks += std::max<uint64_t>(1, (f.size + kBlockSize - 1) / kBlockSize);
  }
  return std::clamp<size_t>(static_cast<size_t>(std::min<uint64_t>(threads, blocks)), 1, kMaxInFlight - 2);
}

class Compressor {
 public:
  Compressor(const std::vector<SourceFile>& files, int level, unsigned threads, CompressSink& sink,
             CompressError* error)
      : files_(files),
        level_(std::clamp(level, 0, 9)),
        workers_wanted_(WorkersFor(files, threads)),
        max_in_flight_(std::min(2 * workers_wanted_ + 2, kMaxInFlight)),
        sink_(sink),
        error_(error) {}

  ~Compressor() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : workers_) t.join();
    if (inline_ready_) deflateEnd(&inline_zs_);
  }

  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  bool Run() {
    if (workers_wanted_ == 1) {
      // One worker would only take turns with this thread: compress here.
      inline_ready_ = InitDeflate(inline_zs_);
      inline_whole_ = NewWholeDeflater();
      inline_ = true;
    }
    for (size_t i = 0; !inline_ && i < workers_wanted_; ++i) {
      try {
        workers_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // fewer workers only make it slower
      }
    }
    if (!inline_ && workers_.empty()) return Fail(EAGAIN, "", Hu::kNoThread);
    for (size_t i = 0; i < files_.size(); ++i) {
      if (!ReadFile(i)) return false;
    }
    while (!in_order_.empty()) {
      if (!DeliverFront()) return false;
    }
    return true;
  }

 private:
  bool InitDeflate(z_stream& zs) const {
    return deflateInit2(&zs, level_ == 0 ? 1 : level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }

  // Sums a block's CRC and deflates it; false when that failed. A block
  // that is a whole file of kWholeDeflateMin bytes or more goes through
  // libdeflate where the build has it (smaller and faster at the same level
  // on text of that size); the others through zlib, whose streams can be
  // primed and ended on a byte. Below that size libdeflate's stream is a few
  // bytes longer than zlib's (57 bytes of text: 57 against 54, so the file
  // would be stored where zlib deflates it, as the Windows build does), and
  // the time is nothing either way.
  static bool Compress(z_stream& zs, bool ready, const zipcore::WholeDeflater* whole, Block& b) {
    b.crc = static_cast<uint32_t>(crc32_z(0, b.in.data(), b.in_size));
    try {
      if (!b.deflate) return true;
      if (whole != nullptr && whole->ready() && b.first && b.last && b.in_size >= kWholeDeflateMin) {
        const size_t bound = whole->Bound(b.in_size);
        if (b.out.size() < bound) b.out.resize(bound);
        b.out_size = whole->Into(std::span<const uint8_t>(b.in.data(), b.in_size), std::span<uint8_t>(b.out));
        if (b.out_size > 0) return true;
      }
      return ready && DeflateBlock(zs, b);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  std::unique_ptr<zipcore::WholeDeflater> NewWholeDeflater() const {
    if (level_ == 0) return nullptr;
    try {
      return std::make_unique<zipcore::WholeDeflater>(level_);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }

  void Work() {
    z_stream zs{};
    bool ready = InitDeflate(zs);
    const std::unique_ptr<zipcore::WholeDeflater> whole = NewWholeDeflater();
    for (;;) {
      Block* b = nullptr;
      {
        std::unique_lock lock(mu_);
        work_cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_) break;
        b = queue_.front();
        queue_.pop_front();
      }
      bool ok = Compress(zs, ready, whole.get(), *b);
      {
        std::lock_guard lock(mu_);
        b->failed = !ok;
        b->done = true;
      }
      done_cv_.notify_one();
    }
    if (ready) deflateEnd(&zs);
  }

  // Reads file i into blocks and queues them. A block is queued once the
  // next one is read, so that the last block of a file is known as such.
  bool ReadFile(size_t i) {
    const SourceFile& file = files_[i];
    Source source(file, opener_);
    if (!source.is_open()) return ReadFailed(i, source);
    std::unique_ptr<Block> cur = Acquire();
    if (!cur) return false;
    if (!ReadBlock(source, file.size, *cur)) return ReadFailed(i, source);
    cur->first = true;
    cur->dict.clear();
    const bool deflate = level_ > 0 && !file.store && cur->in_size > 0;
    uint64_t total = cur->in_size;
    for (;;) {
      std::unique_ptr<Block> next;
      if (cur->in_size == kBlockSize) {
        next = Acquire();
        if (!next) return false;
        if (!ReadBlock(source, file.size > total ? file.size - total : 0, *next)) return ReadFailed(i, source);
        total += next->in_size;
        if (total >= file.limit) return TooLarge(i);
        if (next->in_size == 0) {
          Recycle(std::move(next));
          --held_;
        } else {
          next->first = false;
          const auto block_end = cur->in.begin() + static_cast<std::ptrdiff_t>(cur->in_size);
          next->dict.assign(block_end - static_cast<std::ptrdiff_t>(kDictSize), block_end);
        }
      }
      cur->file = i;
      cur->last = next == nullptr;
      cur->deflate = deflate;
      Submit(std::move(cur));
      if (!next) return true;
      cur = std::move(next);
    }
  }

  // A free block, once fewer than the bound are read and undelivered;
  // null when a delivery on the way failed.
  std::unique_ptr<Block> Acquire() {
    while (in_order_.size() + held_ >= max_in_flight_) {
      if (!DeliverFront()) return nullptr;
    }
    ++held_;
    if (free_.empty()) return std::make_unique<Block>();
    std::unique_ptr<Block> b = std::move(free_.back());
    free_.pop_back();
    return b;
  }

  void Recycle(std::unique_ptr<Block> b) {
    b->done = false;
    b->failed = false;
    b->out_size = 0;
    free_.push_back(std::move(b));
  }

  void Submit(std::unique_ptr<Block> b) {
    --held_;
    Block* raw = b.get();
    in_order_.push_back(std::move(b));
    if (inline_) {
      raw->failed = !Compress(inline_zs_, inline_ready_, inline_whole_.get(), *raw);
      raw->done = true;
      return;
    }
    {
      std::lock_guard lock(mu_);
      queue_.push_back(raw);
    }
    work_cv_.notify_one();
  }

  bool DeliverFront() {
    Block& b = *in_order_.front();
    {
      std::unique_lock lock(mu_);
      done_cv_.wait(lock, [&b] { return b.done; });
    }
    bool ok = Deliver(b);
    Recycle(std::move(in_order_.front()));
    in_order_.pop_front();
    return ok;
  }

  bool Deliver(const Block& b) {
    const size_t i = b.file;
    if (b.failed) return Fail(ENOMEM, files_[i].path, Hu::kNoMemoryFor);
    if (b.first) {
      if (!sink_.Begin(i)) return Stopped();
      result_ = FileResult{};
    }
    result_.crc32 = static_cast<uint32_t>(crc32_combine(result_.crc32, b.crc, static_cast<z_off_t>(b.in_size)));
    result_.uncompressed_size += b.in_size;
    // A file of one block is stored when deflating does not make it smaller;
    // nothing of it has been given out yet.
    bool deflated = b.deflate && !(b.first && b.last && b.out_size >= b.in_size);
    result_.method = deflated ? 8 : 0;
    const uint8_t* data = deflated ? b.out.data() : b.in.data();
    size_t size = deflated ? b.out_size : b.in_size;
    result_.compressed_size += size;
    if (size > 0 && !sink_.Data(data, size)) return Stopped();
    if (!b.last) return true;
    if (deflated && result_.compressed_size >= result_.uncompressed_size) {
      if (!sink_.Restart(i)) return Stopped();
      if (!SendStored(i)) return false;
    }
    return sink_.End(i, result_) || Stopped();
  }

  // Gives file i out again, stored, reading it anew.
  bool SendStored(size_t i) {
    Source source(files_[i], opener_);
    if (!source.is_open()) return ReadFailed(i, source);
    std::vector<uint8_t> buf(256 * 1024);
    result_ = FileResult{};
    for (;;) {
      size_t got = 0;
      if (!source.ReadUpTo(buf.data(), buf.size(), &got)) return ReadFailed(i, source);
      if (got == 0) return true;
      result_.uncompressed_size += got;
      if (result_.uncompressed_size >= files_[i].limit) return TooLarge(i);
      result_.compressed_size = result_.uncompressed_size;
      result_.crc32 = static_cast<uint32_t>(crc32_z(result_.crc32, buf.data(), got));
      if (!sink_.Data(buf.data(), got)) return Stopped();
    }
  }

  bool ReadFailed(size_t i, const Source& source) {
    CompressError failure = CannotRead(files_[i], source.error());
    return Fail(failure.sys_error, failure.path, failure.message);
  }

  bool TooLarge(size_t i) {
    return Fail(0, files_[i].path, Hu::kFileTooLarge);
  }

  bool Stopped() { return Fail(0, "", std::nullopt); }

  bool Fail(int sys_error, const std::string& path, std::optional<Hu> message) {
    if (error_ != nullptr) {
      error_->sys_error = sys_error;
      error_->path = path;
      error_->message = message;
    }
    return false;
  }

  const std::vector<SourceFile>& files_;
  const int level_;
  const size_t workers_wanted_;
  const size_t max_in_flight_;
  CompressSink& sink_;
  CompressError* error_;
  Opener opener_;

  // Reading and delivering (the calling thread only).
  std::deque<std::unique_ptr<Block>> in_order_;  // queued, not yet delivered
  std::vector<std::unique_ptr<Block>> free_;
  size_t held_ = 0;                              // being read, not yet queued
  FileResult result_;                            // of the file being delivered

  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<Block*> queue_;  // for the workers
  bool stop_ = false;
  std::vector<std::thread> workers_;
  // With a single worker, blocks are compressed on the calling thread.
  bool inline_ = false;
  bool inline_ready_ = false;
  z_stream inline_zs_{};
  std::unique_ptr<zipcore::WholeDeflater> inline_whole_;
};

}  // namespace

bool CompressFiles(const std::vector<SourceFile>& files, int level, unsigned threads, CompressSink& sink,
                   CompressError* error) {
  if (files.empty()) return true;
  try {
    Compressor compressor(files, level, threads, sink, error);
    return compressor.Run();
  } catch (const std::bad_alloc&) {
    if (error != nullptr) *error = CompressError{ENOMEM, "", Hu::kNoMemory};
    return false;
  }
}

bool CanOpenAll(const std::vector<SourceFile>& files, CompressError* error) {
  Opener opener;
  for (const SourceFile& file : files) {
    Source source(file, opener);
    if (!source.is_open()) {
      if (error != nullptr) *error = CannotRead(file, source.error());
      return false;
    }
  }
  return true;
}

unsigned AvailableCores() { return zipcore::AvailableProcessors(); }

}  // namespace delzip
