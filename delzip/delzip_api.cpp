// The exported C functions: a shim that keeps C++ exceptions inside.
#include <exception>
#include <new>

#include "add.h"
#include "delzip.h"

extern "C" DZ_EXPORT int DZ_Version(void) { return DZ_VERSION; }

namespace {

int Run(const DZAddRequest* request, delzip::AddMode mode) {
  if (request == nullptr || request->struct_size < sizeof(DZAddRequest)) return DZ_ERR_STRUCTURE;
  try {
    return delzip::AddFiles(*request, mode);
  } catch (const std::bad_alloc&) {
    return DZ_ERR_MEMORY;
  } catch (...) {
    return DZ_ERR_EXCEPTION;
  }
}

}  // namespace

extern "C" DZ_EXPORT int DZ_Add(const DZAddRequest* request) { return Run(request, delzip::AddMode::kAdd); }

extern "C" DZ_EXPORT int DZ_Plan(const DZAddRequest* request) { return Run(request, delzip::AddMode::kPlanOnly); }
