/*
 * Exports the named playlists to a USB stick. It plans destinations, renders each unique source to
 * an mp3 in a cache folder, copies the cache files onto the stick and removes outdated files from
 * the playlist folders. It then writes rekordbox.xml and, when the options supply a callback, a
 * Pioneer database. The cache mirrors the stick's Music tree, so cache_path finds a file's cache
 * copy from its destination alone. Renders run through for_each_in_order with the worker count
 * from the options. Failures of single tracks, copies and the database are collected in Summary
 * instead of being thrown.
 */
#include <fmt/format.h>

#include <set>

#include "djcore/common/ordered_pool.hpp"
#include "djcore/common/unicode.hpp"
#include "djcore/pioneer/usb_export.hpp"
#include "djcore/platform/platform.hpp"
#include "djcore/process/process.hpp"
#include "djcore/tools/files.hpp"

namespace djcore::pioneer {

namespace fs = std::filesystem;

namespace {

// One per render job, passed from the worker to the result callback; it carries the exception
// message so that no render error escapes the worker.
struct RenderResult {
    bool ok = true;
    std::string error;
};

// With music "/u/Music", dest "/u/Music/Set/001 - A.mp3" and cache "~/c", this gives "~/c/Set/001
// - A.mp3".
fs::path cache_path(const fs::path& cache, const Plan& plan, const fs::path& dest) {
    return cache / dest.lexically_relative(plan.music);
}

// Files in the playlist folders that the playlists no longer hold.
int clean_up(const Plan& plan, const std::set<std::string>& wanted) {
    // A set collapses playlists that share a folder. A folder that cannot be read sets ec and
    // yields no entries.
    std::set<fs::path> folders;
    for (const auto& [name, tracks] : plan.playlists) folders.insert(plan.music / fat_name(name));
    int removed = 0;
    for (const auto& folder : folders) {
        std::error_code ec;
        std::vector<fs::path> outdated;
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            const std::string name = e.path().filename().string();
            // Skips non-regular entries and hidden names starting with '.'. Names are compared in
            // NFC because the stick may return another Unicode normalisation than the one that was
            // written.
            if (!e.is_regular_file() || name.rfind('.', 0) == 0) continue;
            if (!wanted.count(nfc(e.path().string()))) outdated.push_back(e.path());
        }
        // Paths are collected first and removed after the iteration, so the directory does not
        // change while it is being walked. Failed removals are not counted.
        for (const auto& f : outdated) removed += fs::remove(f, ec) ? 1 : 0;
    }
    return removed;
}

}  // namespace

