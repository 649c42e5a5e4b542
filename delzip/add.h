// The add transaction behind DZ_Add.
#pragma once

#include "delzip.h"

namespace delzip {

enum class AddMode {
  kAdd,       // DZ_Add: the files go into the package
  kPlanOnly,  // DZ_Plan: every step up to writing, then the plan reported
};

// Carries out one add request; see DZ_Add and DZ_Plan for the result.
int AddFiles(const DZAddRequest& request, AddMode mode = AddMode::kAdd);

}  // namespace delzip
