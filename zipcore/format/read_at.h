// The bytes of a package as the format's readers take them: its size and
// reads at a position, nothing else. The system layer's File has these
// calls (ReaderAtOf reads through it); a package held in memory is another
// such source.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zipcore {

// Every failing call returns false and leaves the system's error number in
// error() (0 where the bytes simply are not there).
class ReaderAt {
 public:
  virtual bool Size(uint64_t* size) = 0;
  // Up to n bytes at offset into buf; *got says how many (fewer only where
  // the package ends).
  virtual bool ReadSome(uint64_t offset, void* buf, size_t n, size_t* got) = 0;
  // Exactly n bytes at offset; a short read fails with error() 0.
  virtual bool ReadAt(uint64_t offset, void* buf, size_t n) = 0;
  virtual int error() const = 0;

 protected:
  ~ReaderAt() = default;
};

// A ReaderAt over any object with the same four calls.
template <typename Source>
class ReaderAtOf final : public ReaderAt {
 public:
  explicit ReaderAtOf(Source& source) : source_(source) {}
  bool Size(uint64_t* size) override { return source_.Size(size); }
  bool ReadSome(uint64_t offset, void* buf, size_t n, size_t* got) override {
    return source_.ReadSome(offset, buf, n, got);
  }
  bool ReadAt(uint64_t offset, void* buf, size_t n) override { return source_.ReadAt(offset, buf, n); }
  int error() const override { return source_.error(); }

 private:
  Source& source_;
};

}  // namespace zipcore
