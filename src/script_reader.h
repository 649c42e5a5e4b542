// Reads an install script line by line, the way the game's platform reads
// text files: LF or CR LF ends a line, a CR elsewhere is dropped, a Ctrl-Z
// at the start of a line ends the text, and lines have no length limit. A
// UTF-8 byte-order mark at the very start of the file is skipped. A file
// that opens with a UTF-16 byte-order mark (Notepad's "Unicode", little- or
// big-endian) is read as text: its lines come out in UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file.h"

class ScriptReader {
 public:
  // How the script's bytes are read, by the mark at its start.
  enum class Encoding {
    kBytes,    // no byte-order mark: the bytes as written
    kUtf8Bom,  // a UTF-8 mark, skipped; the bytes after it as written
    kUtf16Le,  // UTF-16, little-endian, read as UTF-8
    kUtf16Be,  // UTF-16, big-endian, read as UTF-8
  };
  // How a check names an encoding.
  static const char* EncodingName(Encoding encoding);

  // Opens path (taken as given; the caller resolves it) read-only. It must
  // be a regular file (a link to one is followed): a FIFO, a device or a
  // folder throws "File access denied". Only the bytes the file holds at
  // this moment are read, so that another program appending to it cannot
  // keep the run going. Throws EInOutError when it cannot be opened.
  void Open(const std::string& path);

  // The script's size when it was opened: all that will be read.
  uint64_t size() const { return size_; }
  // How many of those bytes the lines read so far came from (within a
  // UTF-16 script's buffer, an estimate).
  uint64_t position() const;
  // How the script is read; known once the first line has been read.
  Encoding encoding() const { return encoding_; }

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
  // Reads the next bytes of the file into raw_, after those kept there.
  size_t ReadRaw();
  // Turns the whole UTF-16 code units of raw_ into UTF-8 in buf_, keeping a
  // unit's odd byte or a pair's first half for the next read.
  void DecodeUtf16(bool at_end);

  zipcore::File file_;
  std::string path_;
  std::vector<char> buf_;
  size_t pos_ = 0;       // next unread byte in buf_
  size_t end_ = 0;       // bytes held in buf_
  uint64_t offset_ = 0;  // file offset of the byte after buf_'s content
  uint64_t size_ = 0;    // the file's size at opening; nothing past it is read
  Encoding encoding_ = Encoding::kBytes;
  // UTF-16 only: the file's bytes not yet decoded, and where buf_'s
  // content came from in the file.
  std::vector<char> raw_;
  size_t raw_kept_ = 0;
  uint64_t buf_from_ = 0;
};
