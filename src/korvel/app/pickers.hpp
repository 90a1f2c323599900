#pragma once
// The system's file pickers, as the window offers them. A page in a browser has none: the
// bridge then answers "nothing chosen" and the page takes typed paths.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

struct FilePickers {
    // Opens a folder picker at `start`; the chosen folder, or nothing when cancelled.
    std::function<std::optional<std::string>(const std::filesystem::path& start)> choose_folder;
    // Opens a picker for several audio files at `start`; empty when cancelled.
    std::function<std::vector<std::string>(const std::filesystem::path& start)> choose_audio_files;
};

// Where a folder picker opens: the wanted folder when it exists, else the home folder.
std::filesystem::path picker_start_folder(const std::string& wanted,
                                          const std::filesystem::path& home);

// "Audio (*.mp3;*.m4a;…)": the audio filter's name as the picker shows it.
std::string audio_filter_name();

// One case-insensitive glob per audio ending ("*.[mM][pP]3"), so "TRACK.MP3" is offered too.
std::vector<std::string> audio_filter_patterns();

}  // namespace korvel
