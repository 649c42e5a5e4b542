// Internal to the add's files (add.cpp, append.cpp, rewrite.cpp, room.cpp,
// reinstall.cpp): the state one add works on, and the steps one of them
// takes for another. Callers include add.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "compressor.h"
#include "delzip.h"
#include "directory.h"
#include "entry_writer.h"
#include "file.h"
#include "find_files.h"
#include "give_back.h"
#include "journal.h"
#include "layout.h"
#include "os.h"
#include "output.h"
#include "package_open.h"
#include "package_place.h"
#include "plan.h"
#include "reporter.h"
#include "zip_format.h"

namespace delzip {

using zipcore::ByteWriter;

using zipcore::CentralEntry;

using zipcore::Directory;

using zipcore::EntryRecord;

using zipcore::File;

// The state one add works on.
struct Job {
  const DZAddRequest& request;
  const Reporter& report;
  std::string archive{};    // the package's path on this system, for messages
  zipcore::PackagePlace place{};  // where it lies: every name of it is opened through place.folder
  zipcore::Folder source{};  // the root folder the files are read through
  std::vector<FoundFile> files{};
  std::vector<bool> utf8_names{};  // for each file: its name marked as UTF-8
  std::string comment{};
  std::string password{};
  uint64_t total_bytes = 0;
  bool zip64 = false;       // the package has zip64 records (and keeps them)
  bool plan_only = false;   // DZ_Plan: nothing is written, locked for writing or undone
  bool keep_open = false;   // DZ_ADD_KEEP_OPEN with the caller's state: the session stays open
  // The package's directory and session: the caller's (request.state) or
  // this add's own.
  zipcore::PackageState* state = nullptr;
  // The add's result once a step stopped it: a DZ_ERR_* code, its reason
  // already told.
  int result = 0;
  // How large the package may grow: a classic package stays within 4 GiB.
  uint64_t limit() const { return zip64 ? zipcore::kMaxZip64Size : zipcore::kMaxArchiveSize; }
};

// The add's steps and what its ways share (add.cpp).
int FailWrite(const Job& job, int err);
int FailCompress(const Job& job, const CompressError& error);
int FailTooLarge(const Job& job);
bool Stop(Job& job, int result);
std::vector<SourceFile> SourcesOf(const Job& job);
[[nodiscard]] bool WriteNewEntries(Job& job, EntryWriter& writer, const Output& out, const File& target);
int FailReplaced(Job& job);
int FailClose(const Job& job, int err);
int FailUndone(const Job& job, int err);
[[nodiscard]] bool NotReached(Job& job, File& pkg, Reached got, const Reach& r);

// The append (append.cpp).
uint64_t ClosingSize(const Directory& dir, const Plan& plan, const zipcore::LineRecord& line,
                     const zipcore::Session& s);
int AppendLine(Job& job, File& pkg, const Plan& plan, const FrontMove* move);

// Room on the disk (room.cpp).
[[nodiscard]] bool RoomForLine(Job& job, File& pkg, const Plan& plan, const zipcore::LineRecord& line);
[[nodiscard]] bool RoomForRewrite(Job& job, const Plan& plan, const Layout* layout, const zipcore::RewriteKeep* keep,
                                  bool tell = true);

// Append or rewrite (rewrite.cpp).
int Rewrite(Job& job, File* pkg, const Directory& dir, const Plan& plan, const Layout* layout,
            zipcore::RewriteKeep* keep);
int AppendOrRewrite(Job& job, File& pkg, const Plan& plan);

// A reinstall (reinstall.cpp).
[[nodiscard]] bool FindUnchanged(Job& job, const Directory& dir, const Plan& plan, std::vector<bool>* same);
[[nodiscard]] bool LeaveUnchanged(Job& job, const Directory& dir, Plan* plan, size_t* unchanged);

}  // namespace delzip
