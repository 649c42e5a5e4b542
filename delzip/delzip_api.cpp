// The exported C functions: a shim that keeps C++ exceptions inside.
#include <exception>
#include <new>

#include "add.h"
#include "delzip.h"
#include "restore.h"

extern "C" DZ_EXPORT int DZ_Version(void) { return DZ_VERSION; }

namespace {

// Turns whatever call throws into a result code, since no exception may cross the C boundary.
template <typename Request, typename Call>
int Run(const Request* request, Call call) {
  // A larger struct_size passes, as when fields were appended; a smaller one is refused before
  // fields it may lack are read.
  if (request == nullptr || request->struct_size < sizeof(Request)) return DZ_ERR_STRUCTURE;
  try {
    return call(*request);
  } catch (const std::bad_alloc&) {
    // Must precede the catch-all, which would report DZ_ERR_EXCEPTION instead.
    return DZ_ERR_MEMORY;
  } catch (...) {
    return DZ_ERR_EXCEPTION;
  }
}

}  // namespace

extern "C" DZ_EXPORT int DZ_Add(const DZAddRequest* request) {
  return Run(request, [](const DZAddRequest& r) { return delzip::AddFiles(r, delzip::AddMode::kAdd); });
}

extern "C" DZ_EXPORT int DZ_Plan(const DZAddRequest* request) {
  return Run(request, [](const DZAddRequest& r) { return delzip::AddFiles(r, delzip::AddMode::kPlanOnly); });
}

extern "C" DZ_EXPORT int DZ_Restore(const DZRestoreRequest* request) {
  return Run(request, [](const DZRestoreRequest& r) { return delzip::RestorePackage(r, delzip::RestoreMode::kRestore); });
}

extern "C" DZ_EXPORT int DZ_PlanRestore(const DZRestoreRequest* request) {
  // Shares RestorePackage with DZ_Restore; the mode alone tells a dry run from a write.
  return Run(request,
             [](const DZRestoreRequest& r) { return delzip::RestorePackage(r, delzip::RestoreMode::kPlanOnly); });
}
