// What an add leaves in a package when it is cut short: its journal beside
// the package, the token record past the package's old end, and the first
// local header it wrote where the session's data starts, which carries the
// token (zipcore/records/journal.h).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "directory.h"
#include "journal.h"
#include "zip_format.h"

// The bytes of a local header named "new.txt", carrying token.
inline std::string MarkedHeader(const zipcore::AddToken& token) {
  zipcore::EntryRecord e;
  e.version_needed = 10;
  e.name = "new.txt";
  e.local_extra = zipcore::AddMarkExtra(token);
  std::vector<uint8_t> out;
  zipcore::ByteWriter w(&out);
  zipcore::WriteLocalHeader(w, e);
  return {out.begin(), out.end()};
}

inline zipcore::PackagePlace PlaceOf(const std::string& path) {
  zipcore::PackagePlace place;
  zipcore::ReachError why{};
  int err = 0;
  EXPECT_TRUE(zipcore::ReachPackage(path, "", &place, &why, &err)) << err;
  return place;
}

// Opens a session on the package at path (S1) into *state, as an add does.
inline void BeginASession(const std::string& path, zipcore::PackageState* state) {
  zipcore::File f;
  ASSERT_TRUE(f.Open(path, zipcore::File::Mode::kReadWrite));
  ASSERT_EQ(zipcore::ReadDirectory(f, &state->dir), zipcore::ReadError::kNone);
  int err = 0;
  ASSERT_TRUE(zipcore::BeginSession(PlaceOf(path), f, state->dir, &state->session, &err)) << err;
}

// Begins a session on the package at path, and writes its first header and
// `more` after it where the session's data starts, as a kill during the
// first add leaves it.
inline zipcore::AddToken InterruptASession(const std::string& path, const std::string& more = "") {
  zipcore::PackageState state;
  BeginASession(path, &state);
  const std::string bytes = MarkedHeader(state.session.token) + more;
  zipcore::File f;
  EXPECT_TRUE(f.Open(path, zipcore::File::Mode::kReadWrite));
  EXPECT_TRUE(f.WriteAt(state.session.data_start, bytes.data(), bytes.size()));
  return state.session.token;
}
