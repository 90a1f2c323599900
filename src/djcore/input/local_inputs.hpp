#pragma once
// Which lines of the input box are the user's own files rather than links or searches.

#include <filesystem>
#include <string>
#include <vector>

namespace djcore::input {

// The lines that name an existing folder or audio file (quotes, file:// links and ~ allowed).
std::vector<std::filesystem::path> local_inputs(const std::string& text);

}  // namespace djcore::input
