#pragma once
// A package index on 127.0.0.1 in pip's "simple" layout, serving wheels the test zips itself
// from plain files (no build tools). PIP_INDEX_URL points at it from start() until the object
// goes; a package it was not given answers 404, so an empty index makes every install fail.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/local_http.hpp"
#include "support/temp_home.hpp"

namespace korvel_test {

class LocalPipIndex {
  public:
    // A pure-Python wheel of `name` `version` holding `files` (path inside the wheel ->
    // content); `entry_points` is the text of its entry_points.txt (console scripts), if any.
    void add_wheel(const std::string& name, const std::string& version,
                   const std::map<std::string, std::string>& files,
                   const std::string& entry_points = "");
    // Serves what was added and points pip here.
    void start();

  private:
    TempDir dir_;
    std::map<std::string, std::string> wheels_;  // package name -> wheel file name
    LocalHttpServer server_;
    std::optional<ScopedEnv> index_env_;
};

}  // namespace korvel_test
