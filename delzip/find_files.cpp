#include "find_files.h"
