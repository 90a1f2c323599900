#pragma once
// A stand-in yt-dlp on PATH (there is no internet here). Searches answer with the candidate
// lines of yt.txt / sc.txt; downloads make real audio with ffmpeg and leave a thumbnail behind
// like the real one; links containing "fail" fail like an unavailable video. Every call's
// arguments are appended to calls.log.

#include <filesystem>
#include <string>

#include "support/temp_home.hpp"

namespace korvel_test {

class FakeYtdlp {
  public:
    FakeYtdlp() : path_env_("PATH", (dir_.path() / "bin").string() + ":/usr/bin:/bin") {
        write_script(dir_.path() / "bin/yt-dlp", R"(
D=")" + dir_.path().string() + R"("
printf '%s\n' "$*" >> "$D/calls.log"
last=""; for a in "$@"; do last="$a"; done
case " $* " in
  *" --flat-playlist "*)
    case "$last" in ytsearch5:*) cat "$D/yt.txt" 2>/dev/null;; scsearch5:*) cat "$D/sc.txt" 2>/dev/null;; esac
    exit 0;;
  *" --skip-download "*) printf 'Link Artist\tLink Title\t215\n'; exit 0;;
esac
fmt=mp3; out=""; prev=""
for a in "$@"; do
  case "$prev" in --audio-format) fmt="$a";; -o) out="$a";; esac
  prev="$a"
done
base="${out%.%(ext)s}"
: > "$base.webp"
case "$last" in *fail*) echo "ERROR: [youtube] $last: Video unavailable" >&2; exit 1;; esac
ffmpeg -nostdin -v error -y -f lavfi -i "sine=f=440:d=8" -b:a 192k "$base.$fmt" || exit 1
)");
    }
    const std::filesystem::path& dir() const { return dir_.path(); }
    void youtube(const std::string& lines) { write_text(dir_.path() / "yt.txt", lines); }
    void soundcloud(const std::string& lines) { write_text(dir_.path() / "sc.txt", lines); }
    std::string calls() const { return read_text(dir_.path() / "calls.log"); }

  private:
    TempDir dir_;
    ScopedEnv path_env_;
};

}  // namespace korvel_test
