#pragma once
// The template databases the system ships, built by our own page writer from the fixed rows
// rekordbox puts into every export: colours, columns, tables 17 and 18 (and the default My Tag
// categories of exportExt.pdb). No rekordbox file is copied; the rows below are the facts.

#include <filesystem>
#include <vector>

#include "djcore/pioneerdb/le_bytes.hpp"

namespace djcore::pioneerdb {

inline constexpr const char* TEMPLATE_MIN = "template_min.pdb";
inline constexpr const char* TEMPLATE_RB = "template_rb.pdb";
inline constexpr const char* TEMPLATE_EXT = "template_rb_ext.pdb";

// write_pdb's template: keys, colours, columns and tables 17 and 18, each as one index page at
// 2t+1 and one data page at 2t+2. The keys are the 24 key names in Camelot order (id 1 = 1A).
Bytes template_min_pdb();

// An empty export.pdb as rekordbox starts one: the fixed colour, column, 17 and 18 tables and
// nothing else.
Bytes template_rb_pdb();

// An empty exportExt.pdb: the default My Tag categories and tags.
Bytes template_rb_ext_pdb();

// Writes the three templates into `folder` under their file names; returns their paths.
std::vector<std::filesystem::path> write_templates(const std::filesystem::path& folder);

}  // namespace djcore::pioneerdb
