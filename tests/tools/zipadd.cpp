// zipadd ARCHIVE ROOTDIR SPEC [SPEC ...]
//
// Drives the zip component through the install run's own calls for a file
// line, with the settings of the installer's window, so that tests and people
// can exercise package updates without the installer. Messages go to standard
// error. Exit code 0 when every spec added at least one file, 2 otherwise.
#include <cstdio>

#include "form1.h"
#include "package/add_file_line.h"
#include "zipmaster.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s ARCHIVE ROOTDIR SPEC [SPEC ...]\n", argv[0]);
    return 2;
  }
  ConsoleZipHost host("QUILLMARSH APPLICATION");
  TZipMaster zip(host, kForm1Definition.ZipMaster);

  bool all_added = true;
  for (int i = 3; i < argc; ++i) {
    if (!AddFileLine(zip, argv[2], argv[i], argv[1])) all_added = false;
  }
  // The package's session closes here; should its adds be undone instead,
  // none of them went in.
  zip.ZipFileName("");
  if (zip.TakeUndone()) all_added = false;
  return all_added ? 0 : 2;
}
