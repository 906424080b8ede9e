/*
 * Turns an errno value into text of the form Kind(number, message), such as FileNotFoundError(2,
 * ...) where ENOENT is 2; codes without a case of their own keep the kind OSError.
 */
#include "app/os_error.h"

#include <cerrno>
#include <cstring>

#include "common/repr.h"

namespace velkor {

std::string os_error_description(int err) {
    const char* kind = "OSError";
    switch (err) {
        case EACCES:
        case EPERM: kind = "PermissionError"; break;
        case ENOENT: kind = "FileNotFoundError"; break;
        case EEXIST: kind = "FileExistsError"; break;
        case EISDIR: kind = "IsADirectoryError"; break;
        case ENOTDIR: kind = "NotADirectoryError"; break;
        default: break;
    }
    return std::string(kind) + "(" + std::to_string(err) + ", " + repr_text(std::strerror(err)) + ")";
}

}  // namespace velkor
