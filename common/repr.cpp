#include "common/repr.h"
