// The exported C functions: a shim that keeps C++ exceptions inside.
#include <exception>
#include <new>

#include "add.h"
#include "delzip.h"

extern "C" DZ_EXPORT int DZ_Version(void) { return DZ_VERSION; }

extern "C" DZ_EXPORT int DZ_Add(const DZAddRequest* request) {
  if (request == nullptr || request->struct_size < sizeof(DZAddRequest)) return DZ_ERR_STRUCTURE;
  try {
    return delzip::AddFiles(*request);
  } catch (const std::bad_alloc&) {
    return DZ_ERR_MEMORY;
  } catch (...) {
    return DZ_ERR_EXCEPTION;
  }
}
