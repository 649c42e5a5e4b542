// The component's message texts. Users and support staff know these words
// from the platform's own component, so they are kept letter for letter and
// in one place; "%s" and "%d" are filled in by FormatZipMessage.
#pragma once

#include <string>
#include <string_view>

namespace zipmaster {

enum class ZipMsg {
  kNotValidZip,
  kCannotOpen,
  kStructureWarning,
  kGarbageWarning,
  kSeekError,
  kHeaderRead,
  kHeaderSignature,
  kNameRead,
  kCommentRead,
  kNoFiles,
  kNoZipName,
  kDriveUndefined,
  kNoDestDir,
  kCannotWrite,
  kLoadFailed,
  kOldOrCorrupt,
  kNothingAdded,
  kDllCancelled,
  kDllAborting,
  kDllException,
  kDllMemory,
  kDllStructure,
  kDllCritical,
};

// The message's text as listed in zip_messages.cpp, with its one "%s" or
// "%d" replaced by arg.
std::string FormatZipMessage(ZipMsg msg, std::string_view arg = {});

}  // namespace zipmaster
