// The exported C functions: a shim that keeps C++ exceptions inside.
#include <exception>
#include <new>

#include "add.h"
#include "delzip.h"
#include "restore.h"
#include "session.h"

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

// A failed add whose undo could not be written leaves its journal to
// recovery. (An add's journal removal needs no folder flush, S4; a
// rewrite flushes the folder after its rename.) A give-back leaves its
// folder to be flushed at the run's end.
extern "C" DZ_EXPORT int DZ_Add(const DZAddRequest* request) {
  return Run(request, [](const DZAddRequest& r) {
    const int added = delzip::AddFiles(r, delzip::AddMode::kAdd);
    if (added < 0 && added != DZ_ERR_NO_ROOM) delzip::NoteLeft(r.state, r);
    return added;
  });
}

extern "C" DZ_EXPORT int DZ_Plan(const DZAddRequest* request) {
  return Run(request, [](const DZAddRequest& r) { return delzip::AddFiles(r, delzip::AddMode::kPlanOnly); });
}

extern "C" DZ_EXPORT int DZ_Restore(const DZRestoreRequest* request) {
  return Run(request, [](const DZRestoreRequest& r) {
    const int result = delzip::RestorePackage(r, delzip::RestoreMode::kRestore);
    if (result == DZ_RESTORED) delzip::NoteWritten(r.state, r.archive);
    return result;
  });
}

extern "C" DZ_EXPORT int DZ_PlanRestore(const DZRestoreRequest* request) {
  // Shares RestorePackage with DZ_Restore; the mode alone tells a dry run from a write.
  return Run(request,
             [](const DZRestoreRequest& r) { return delzip::RestorePackage(r, delzip::RestoreMode::kPlanOnly); });
}

extern "C" DZ_EXPORT int DZ_Recover(const DZPackageRequest* request) {
  return Run(request, [](const DZPackageRequest& r) { return delzip::RecoverForCaller(r); });
}

extern "C" DZ_EXPORT int DZ_Finish(const DZPackageRequest* request) {
  return Run(request, [](const DZPackageRequest& r) { return delzip::FinishForCaller(r); });
}

extern "C" DZ_EXPORT int DZ_Held(const DZState* state, DZHeldPackage* package) {
  return delzip::HeldPackage(state, package);
}

extern "C" DZ_EXPORT int DZ_HeldEntry(const DZState* state, uint64_t index, DZHeldEntry* entry) {
  return delzip::HeldEntry(state, index, entry);
}
