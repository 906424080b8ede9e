// How the radio transports write a caught failure in their diagnostic lines: its text (the
// message alone) or its description (kind and text in printed form, e.g. RadioError('...')).
#pragma once

#include <exception>
#include <string>

namespace velkor {

// The failure's kind: RadioTimeout, RadioError, ValueError, OSError or Error.
std::string error_kind(const std::exception& e);
std::string error_text(const std::exception& e);
std::string error_description(const std::exception& e);
// The same for an exception_ptr (an unknown throw gives kind Error and text "unknown error").
std::string error_text(const std::exception_ptr& e);
std::string error_description(const std::exception_ptr& e);

}  // namespace velkor
