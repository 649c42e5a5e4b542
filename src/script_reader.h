// Reads an install script line by line, the way the game's platform reads
// text files: LF or CR LF ends a line, a CR elsewhere is dropped, a Ctrl-Z
// at the start of a line ends the text, and lines have no length limit. A
// UTF-8 byte-order mark at the very start of the file is skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file.h"

class ScriptReader {
 public:
  // Opens path (taken as given; the caller resolves it) read-only. It must
  // be a regular file (a link to one is followed): a FIFO, a device or a
  // folder throws "File access denied". Only the bytes the file holds at
  // this moment are read, so that another program appending to it cannot
  // keep the run going. Throws EInOutError when it cannot be opened.
  void Open(const std::string& path);

  // The script's size when it was opened: all that will be read.
  uint64_t size() const { return size_; }

  // The next line without its line end. At the end of the text (or at a
  // Ctrl-Z that starts a line) it returns an empty line and stays there.
  // A lone CR is dropped from the line and does not end it; a Ctrl-Z that
  // does not start a line is kept as part of it. Throws EInOutError when a
  // read fails.
  std::string ReadLine();

  // True when nothing is left to read, or when the next line starts with a
  // Ctrl-Z. Throws EInOutError when a read fails.
  bool Eof();

  // Throws EInOutError when closing fails.
  void Close();

 private:
  // Makes at least one unread byte available; false at the end of the file.
  bool Fill();

  zipcore::File file_;
  std::string path_;
  std::vector<char> buf_;
  size_t pos_ = 0;       // next unread byte in buf_
  size_t end_ = 0;       // bytes held in buf_
  uint64_t offset_ = 0;  // file offset of the byte after buf_'s content
  uint64_t size_ = 0;    // the file's size at opening; nothing past it is read
};
