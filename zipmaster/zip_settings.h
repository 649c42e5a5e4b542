// The zip component's settings: what TZipMaster is built from, and what the
// window definition stores for it. Each starts at the component's default.
#pragma once

#include <cstdint>
#include <set>
#include <string>

// Suffixes of names that are stored without compression.
enum TZipStoreSuffix {
  assGIF, assPNG, assZ, assZIP, assZOO, assARC, assLZH, assARJ, assTAZ, assTGZ,
  assLHA, assRAR, assACE, assCAB, assGZ, assGZIP, assJAR, assEXE, assJPG, assJPEG,
  ass7Zp, assMP3, assWMV, assWMA, assDVR, assAVI,
  assEXT,  // the suffixes listed in AddStoreExts
};
using TZipStoreSuffixes = std::set<TZipStoreSuffix>;

enum TZipAddOpt {
  AddDirNames,     // keep each file's folder part relative to RootDir
  AddRecurseDirs,  // search sub-folders
  AddHiddenFiles,  // include hidden files
};
using TZipAddOptions = std::set<TZipAddOpt>;

struct TZipMasterSettings {
  TZipStoreSuffixes AddStoreSuffixes;
  std::string AddStoreExts;  // used with assEXT: ".abc:.def"
  int AddCompLevel = 9;
  TZipAddOptions AddOptions;
  bool Unattended = false;
  bool Dll_Load = false;  // keep the library loaded between adds
  // The folder searched first for the library; when empty, the running
  // program's own folder is. The system's search comes after either.
  std::string DLLDirectory;
  int PasswordReqCount = 1;
  bool Trace = false;
  bool Verbose = false;
  int64_t MaxVolumeSize = 0;
  int64_t KeepFreeOnDisk1 = 0;
  int64_t KeepFreeOnAllDisks = 0;
};

// Every store suffix but assEXT: the names the component stores without
// compressing them.
inline TZipStoreSuffixes AllStoreSuffixesButExt() {
  TZipStoreSuffixes all;
  for (int s = assGIF; s < assEXT; ++s) all.insert(static_cast<TZipStoreSuffix>(s));
  return all;
}
