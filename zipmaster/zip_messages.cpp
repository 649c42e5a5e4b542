/*
 * Looks a message's text up by its enum value and puts the argument in place of its placeholder. A
 * compile-time check ties the table's order to the enum, so the lookup can index directly without
 * searching.
 */
#include "zip_messages.h"

#include <array>
#include <cstddef>

namespace zipmaster {
namespace {

// Only the order check reads msg; FormatZipMessage uses format alone.
struct Entry {
  ZipMsg msg;
  const char* format;
};

constexpr std::array kMessages = {
    Entry{ZipMsg::kNotValidZip, "This archive is not a valid Zip archive"},
    Entry{ZipMsg::kCannotOpen, "Zip file could not be opened"},
    Entry{ZipMsg::kStructureWarning, "Warning - Error in zip structure!"},
    Entry{ZipMsg::kGarbageWarning, "Warning - Garbage at the end of the zipfile!"},
    Entry{ZipMsg::kSeekError, "Seek error reading Zip archive!"},
    Entry{ZipMsg::kHeaderRead, "Error while reading a central header"},
    Entry{ZipMsg::kHeaderSignature, "A central header signature is wrong"},
    Entry{ZipMsg::kNameRead, "Error while reading a central file name"},
    Entry{ZipMsg::kCommentRead, "Error while reading a file comment"},
    Entry{ZipMsg::kNoFiles, "Nothing to add - no file names given!"},
    Entry{ZipMsg::kNoZipName, "Error - no zip file specified!"},
    Entry{ZipMsg::kDriveUndefined, "Drive %s is NOT defined"},
    Entry{ZipMsg::kNoDestDir, "Destination directory '%s' must exist!"},
    Entry{ZipMsg::kCannotWrite, "Cannot write to %s"},
    Entry{ZipMsg::kLoadFailed, "Failed to load %s"},
    Entry{ZipMsg::kOldOrCorrupt, "Unable to load %s - It is old or corrupt"},
    Entry{ZipMsg::kNothingAdded, "No files found matching %s"},
    Entry{ZipMsg::kDllCancelled, "DLL Error - User Cancelled"},
    Entry{ZipMsg::kDllAborting, "DLL Error - Aborting"},
    Entry{ZipMsg::kDllException, "DLL Error - Exception in handler "},
    Entry{ZipMsg::kDllMemory, "DLL Error - Not enough memory"},
    Entry{ZipMsg::kDllStructure, "DLL Error - Invalid structure"},
    Entry{ZipMsg::kDllCritical, "critical DLL Error %d"},
};

// The table is indexed by the enum; keep both in the same order.
constexpr bool InOrder() {
  for (size_t i = 0; i < kMessages.size(); ++i) {
    // With kSeekError and kHeaderRead swapped, index 4 would hold value 5 and the build would
    // stop.
    if (static_cast<size_t>(kMessages[i].msg) != i) return false;
  }
  return true;
}
static_assert(InOrder(), "kMessages must list ZipMsg in declaration order");

}  // namespace

std::string FormatZipMessage(ZipMsg msg, std::string_view arg) {
  std::string text = kMessages[static_cast<size_t>(msg)].format;
  // The argument is text for "%d" too, so callers convert numbers first: "-7" gives "critical DLL
  // Error -7".
  size_t at = text.find("%s");
  if (at == std::string::npos) at = text.find("%d");
  // Replaces the two placeholder characters once, so a "%s" inside arg, as in a file name, stays
  // as it is. A text without a placeholder ignores arg.
  if (at != std::string::npos) text.replace(at, 2, arg);
  return text;
}

}  // namespace zipmaster
