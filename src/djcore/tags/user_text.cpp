/*
 * Writes and reads one named text field through the per-container editors of _apply_tags. The name
 * becomes "TXXX:name" for ID3, the freeform prefix plus the name for MP4, and stays as given for
 * Vorbis. Writing with a value sets the field and writing with nothing removes it; reading hands
 * all three keys to detail::read_field.
 */
#include "djcore/tags/user_text.hpp"

#include "djcore/tags/apply.hpp"
#include "djcore/tags/container.hpp"
#include "djcore/tags/id3_frames.hpp"
#include "djcore/tags/mp4_atoms.hpp"
#include "djcore/tags/readers.hpp"
#include "djcore/tags/tag_keys.hpp"

namespace djcore::tags {

namespace {

std::string txxx_key(std::string_view name) {
    return "TXXX:" + std::string(name);
}

std::string freeform_key(std::string_view name) {
    return std::string(mp4::FREEFORM_PREFIX) + std::string(name);
}

}  // namespace

void write_user_text(const std::filesystem::path& path, std::string_view name,
                     std::optional<std::string_view> value) {
    _apply_tags(
        path,
        [&](TagLib::ID3v2::Tag& t) {
            if (value)
                set_id3_text(t, txxx_key(name), *value);
            else
                remove_id3(t, txxx_key(name));
        },
        [&](TagLib::MP4::Tag& t) {
            if (value)
                set_mp4_text(t, freeform_key(name), *value);
            else
                t.removeItem(mp4_key(freeform_key(name)));
        },
        [&](VorbisTags& t) {
            // Vorbis takes the bare name, and VorbisTags upper-cases it on every access, so the
            // letter case of `name` does not matter for this container.
            if (value)
                t.set(name, *value);
            else
                t.remove(name);
        });
}

std::optional<std::string> read_user_text(const std::filesystem::path& path,
                                          std::string_view name) {
    // The keys are built by the same helpers the writer uses, so a field written above is looked
    // up under the same key here.
    return detail::read_field(path, txxx_key(name), freeform_key(name), name);
}

}  // namespace djcore::tags