Summary export_playlists_to_usb(const std::vector<std::string>& names, const fs::path& usb_in,
                                const ExportOptions& o) {
    // A no-op default, so later log calls need no check.
    const LogFn log = o.log ? o.log : LogFn([](const std::string&) {});
    const auto status = [&](const std::string& s) {
        if (o.status) o.status(s);
    };
    // Trailing slashes are dropped but a lone "/" is kept, because the loop stops at one
    // character.
    std::string root = usb_in.string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    const fs::path usb(root);
    if (!fs::is_directory(usb)) {
        throw Error(ErrorKind::NotFound, root + " does not exist (USB stick not mounted?)");
    }

    Plan plan = plan_usb_export(names, usb, log, o.read);
    std::size_t rows = 0;
    for (const auto& [n, t] : plan.playlists) rows += t.size();
    // Counts jobs that are not plain mp3 files, comparing the extension case-insensitively; the
    // rest are reported as mp3 copies.
    const auto encode = std::count_if(plan.jobs.begin(), plan.jobs.end(), [](const RenderJob& j) {
        std::string ext = j.source.extension().string();
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return !(j.mode == Mode::File && ext == ".mp3");
    });
    log(
        fmt::format("{} playlist(s), {} tracks, {} unique sources ({} to encode to mp3, {} mp3 "
                    "copies), {} duplicated across playlists, {} missing",
                    plan.playlists.size(), rows, plan.jobs.size(), encode,
                    plan.jobs.size() - static_cast<std::size_t>(encode), plan.copies.size(),
                    plan.missing.size()));
    for (const auto& [pl, loc] : plan.missing) log(fmt::format("  MISSING [{}] {}", pl, loc));

    Summary summary;
    summary.missing = plan.missing;
    // With no jobs nothing is created: no folders, no cleanup and no rekordbox.xml.
    if (plan.jobs.empty()) {
        log("Nothing to do.");
        return summary;
    }

    fs::create_directories(plan.music);
    for (const auto& [name, t] : plan.playlists)
        fs::create_directories(plan.music / fat_name(name));
    const fs::path cache = o.cache.value_or(CACHE_DIR());
    std::vector<const RenderJob*> todo;
    for (const auto& j : plan.jobs) {
        const fs::path cached = cache_path(cache, plan, j.dest);
        // A job is skipped when either its cache file or its file on the stick is at least as new
        // as the source.
        if (_fresh(cached, j.source) || _fresh(j.dest, j.source)) continue;
        fs::create_directories(cached.parent_path());
        todo.push_back(&j);
    }
    const int n = static_cast<int>(todo.size());
    log(fmt::format("\nRendering to mp3: {} (already done: {})", n,
                    plan.jobs.size() - todo.size()));
    status(fmt::format("Rendering to mp3 (0/{})…", n));

    int done = 0, failed = 0;
    // Render errors are caught inside the worker, so only other exceptions reach this handler; it
    // cancels running child processes before passing the exception on.
    try {
        for_each_in_order<RenderResult>(
            todo.size(), std::max(1u, o.parallel),
            [&](std::size_t i) {
                RenderResult r;
                try {
                    render_mp3(todo[i]->source, todo[i]->mode,
                               cache_path(cache, plan, todo[i]->dest), o.ffmpeg);
                } catch (const std::exception& e) {
                    r = {false, e.what()};
                }
                return r;
            },
            [&](std::size_t i, RenderResult& r) {
                ++done;
                if (!r.ok) {
                    ++failed;
                    summary.errors.emplace_back(todo[i]->source.string(), r.error);
                    log(fmt::format("  ERROR {}: {}", todo[i]->source.filename().string(),
                                    r.error));
                }
                if (o.progress) o.progress(done, n);
                status(fmt::format("Rendering to mp3 ({}/{})…", done, n));
            });
    } catch (...) {
        process::cancel_active_procs();
        throw;
    }
    summary.rendered = n - failed;

    // Every destination with the cache file of its job.
    std::vector<std::pair<fs::path, fs::path>> targets;
    // Each job's destination is paired with its own cache file. Every duplicate destination in
    // copies is paired with the cache file of the job's first destination, so it is copied without
    // a second render.
    for (const auto& j : plan.jobs) targets.emplace_back(j.dest, cache_path(cache, plan, j.dest));
    for (const auto& [first, more] : plan.copies) {
        targets.emplace_back(more, cache_path(cache, plan, first));
    }
    const int total = static_cast<int>(targets.size());
    log(fmt::format("\nCopying to the USB stick: {} files…", total));
    for (int i = 1; i <= total; ++i) {
        const auto& [target, cached] = targets[static_cast<std::size_t>(i - 1)];
        // A target whose cache file does not exist, such as one whose render failed, is skipped. A
        // target already at least as new as its cache file is not copied again.
        if (fs::exists(cached) && !_fresh(target, cached)) {
            // A full or pulled stick fails this copy; the tracks after it still get their turn.
            try {
                tools::copy_into_place(cached, target, ".part.mp3");
                ++summary.copied;
            } catch (const fs::filesystem_error& e) {
                log("  copy failed: " + target.filename().string() + " (" + e.what() + ")");
                summary.errors.emplace_back(target.string(), e.what());
            }
        }
        if (o.progress) o.progress(i, total);
        // Status is updated every tenth file and after the last one; progress is reported for
        // every file.
        if (i % 10 == 0 || i == total)
            status(fmt::format("Copying to the USB stick ({}/{})…", i, total));
    }
    log(fmt::format("Copied: {} new, {} were already there", summary.copied,
                    total - summary.copied));

    std::map<std::string, fs::path> on_stick;
    for (const auto& [loc, dest] : plan.dest_map) {
        // Keeps only the destinations that now exist, in the spelling the stick returns, so
        // rekordbox.xml names files as the filesystem stored them.
        if (fs::exists(dest)) on_stick[loc] = _ondisk_spelling(dest);
    }
    plan.dest_map = std::move(on_stick);

    std::set<std::string> wanted;
    for (const auto& [target, cached] : targets) wanted.insert(nfc(target.string()));
    if (const int k = clean_up(plan, wanted); k > 0) {
        log(fmt::format("Cleaned up from the playlist folders: {} outdated files", k));
    }
    // dot_clean -m merges and removes the "._" files that macOS leaves on non-Apple filesystems. A
    // failure or time-out is ignored.
    if (platform::current_os() == platform::Os::MacOS) {
        try {
            process::_run({"dot_clean", "-m", usb.string()}, {.timeout = 60.0});
        } catch (const std::exception&) {
            // Resource-fork leftovers are cosmetic; the export stands without this.
        }
    }

    const fs::path xml = usb / "rekordbox.xml";
    summary.tracks = write_rekordbox_xml(plan.playlists, plan.dest_map, xml);
    summary.xml = xml;
    log(fmt::format("\nrekordbox.xml: {} tracks, {} playlist(s) → {}", summary.tracks,
                    plan.playlists.size(), xml.string()));

    if (o.pioneer_db) {
        status("Writing Pioneer database (waveforms)…");
        log("\nWriting Pioneer database (export.pdb + ANLZ) — experimental…");
        try {
            // Its errors go into the summary under "PIONEER" rather than ending the export.
            o.pioneer_db(usb, plan.playlists, plan.dest_map, log, o.progress);
        } catch (const std::exception& e) {
            log(fmt::format("  Pioneer database failed: {}", e.what()));
            summary.errors.emplace_back("PIONEER", e.what());
        }
    }
    log(fmt::format("DONE — {} errors, {} missing", summary.errors.size(), summary.missing.size()));
    for (const auto& [src, msg] : summary.errors) log(fmt::format("  ERROR {}: {}", src, msg));
    return summary;
}

}  // namespace djcore::pioneer
