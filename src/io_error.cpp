/*
 * Turns a system error number into the exception that stops the run, and words its message for the
 * error box.
 */
#include "io_error.h"

EInOutError::EInOutError(int code, std::string path)
    : std::runtime_error(IoErrorMessage(code)), code_(code), path_(std::move(path)) {}

std::string IoErrorMessage(int code) {
  switch (code) {
    case 2: return "File not found";
    case 3: return "Invalid filename";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    default: return "I/O error " + std::to_string(code);
  }
}

void ThrowIoError(int err, const std::string& path) { throw EInOutError(WindowsErrorFromErrno(err, path), path); }

std::string ErrorBoxText(const std::string& message) {
  // The cast keeps bytes above 127 from comparing as negative where char is signed.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}
