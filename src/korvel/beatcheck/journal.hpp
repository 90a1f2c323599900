#pragma once
// The Dizovaro Zed journal: one JSON line per beat-check approval or withdrawal, holding grid
// numbers and an anonymous file fingerprint only — no audio, no path. It stays on the machine.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvel {

// Fields of one event in their order; a null value stands for an absent one.
using JournalFields = std::vector<std::pair<std::string, nlohmann::json>>;

std::filesystem::path journal_path();  // <app support>/dizovaro-zed/events.jsonl

// The line for one event: "ts" (local time), "app" (the version), "kind", then `fields`, with
// ", " and ": " between items, non-ASCII as it is, ending in a line break.
std::string journal_line(const std::string& ts, const std::string& kind,
                         const JournalFields& fields);

// Appends the event in one write; file-system errors are ignored.
void lab_record(const std::string& kind, const JournalFields& fields);

// {"verified": number of "verify" lines}; 0 without a journal.
nlohmann::json lab_stats();

// SHA-1 over the size as decimal text, the first MiB and, for files above 1,114,112 bytes, the
// last 64 KiB; 40 lower-case hex digits, nothing when the file cannot be read.
std::optional<std::string> track_id(const std::filesystem::path& path);

}  // namespace korvel
