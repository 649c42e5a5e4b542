// What the journals of ours share, the session's (journal.h) and the
// give-back's (give_back.h): their name beside the package, the token that
// proves one ours (journal.h, P1) and its record in the package, and what
// finishing one left.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "file.h"
#include "zip_format.h"

namespace zipcore {

// The side files lie beside the package, in its folder, and are opened
// through that folder only: a record is created exclusively (whatever sat at
// its name is removed first, a link never followed), and a name at a side
// file's place that is not a regular file (a link, a FIFO) was not written
// by an add and is removed unread.
std::string UndoPathFor(const std::string& package);
// A package rewritten whole (compaction, a new package) is written under
// this name and renamed over the package.
std::string TempPathFor(const std::string& package);

// The per-add secret of P1.
inline constexpr size_t kAddTokenSize = 16;
using AddToken = std::array<uint8_t, kAddTokenSize>;
// A fresh token from the system's random source; false when it has none.
bool NewAddToken(AddToken* token);

// The extra field that carries the token (P1): kExtraAddMark, its length,
// kAddMarkMagic, the token.
inline constexpr uint16_t kExtraAddMark = 0x5754;
inline constexpr std::array<uint8_t, 8> kAddMarkMagic = {0x54, 0x57, 0x00, 0x75, 0x6E, 0x64, 0x6F, 0x9D};
std::string AddMarkExtra(const AddToken& token);

// The token record of P1: a dead local header with no name whose extra
// field carries the token.
std::vector<uint8_t> TokenRecord(const AddToken& token);
inline constexpr uint64_t kTokenRecordLength = kLocalFixed + 4 + kAddMarkMagic.size() + kAddTokenSize;
// Whether the package holds the token in a local header (live or dead) at
// `at`. False on a read failure (*err).
[[nodiscard]] bool HoldsTokenAt(File& pkg, uint64_t at, const AddToken& token, bool* holds, int* err);

// Whether the package's bytes from `at` to its end (some, and no more than
// a token record) are what the append of the token's record leaves where
// a power cut let the file's size reach the disk before its bytes: zeros,
// or the record's own bytes. With `followed` (a first session, which writes
// its data after the record before flushing it), the record's bytes as
// far as the package reaches are so, and any bytes may follow, or none.
// False on a read failure (*err).
[[nodiscard]] bool UnlandedTokenRecordAt(File& pkg, uint64_t at, const AddToken& token, bool* unlanded, int* err,
                                         bool followed = false);

enum class Recovery {
  kClean,       // nothing was left over that touched the package
  kRolledBack,  // a session cut short before any add was done: the package is as before it; the caller says so
  kCompleted,   // a session cut short after some adds: those were kept, the rest cut off; the caller says so
  kFinished,    // a finished session's leftover journal was dropped: the adds stay
  kSetAside,    // a journal that is not this package's (P3) was removed; the package left as it is: the caller says so
  kDiscarded,   // a side file that no add of ours wrote (a link, a FIFO) or an unfinished rewrite was removed
  kGivenBack,   // a give-back (give_back.h) cut short was finished: the package is its original; the caller says so
};

}  // namespace zipcore
