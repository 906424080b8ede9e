/*
 * Writes diagnostic lines to standard output and turns exceptions into the one-line text those
 * lines carry. Apart from two fixed texts, an error is first brought into an ErrorValue, a kind
 * with its arguments, which repr then prints. describe picks the kind from the exception's dynamic
 * type, and describe_current feeds it the exception being handled.
 */
#include "common/diag.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "common/repr.h"

namespace velkor {

namespace {

std::string os_kind(int err) {
    switch (err) {
        case ENOENT:
            return "FileNotFoundError";
        case EEXIST:
            return "FileExistsError";
        case EACCES:
        case EPERM:
            return "PermissionError";
        case ENOTDIR:
            return "NotADirectoryError";
        case EISDIR:
            return "IsADirectoryError";
        case EINTR:
            return "InterruptedError";
        case ECHILD:
            return "ChildProcessError";
        case ETIMEDOUT:
            return "TimeoutError";
        default:
            return "OSError";
    }
}

std::string error_text(int err) {
    // std::error_code gives the same text as strerror without its thread-safety issues.
    return std::error_code(err, std::generic_category()).message();
}

}  // namespace

void diag(std::string_view line) {
    std::string s(line);
    s += '\n';
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

void diag(std::string_view tag, std::string_view text) {
    std::string s;
    s.reserve(tag.size() + text.size() + 3);
    s += '[';
    s += tag;
    s += "] ";
    s += text;
    diag(s);
}

KindError::KindError(std::string kind, const std::string& message)
    : std::runtime_error(message), value_{std::move(kind), {Value(message)}} {}

// The base is built before value_, so kind is copied there before it is moved from. what() then
// returns only the kind; the arguments are reached through value().
KindError::KindError(std::string kind, std::vector<Value> args)
    : std::runtime_error(kind), value_{std::move(kind), std::move(args)} {}

ErrorValue os_error_value(int err) {
    return ErrorValue{os_kind(err), {Value(err), Value(error_text(err))}};
}

std::string describe(const std::exception& e) {
    // KindError and system_error both derive from runtime_error, so they must be tested before the
    // last line, which would reduce them to what().
    if (auto* k = dynamic_cast<const KindError*>(&e)) return repr(Value(k->value()));
    if (auto* s = dynamic_cast<const std::system_error*>(&e)) {
        const std::error_code& code = s->code();
        if (code.category() == std::generic_category() || code.category() == std::system_category())
            return repr(Value(os_error_value(code.value())));
        return repr(Value(ErrorValue{"OSError", {Value(code.value()), Value(code.message())}}));
    }
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "MemoryError()";
    // std::stoi reports text without digits as invalid_argument, hence ValueError, and a number
    // too large for int as out_of_range, hence OverflowError.
    if (dynamic_cast<const std::invalid_argument*>(&e) || dynamic_cast<const std::domain_error*>(&e))
        return repr(Value(ErrorValue{"ValueError", {Value(e.what())}}));
    if (dynamic_cast<const std::length_error*>(&e) || dynamic_cast<const std::out_of_range*>(&e))
        return repr(Value(ErrorValue{"OverflowError", {Value(e.what())}}));
    return repr(Value(ErrorValue{"RuntimeError", {Value(e.what())}}));
}

std::string describe_current() {
    try {
        // Rethrows so the type can be examined again; with no exception being handled, this calls
        // std::terminate.
        throw;
    } catch (const std::exception& e) {
        return describe(e);
    } catch (...) {
        return "RuntimeError('unknown error')";
    }
}

}  // namespace velkor
