// plantclaim PACKAGE BYTES
//
// Rewrites the keep record an install left in PACKAGE so that it claims a
// whole original of BYTES zeros kept in an origin record (as a rewrite
// keeps one), every check sum and hash valid: a pack's own package whose
// records claim far more than it holds (tests/common/planted_keep.h). Exit
// code 1 when the package holds no keep record of ours, or is a zip64 one.
#include <cstdio>
#include <cstdlib>

#include "planted_keep.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PACKAGE BYTES\n", argv[0]);
    return 2;
  }
  const uint64_t claimed = std::strtoull(argv[2], nullptr, 10);
  const bool planted = planted::Replant(argv[1], {[claimed](zipcore::Keep& keep, zipcore::ByteBuffer& origin) {
                                                    planted::ClaimZeros(keep, origin, claimed);
                                                  },
                                                  nullptr});
  if (!planted) {
    std::fprintf(stderr, "%s: no keep record of ours in a classic package, or it cannot be written\n", argv[1]);
    return 1;
  }
  return 0;
}
