// Stand-ins for the companion library, built as libDelZip179.so into their
// own folders, so that the component's side of the boundary can be tested
// without the real engine: which version it reports, whether DZ_Add and
// DZ_Restore exist, and, for the scriptable one, what DZ_Add and DZ_Restore
// (and their plans) do.
//
// The scriptable library reads its script from the environment:
//   FAKE_DZ_RESULT   what DZ_Add and DZ_Restore return (default 1: one
//                    file added, or the package given back)
//   FAKE_DZ_LOG      a file that gets one line per request (see below)
//   FAKE_DZ_EVENTS   callbacks to make, ";"-separated: "E:text", "W:text", "P",
//                    and "R:done:total" (DZ_CB_PLANNED for the archive)
//   FAKE_DZ_REPLACE  a file copied over the archive before returning
//
// Its state (DZState) only says whether an add kept a session open in
// it: DZ_Recover then answers DZ_HELD (with no entries), DZ_Finish ends it
// and logs "finish" (with "run" for DZ_FINISH_RUN, which frees the state).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "delzip.h"

#ifndef FAKE_DZ_VERSION
#define FAKE_DZ_VERSION 179
#endif

extern "C" DZ_EXPORT int DZ_Version(void) { return FAKE_DZ_VERSION; }

struct DZState {
  uint32_t form;
  uint32_t size;
  bool session;
};

#ifndef FAKE_DZ_WITHOUT_ADD

namespace {

// Counts requests since the library was loaded: a library released after
// each add starts at 1 again.
int calls_since_load = 0;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

template <typename Request>
void RunEvents(const Request* r) {
  std::string events = Env("FAKE_DZ_EVENTS");
  size_t pos = 0;
  while (pos < events.size() && r->callback) {
    size_t end = events.find(';', pos);
    if (end == std::string::npos) end = events.size();
    std::string ev = events.substr(pos, end - pos);
    if (ev == "P") r->callback(r->callback_ctx, DZ_CB_PROGRESS, nullptr, 1, 2);
    if (ev.rfind("E:", 0) == 0) r->callback(r->callback_ctx, DZ_CB_ERROR, ev.c_str() + 2, 0, 0);
    if (ev.rfind("W:", 0) == 0) r->callback(r->callback_ctx, DZ_CB_WARNING, ev.c_str() + 2, 0, 0);
    if (ev.rfind("R:", 0) == 0) {
      const size_t colon = ev.find(':', 2);
      r->callback(r->callback_ctx, DZ_CB_PLANNED, r->archive, std::stoull(ev.substr(2, colon - 2)),
                  std::stoull(ev.substr(colon + 1)));
    }
    pos = end + 1;
  }
}

int Result() {
  std::string result = Env("FAKE_DZ_RESULT");
  return result.empty() ? 1 : std::atoi(result.c_str());
}

}  // namespace

// One log line: call|archive|root|spec|options|level|suffixes|comment|password|session
// (options without DZ_ADD_KEEP_OPEN; session: "open" when the request hands
// over the caller's state and keeps its session open, "-" otherwise)
extern "C" DZ_EXPORT int DZ_Add(const DZAddRequest* r) {
  ++calls_since_load;
  if (std::string log = Env("FAKE_DZ_LOG"); !log.empty()) {
    std::ofstream out(log, std::ios::app);
    const bool session = r->state != nullptr && (r->options & DZ_ADD_KEEP_OPEN) != 0;
    out << calls_since_load << '|' << r->archive << '|' << r->root_dir << '|' << r->spec << '|'
        << (r->options & ~DZ_ADD_KEEP_OPEN) << '|' << r->level << '|' << r->store_suffixes << '|'
        << std::string(r->comment, r->comment_length) << '|' << (r->password ? r->password : "(none)") << '|'
        << (session ? "open" : "-") << '\n';
  }
  RunEvents(r);
  std::string replace = Env("FAKE_DZ_REPLACE");
  if (!replace.empty()) {
    std::ifstream in(replace, std::ios::binary);
    std::ofstream(r->archive, std::ios::binary | std::ios::trunc) << in.rdbuf();
  }
  const int result = Result();
  if (r->state != nullptr && (r->options & DZ_ADD_KEEP_OPEN) != 0 && result > 0 && replace.empty()) {
    if (*r->state == nullptr) *r->state = new DZState{0x46414B45u, sizeof(DZState), false};
    (*r->state)->session = true;
  }
  return result;
}

namespace {

void LogFinish(const char* what) {
  if (std::string log = Env("FAKE_DZ_LOG"); !log.empty()) std::ofstream(log, std::ios::app) << "0|" << what << "|\n";
}

}  // namespace

extern "C" DZ_EXPORT int DZ_Recover(const DZPackageRequest* r) {
  if (*r->state != nullptr && (*r->state)->session) return DZ_HELD;
  return DZ_CLEAN;
}

extern "C" DZ_EXPORT int DZ_Finish(const DZPackageRequest* r) {
  if (*r->state == nullptr) return 0;
  if ((*r->state)->session) LogFinish("finish");
  (*r->state)->session = false;
  if ((r->options & DZ_FINISH_RUN) != 0) {
    LogFinish("finish run");
    delete *r->state;
    *r->state = nullptr;
  }
  return 0;
}

extern "C" DZ_EXPORT int DZ_Held(const DZState* state, DZHeldPackage* p) {
  if (state == nullptr || !state->session) return DZ_ERR_STRUCTURE;
  p->flags = DZ_HELD_SESSION;
  p->entries = 0;
  p->comment = "";
  p->comment_length = 0;
  return 0;
}

extern "C" DZ_EXPORT int DZ_HeldEntry(const DZState*, uint64_t, DZHeldEntry*) { return DZ_ERR_STRUCTURE; }

#ifndef FAKE_DZ_WITHOUT_RESTORE

namespace {

// One log line: call|restore|archive, or call|plan-restore|archive.
int Restore(const DZRestoreRequest* r, const char* what) {
  ++calls_since_load;
  if (std::string log = Env("FAKE_DZ_LOG"); !log.empty()) {
    std::ofstream(log, std::ios::app) << calls_since_load << '|' << what << '|' << r->archive << '\n';
  }
  RunEvents(r);
  return Result();
}

}  // namespace

extern "C" DZ_EXPORT int DZ_Restore(const DZRestoreRequest* r) { return Restore(r, "restore"); }
extern "C" DZ_EXPORT int DZ_PlanRestore(const DZRestoreRequest* r) { return Restore(r, "plan-restore"); }

#endif
#endif
