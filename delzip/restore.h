// Giving a package back as it was before the first install that changed it
// (DZ_Restore, DZ_PlanRestore).
#pragma once

#include "delzip.h"

namespace delzip {

enum class RestoreMode {
  kRestore,   // DZ_Restore: the package is given back
  kPlanOnly,  // DZ_PlanRestore: every check, then what it would write
};

int RestorePackage(const DZRestoreRequest& request, RestoreMode mode = RestoreMode::kRestore);

}  // namespace delzip
