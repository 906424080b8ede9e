#include "common/unicode.h"
