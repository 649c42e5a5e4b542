/*
 * Hands the stored settings to the zip component and builds a set of store suffixes.
 */
#include "zip_settings.h"

TZipStoreSuffixes AllStoreSuffixesButExt() {
  TZipStoreSuffixes all;
  // The loop relies on the enumeration's order: a suffix declared after assEXT would be left out,
  // as assEXT itself is.
  for (int s = assGIF; s < assEXT; ++s) all.insert(static_cast<TZipStoreSuffix>(s));
  return all;
}

void ApplySettings(TZipMaster& zip, const ZipMasterSettings& settings) {
  zip.AddStoreSuffixes = settings.AddStoreSuffixes;
  zip.AddCompLevel = settings.AddCompLevel;
  // Holds until the first AddFileLine, which sets its own options.
  zip.AddOptions = settings.AddOptions;
  zip.Unattended = settings.Unattended;
  zip.Dll_Load = settings.Dll_Load;
  zip.DLLDirectory = settings.DLLDirectory;
  zip.PasswordReqCount = settings.PasswordReqCount;
  zip.Trace = settings.Trace;
  zip.Verbose = settings.Verbose;
  zip.MaxVolumeSize = settings.MaxVolumeSize;
  zip.KeepFreeOnDisk1 = settings.KeepFreeOnDisk1;
  zip.KeepFreeOnAllDisks = settings.KeepFreeOnAllDisks;
}
