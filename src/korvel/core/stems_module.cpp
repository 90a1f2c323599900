/*
 * Adapts the djcore stems library to the StemSplitter interface that the flows call. Most
 * overrides forward to one library function, and the split calls first wrap the preset in
 * SplitOptions. The pack installer handed to make_stem_splitter is stored once and passed to both
 * environment checks. ensure_env always returns true, because the built-in splitter covers the
 * case where no pack can be installed. ensure_vocal_env can return false. link_stems runs three
 * Mixxx database steps in a fixed order: colour the stems, swap the playlist to them, then hide
 * the originals.
 */
#include "korvel/core/stems_module.hpp"

#include "djcore/mixxxdb/stems.hpp"
#include "djcore/stems/club.hpp"
#include "djcore/stems/presets.hpp"
#include "djcore/stems/separate.hpp"

namespace korvel {

namespace {

namespace stems = djcore::stems;

class StemsModule final : public StemSplitter {
  public:
    explicit StemsModule(stems::InstallPackFn install_pack) : install_(std::move(install_pack)) {}

    // The ML environment comes from an installed pack only: building it with pip would stall
    // the set for gigabytes of downloads, and the built-in splitter covers its absence.
    bool ensure_env(const djcore::LogFn& log) override {
        // The pack install is attempted through install_, but its result is not checked. Whether
        // the library reports stems as available afterwards decides whether the fallback note is
        // logged.
        stems::ensure_stems_pack(log, install_);
        if (!stems::stems_available()) log(stems::DSP_MODEL_NOTE);
        return true;
    }
    bool ensure_vocal_env(const djcore::LogFn& log) override {
        // The vocal models need the ML environment. Without it, false is returned before any UVR
        // install is tried.
        if (!stems::stems_available()) return false;
        // This is true only when ensure_uvr_env yields a value.
        return stems::ensure_uvr_env(log, install_).has_value();
    }
    bool preset_is_hybrid(const std::string& preset) const override {
        return stems::stem_preset(preset).hybrid();
    }
    void split_one(const Path& file, const std::string& preset, const djcore::LogFn& log) override {
        // Only the preset is set; every other SplitOptions field keeps its default.
        stems::SplitOptions options;
        options.preset = preset;
        stems::split_one_stem(file, std::nullopt, options, log);
    }
    void link_stems(const Path& folder, const Paths& extra, const djcore::LogFn& log) override {
        // The extra paths are passed to the playlist swap and the hiding step, but not to
        // colouring.
        djcore::mixxxdb::mark_stems_color(folder, djcore::mixxxdb::STEM_COLOR, log);
        djcore::mixxxdb::swap_playlist_to_stems(folder, std::nullopt, log, extra);
        djcore::mixxxdb::hide_originals_with_stems(folder, log, extra);
    }
    void make_club_dir(const Path& folder, const std::string& set_name, const djcore::LogFn& log,
                       const djcore::ProgressFn& progress) override {
        stems::make_club_dir(folder, set_name, log, progress);
    }

    int split_dir(const Path& folder, const std::string& preset, const djcore::LogFn& log,
                  const djcore::ProgressFn& progress) override {
        stems::SplitOptions options;
        options.preset = preset;
        return stems::split_stems_dir(folder, options, log, progress);
    }
    int split_playlist(const std::string& playlist, const Paths& files, const std::string& preset,
                       const djcore::LogFn& log, const djcore::ProgressFn& progress) override {
        stems::SplitOptions options;
        options.preset = preset;
        return stems::split_stems_playlist(playlist, options, log, progress, files);
    }
    void make_club_playlist(const std::string& playlist, const djcore::LogFn& log,
                            const djcore::ProgressFn& progress) override {
        stems::make_club_playlist(playlist, log, progress);
    }

  private:
    // This is the pack installer shared by ensure_env and ensure_vocal_env.
    stems::InstallPackFn install_;
};

}  // namespace

// StemsModule sits in an anonymous namespace, so this factory is the only way to obtain one. The
// installer is moved into it.
std::unique_ptr<StemSplitter> make_stem_splitter(stems::InstallPackFn install_pack) {
    return std::make_unique<StemsModule>(std::move(install_pack));
}

}  // namespace korvel
