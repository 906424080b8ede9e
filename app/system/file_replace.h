// Replacing a small file whole: the text goes to "<path>.tmp" first and is renamed over the file,
// so that a crash or a full disk leaves the old file as it was, never half of the new one.
// Any thread (one writer per path).
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace velkor {

// The error of the first step that failed; the temporary file is gone either way.
std::error_code replace_file(const std::filesystem::path& path, std::string_view text);

}  // namespace velkor
