#include "add_file_line.h"

bool AddFileLine(TZipMaster& zip, const std::string& root_dir, const std::string& spec,
                 const std::string& package_path) {
  zip.FSpecArgs.clear();
  zip.RootDir = root_dir;
  zip.FSpecArgs.push_back(spec);
  zip.ZipFileName(package_path);
  zip.AddOptions = {AddDirNames, AddRecurseDirs};
  zip.Add();
  return zip.ErrCode() == ZE_None && zip.SuccessCnt() > 0;
}

std::string MaskPassword(const std::string& line) {
  size_t lt = line.find('<');
  if (lt == std::string::npos) return line;
  bool blank = true;
  for (size_t i = lt + 1; i < line.size(); ++i) {
    if (static_cast<unsigned char>(line[i]) > ' ') blank = false;
  }
  return blank ? line : line.substr(0, lt + 1) + "***";
}
