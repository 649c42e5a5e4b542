// What an append leaves in a package when it is cut short: its record
// beside the package, and the first local header it appended, which carries
// its token (zipcore/journal.h).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal.h"
#include "zip_format.h"

// The bytes of an appended local header named "new.txt", carrying token.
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

// Begins an append to the package at path, of size bytes, and writes its
// first header and `more` after it, as a kill after the first write leaves it.
inline zipcore::AddToken InterruptAnAppend(const std::string& path, uint64_t size,
                                           const zipcore::DeadRecords& dead = {}, const std::string& more = "") {
  zipcore::PackagePlace place;
  zipcore::ReachError why{};
  int err = 0;
  EXPECT_TRUE(zipcore::ReachPackage(path, "", &place, &why, &err)) << err;
  zipcore::File f;
  EXPECT_TRUE(f.Open(path, zipcore::File::Mode::kReadWrite));
  zipcore::AddToken token{};
  EXPECT_TRUE(zipcore::NewAddToken(&token));
  EXPECT_TRUE(zipcore::BeginAppend(place, f, size, token, dead, &err)) << err;
  const std::string bytes = MarkedHeader(token) + more;
  EXPECT_TRUE(f.WriteAt(size, bytes.data(), bytes.size()));
  return token;
}
