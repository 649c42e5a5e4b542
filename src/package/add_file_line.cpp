/*
 * Runs the zip component's add for one file line and hides a line's password for the log.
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
  return zip.ErrCode() == ZE_None ? zip.SuccessCnt() : 0;
}

std::string MaskPassword(const std::string& line) {
  // Hidden exactly when the component takes a password from the line.
  if (zipmaster::ParseSpec(line).password.empty()) return line;
  // For "x.dat<key" the find gives 5, six characters are kept, and the result is "x.dat<***".
  return line.substr(0, line.find('<') + 1) + "***";
}
