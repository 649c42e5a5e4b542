// From a POSIX error to the text of the error box.
#include <gtest/gtest.h>

#include <cerrno>

#include "io_error.h"
#include "temp_dir.h"

namespace {

// Follows an errno value through WindowsErrorFromErrno and EInOutError to the sentence
// ErrorBoxText shows. The second test gives ErrorBoxText plain strings to pin down when it adds a
// full stop.
TEST(IoError, MapsErrnoToTheBoxText) {
  TempDir dir;
  dir.Write("present.txt", "x");
  struct {
    int err;
    std::string path;
    std::string box;
  } cases[] = {
      {ENOENT, dir.prefix() + "missing.txt", "File not found."},
      {ENOENT, dir.prefix() + "missing/s.txt", "Invalid filename."},
      {ENOENT, "", "File not found."},
      {ENOTDIR, "", "Invalid filename."},
      {EMFILE, "", "Too many open files."},
      {ENFILE, "", "Too many open files."},
      {EACCES, "", "File access denied."},
      {EPERM, "", "File access denied."},
      {EROFS, "", "File access denied."},
      {EISDIR, "", "File access denied."},
      {ELOOP, "", "File access denied."},  // a link refused, or a ring of links
      {ENXIO, "", "File access denied."},  // a socket
      {ENODEV, "", "File access denied."},
      {ENOSPC, "", "I/O error 112."},
      {EDQUOT, "", "I/O error 112."},
      {EBUSY, "", "I/O error 32."},
      {EIO, "", "I/O error 1117."},
      {ENOTSUP, "", "I/O error " + std::to_string(ENOTSUP) + "."},
  };
  for (const auto& c : cases) {
    // The path matters for ENOENT: with the parent folder present the file is missing, with the
    // parent missing too the name is invalid. ENOTSUP keeps its own errno number in the text.
    EXPECT_EQ(ErrorBoxText(EInOutError(WindowsErrorFromErrno(c.err, c.path)).what()), c.box)
        << "errno " << c.err << " " << c.path;
  }
}

// The last character is compared with '.', 46 in ASCII: '/' is 47 and gets a stop, '!' (33), ')'
// (41) and '.' itself do not. Empty text stays empty.
TEST(IoError, FullStopOnlyAfterCharactersThatSortAfterIt) {
  EXPECT_EQ(ErrorBoxText("File not found"), "File not found.");
  EXPECT_EQ(ErrorBoxText("I/O error 32"), "I/O error 32.");
  EXPECT_EQ(ErrorBoxText("Done."), "Done.");
  EXPECT_EQ(ErrorBoxText("Stop!"), "Stop!");
  EXPECT_EQ(ErrorBoxText("(x)"), "(x)");
  EXPECT_EQ(ErrorBoxText("x/"), "x/.");
  EXPECT_EQ(ErrorBoxText(""), "");
}

}  // namespace
