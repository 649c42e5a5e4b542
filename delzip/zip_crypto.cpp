#include "zip_crypto.h"
