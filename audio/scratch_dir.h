// The player's scratch folder and the files written into it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace velkor {

// Creates a new, uniquely named folder "<prefix><random>" under `root` (the system's temporary
// folder when empty), readable by its owner only where the platform allows. Throws on failure.
std::filesystem::path make_scratch_dir(const std::string& prefix, const std::filesystem::path& root = {});

// Writes `bytes` to `file`, replacing it. Throws an OS error on failure.
void write_file(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);

// Removes a folder and everything in it, ignoring errors.
void remove_tree_quietly(const std::filesystem::path& dir) noexcept;

}  // namespace velkor
