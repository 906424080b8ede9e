// The description of an operating-system error in printed form, as diagnostic lines show it:
// PermissionError(13, 'Permission denied').
#pragma once

#include <string>

namespace velkor {

std::string os_error_description(int err);

}  // namespace velkor
