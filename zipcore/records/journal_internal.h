// Internal to the journal's files (journal*.cpp): the journal's form, and
// the steps one of them takes for another. Callers include journal.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "directory.h"
#include "file.h"
#include "journal.h"
#include "package_place.h"
#include "zip_format.h"

namespace zipcore {

// The journal's form: its magic, its XXH3-64 check sums (the head's sums
// up an image of a directory, where CRC-32 would cost more than the rest
// of an add's work on it), the head's fixed part, and frames that hold the
// hash of their add's bytes (S2). A file of any other magic is no journal
// of ours.
struct Form {
  char magic[8];
  size_t check;       // the bytes of a check sum
  size_t head_fixed;  // the bytes of the head's fixed part
};
constexpr size_t kMagicSize = 8;
// The journal head's fixed part: magic, token, old size, old directory
// start, data start, image start, image length, omitted bytes, where the
// old directory's dead structures end, the package's file id (volume,
// index).
constexpr size_t kHeadFixed = kMagicSize + kAddTokenSize + 7 * 8 + 2 * 8;
constexpr Form kWritten = {{'D', 'Z', 'J', 'R', 'N', 'L', '9', '\n'}, 8, kHeadFixed};
// A frame's length field, before its check sum.
constexpr size_t kFrameLength = 4;
constexpr uint64_t kMaxFrame = uint64_t{1} << 31;

// A session as its journal tells it, rolled forward: the directory after
// every whole frame, the marks, and the moved records' bytes to write.
struct Replay {
  JournalHead head;
  Directory dir;
  Session session;
  std::vector<LineRecord> heads;  // frames that moved a record, in order
  uint64_t head_size = 0;         // the journal's head: its bytes before the first frame
};

// The journal's bytes (journal.cpp).
void PutCheck(ByteWriter& w, const Form&, uint64_t check);
bool Checked(const Form& form, const uint8_t* bytes, size_t n);
std::vector<uint8_t> EncodeFrame(const LineRecord& line, uint64_t data_hash);
bool LineDataHash(File& pkg, uint64_t from, const LineRecord& line, bool zip64, uint64_t* hash, bool* whole,
                  int* err);
std::vector<uint8_t> HeadFixed(const JournalHead& h, uint64_t image_length);
bool DecodeFixedHead(const uint8_t* b, JournalHead* h, uint64_t* image_length, const Form** form);
bool DecodeFrame(const Form& form, const uint8_t* bytes, size_t size, LineRecord* line);

// What the close writes, and the keep a session begins with (journal_close.cpp).
uint64_t RecordsAtFront(const Directory& dir);
void NewOrigin(std::span<const std::span<const uint8_t>> image, Session& s);
bool TakeRecordsMap(File& pkg, const Directory& dir, Session& s, bool* stored, int* err);
ByteBuffer ClosingBytes(const Directory& dir, const Session& s);
bool Durable(const PackagePlace& package, File& pkg, const Session& s, int* err);
bool Close(File& pkg, const Directory& dir, const Session& s, int* err);

// The session's steps (journal_session.cpp): a side file removed, if there.
bool Clear(const PackagePlace& package, const std::string& leaf, int* err);

// Recovery (journal_recovery.cpp).
bool ReplayJournal(File& journal, uint64_t size, File& pkg, Replay* r, bool* damaged, int* err);

}  // namespace zipcore
