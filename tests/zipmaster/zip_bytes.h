// What both component test programs share: packages written byte by byte (so
// a test can damage any field) and a host that records what the component
// shows. Files and the scratch folder come from temp_dir.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zip_host.h"

namespace ziptest {

struct TestEntry {
  std::string name;
  std::string data;
  std::string comment;
};

// A stored-only package and where its records start.
struct ZipBytes {
  std::string bytes;
  std::vector<size_t> central;  // offset of each central record
  size_t end = 0;               // offset of the end record
};

ZipBytes BuildZip(const std::vector<TestEntry>& entries, const std::string& archive_comment);

void PutU16(std::string& bytes, size_t at, uint16_t value);
void PutU32(std::string& bytes, size_t at, uint32_t value);

class RecordingHost : public TZipHost {
 public:
  void ShowZipMessage(TZipMessageKind kind, const std::string& text) override;
  void SetBusyCursor(bool busy) override { cursor.push_back(busy); }
  void ProcessMessages() override;

  // Each message as "E: text" (error) or "I: text" (information).
  std::vector<std::string> messages;
  std::vector<bool> cursor;
  int process_calls = 0;
  std::function<void()> on_process;  // runs inside ProcessMessages
};

}  // namespace ziptest
