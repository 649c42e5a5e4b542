/*
 * Runs one add per call on a component the caller reuses.
 */
#include "add_file_line.h"

int AddFileLine(TZipMaster& zip, const std::string& root_dir, const std::string& spec,
                 const std::string& package_path) {
  zip.FSpecArgs.clear();
  zip.RootDir = root_dir;
  zip.FSpecArgs.push_back(spec);
  zip.ZipFileName(package_path);
  zip.AddOptions = {AddDirNames, AddRecurseDirs};
  zip.Add();
  // An error yields 0, whatever SuccessCnt holds.
  return zip.ErrCode() == ZE_None ? zip.SuccessCnt() : 0;
}

