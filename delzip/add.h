// The add transaction behind DZ_Add.
#pragma once

#include "delzip.h"

namespace delzip {

// Carries out one add request; see DZ_Add for the result.
int AddFiles(const DZAddRequest& request);

}  // namespace delzip
