#pragma once
// Runtime packs: prepared archives (interpreter, environments, programs, models) listed in a
// manifest on the packs server and installed on first use into the runtime folder.

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "djcore/common/callbacks.hpp"

namespace korvel::runtime {

// Packs that must be installed before another.
inline const std::map<std::string, std::vector<std::string>> REQUIRES = {
    {"beatgrid", {"python"}}, {"stems", {"python"}}, {"uvr", {"python"}}};

struct PackEntry {
    std::string name;
    std::string version;
    std::uint64_t size = 0;
    std::string url;
    std::string sha256;
    std::string title;               // the name when the manifest gives none
    std::vector<std::string> paths;  // top-level paths the archive installs
};

// A manifest entry, checked before anything is removed: the name and version become a file
// name and the paths are deleted recursively, so only plain names and relative paths inside
// the runtime folder (not the folder itself, "downloads" or "installed.json") are accepted.
// Throws std::runtime_error naming what is wrong.
PackEntry pack_entry(const nlohmann::json& entry);

// The addresses the manifest is looked for at, in order: KORVEL_PACKS_URL, the product's
// packs server, the checkout's "packs" folder (as file://) when it holds a manifest.
std::vector<std::string> pack_base_candidates();

// The manifest, cached for an hour unless forced; throws the last candidate's error.
nlohmann::json manifest(bool force = false);
// Forgets the cached manifest and the chosen base (tests, a changed KORVEL_PACKS_URL).
void forget_manifest();

// "installed.json": pack name -> installed version; empty when missing or unreadable.
std::map<std::string, std::string> installed();

// {dir, installed, packs: {name: {version, size}} or null, error: text or null}.
nlohmann::json status();

// Installs the pack and what it requires at the manifest's versions; true when all are
// there. One install at a time in the process.
bool ensure(const std::string& name, const djcore::LogFn& log);

// The progress lines of a download: at each MiB received and at the end, a line whenever the
// percentage enters another step of 5.
class DownloadProgress {
  public:
    DownloadProgress(std::uint64_t total, djcore::LogFn log)
        : total_(total), log_(std::move(log)) {}
    void add(std::uint64_t bytes);
    void finish();

  private:
    void report(std::uint64_t received);
    std::uint64_t total_;
    djcore::LogFn log_;
    std::uint64_t received_ = 0;
    long long last_percent_ = -1;
};

}  // namespace korvel::runtime
