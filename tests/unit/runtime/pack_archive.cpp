/*
 * Helpers for archive tests: write_tgz writes the given members, in order, into a gzip-compressed
 * pax tar, and openssl_sha256 returns a file's SHA-256 as reported by the openssl command.
 */
#include "unit/runtime/pack_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "djcore/process/process.hpp"

namespace korvel_test {

void write_tgz(const std::filesystem::path& out, const std::vector<PackMember>& members) {
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    ASSERT_EQ(archive_write_open_filename(a, out.c_str()), ARCHIVE_OK);
    for (const auto& m : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.c_str());
        archive_entry_set_perm(e, m.mode);
        // Only 'f' carries data; 'l' and 'h' take content as the link target, 'c' and 'p' make
        // device and fifo entries, and any other type becomes an empty regular file.
        const bool has_data = m.type == 'f';
        archive_entry_set_size(e, has_data ? la_int64_t(m.content.size()) : 0);
        switch (m.type) {
            case 'd':
                archive_entry_set_filetype(e, AE_IFDIR);
                break;
            case 'l':
                archive_entry_set_filetype(e, AE_IFLNK);
                archive_entry_set_symlink(e, m.content.c_str());
                break;
            case 'h':
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_hardlink(e, m.content.c_str());
                break;
            case 'c':
                archive_entry_set_filetype(e, AE_IFCHR);
                break;
            case 'p':
                archive_entry_set_filetype(e, AE_IFIFO);
                break;
            default:
                archive_entry_set_filetype(e, AE_IFREG);
        }
        ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << m.name;
        if (has_data) archive_write_data(a, m.content.data(), m.content.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

std::string openssl_sha256(const std::filesystem::path& file) {
    const auto r = djcore::process::_run({"openssl", "dgst", "-sha256", "-r", file.string()});
    // With -r the output begins with the 64 hex digits of the digest.
    return r.out.substr(0, 64);
}

}  // namespace korvel_test
