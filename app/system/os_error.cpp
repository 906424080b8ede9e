/*
 * Turns an errno number into the printed form of its error value.
 */
#include "app/system/os_error.h"

#include "common/diag.h"
#include "common/repr.h"

namespace velkor {

std::string os_error_description(int err) {
    return repr(Value(os_error_value(err)));
}

}  // namespace velkor
