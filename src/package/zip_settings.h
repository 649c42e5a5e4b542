// The zip component's settings as the window definition stores them. What
// is not listed keeps the component's default.
#pragma once

#include <cstdint>
#include <string>

#include "zipmaster.h"

struct ZipMasterSettings {
  TZipStoreSuffixes AddStoreSuffixes;
  int AddCompLevel = 9;
  TZipAddOptions AddOptions;
  bool Unattended = false;
  bool Dll_Load = false;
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
TZipStoreSuffixes AllStoreSuffixesButExt();

// Puts the settings on the component; called once, when the window is built.
void ApplySettings(TZipMaster& zip, const ZipMasterSettings& settings);
