// zipadd ARCHIVE ROOTDIR SPEC [SPEC ...]
//
// Drives the zip component exactly as the install run does for each file
// line, with the settings of the installer's window, so that tests and people
// can exercise package updates without the installer. Messages go to standard
// error. Exit code 0 when every spec added at least one file, 2 otherwise.
#include <cstdio>

#include "zipmaster.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s ARCHIVE ROOTDIR SPEC [SPEC ...]\n", argv[0]);
    return 2;
  }
  ConsoleZipHost host("QUILLMARSH APPLICATION");
  TZipMaster zip(host);
  for (int s = assGIF; s < assEXT; ++s) zip.AddStoreSuffixes.insert(static_cast<TZipStoreSuffix>(s));
  zip.AddCompLevel = 9;
  zip.Unattended = false;
  zip.Dll_Load = false;
  zip.PasswordReqCount = 1;

  bool all_added = true;
  for (int i = 3; i < argc; ++i) {
    zip.FSpecArgs.clear();
    zip.RootDir = argv[2];
    zip.FSpecArgs.push_back(argv[i]);
    zip.ZipFileName(argv[1]);
    zip.AddOptions = {AddDirNames, AddRecurseDirs};
    zip.Add();
    if (zip.ErrCode() != ZE_None || zip.SuccessCnt() < 1) all_added = false;
  }
  return all_added ? 0 : 2;
}
