#include "add.h"

namespace delzip {

int AddFiles(const DZAddRequest&) { return 0; }

}  // namespace delzip
