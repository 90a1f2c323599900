#pragma once
// What a stick's device database holds, as JSON for users and support: tracks with their
// fields and names, the name tables, the playlist tree with its entries, and the My Tags of
// exportExt.pdb. A damaged file ends in PdbError.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "djcore/pioneerdb/rbpdb/pdb.hpp"

namespace djcore::pioneerdb {

struct StickFiles {
    std::optional<std::filesystem::path> export_pdb;
    std::optional<std::filesystem::path> export_ext;
};

// PATH may be a stick's root, its PIONEER or PIONEER/rekordbox folder, or one .pdb file
// (exportExt.pdb by name, any other as export.pdb). Throws PdbError when none is found.
StickFiles locate_stick_files(const std::filesystem::path& path);

nlohmann::ordered_json describe_export(const rbpdb::Database& db);
nlohmann::ordered_json describe_ext(const rbpdb::ExtDatabase& db);

// {"export.pdb": {...}, "exportExt.pdb": {...}} for the files found at PATH; with the library
// key also "exportLibrary.db" when the stick has one (or why it cannot be read).
nlohmann::ordered_json describe_stick(const std::filesystem::path& path,
                                      const std::optional<std::string>& library_key = {});

}  // namespace djcore::pioneerdb
