/*
 * Names a caught failure and renders it for log lines. The exception_ptr forms rethrow to get the
 * concrete exception back and hand it to the std::exception forms; a null pointer, or a throw of
 * some other type, falls through to fixed wording.
 */
#include "sync/meshcore/error_text.h"

#include <stdexcept>
#include <system_error>

#include "common/repr.h"
#include "common/value.h"
#include "radio/meshcore/blocking_client.h"

namespace velkor {

std::string error_kind(const std::exception& e) {
    // The order of the tests decides the name: a failure that matches both radio types is reported
    // as RadioTimeout, so the narrower test has to stay first.
    if (dynamic_cast<const meshcore::RadioTimeout*>(&e)) return "RadioTimeout";
    if (dynamic_cast<const meshcore::RadioError*>(&e)) return "RadioError";
    if (dynamic_cast<const std::invalid_argument*>(&e) || dynamic_cast<const std::out_of_range*>(&e))
        return "ValueError";
    if (dynamic_cast<const std::system_error*>(&e)) return "OSError";
    return "Error";
}

std::string error_text(const std::exception& e) {
    return e.what();
}

std::string error_description(const std::exception& e) {
    return repr(make_error(error_kind(e), e.what()));
}

std::string error_text(const std::exception_ptr& e) {
    try {
        if (e) std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return error_text(ex);
    } catch (...) {
    }
    return "unknown error";
}

std::string error_description(const std::exception_ptr& e) {
    try {
        if (e) std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return error_description(ex);
    } catch (...) {
    }
    return repr(make_error("Error", "unknown error"));
}

}  // namespace velkor
