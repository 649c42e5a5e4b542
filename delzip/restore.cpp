#include "restore.h"

namespace delzip {

int RestorePackage(const DZRestoreRequest& request, RestoreMode) {
  if (request.callback != nullptr) {
    request.callback(request.callback_ctx, DZ_CB_ERROR, "Cannot give the package back: this build cannot yet.", 0, 0);
  }
  return DZ_ERR_ABORT;
}

}  // namespace delzip
