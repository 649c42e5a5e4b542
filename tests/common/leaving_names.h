// Names written relative to a folder, and whether and how each leaves it:
// the one table for everything that applies zipcore::LeavesFolder (the
// rule itself, a package line's name, a file line's spec).
#pragma once

#include "names.h"

struct LeavingName {
  const char* name;
  zipcore::Leaves leaves;
};

inline constexpr LeavingName kLeavingNames[] = {
    {"data.pak", zipcore::Leaves::kNo},
    {" data.pak ", zipcore::Leaves::kNo},
    {"", zipcore::Leaves::kNo},
    {"sub\\data.pak", zipcore::Leaves::kNo},
    {"a\\..\\b", zipcore::Leaves::kNo},
    {"a/./b/../../c.pak", zipcore::Leaves::kNo},
    {"..data.pak", zipcore::Leaves::kNo},
    {"1:x", zipcore::Leaves::kNo},  // no drive letter
    {"*.pak", zipcore::Leaves::kNo},
    {"\\data.pak", zipcore::Leaves::kAbsolute},
    {"/etc/passwd", zipcore::Leaves::kAbsolute},
    {"\\\\server\\share\\x.pak", zipcore::Leaves::kAbsolute},
    {"//server/share/x.pak", zipcore::Leaves::kAbsolute},
    {"C:\\data.pak", zipcore::Leaves::kDrive},
    {"c:data.pak", zipcore::Leaves::kDrive},
    {"..", zipcore::Leaves::kClimbs},
    {"..\\data.pak", zipcore::Leaves::kClimbs},
    {"../data.pak", zipcore::Leaves::kClimbs},
    {"a\\..\\..", zipcore::Leaves::kClimbs},
    {"sub/../..", zipcore::Leaves::kClimbs},
    {"sub\\..\\..\\data.pak", zipcore::Leaves::kClimbs},
    {"a/b/../../../c", zipcore::Leaves::kClimbs},
    {"Data\\sub\\..\\..\\..\\*.*", zipcore::Leaves::kClimbs},
};
