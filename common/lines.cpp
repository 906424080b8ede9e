#include "common/lines.h"
