/*
 * Reads a gzip-compressed tar through libarchive, turns each header into a Member (classify checks
 * the name, the link target and the kind), and then either only counts entries and declared file
 * sizes (check_archive) or writes each member through an Unpacker. The Unpacker holds one
 * descriptor on the runtime folder. It reaches each member's folder by resolving, by hand, the
 * links already on disk, then opening each step relative to the last with O_NOFOLLOW. Reader and
 * Unpacker walk the same stream: write_file pulls the current member's data blocks, so unpack must
 * run once per header, in order. Bytes written are totalled across the whole archive against the
 * limit.
 */
#include "korvel/runtime/safe_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace korvel::runtime {

namespace fs = std::filesystem;

namespace {

using Parts = std::vector<std::string>;

constexpr std::uint64_t MiB = 1024 * 1024;
// Following more links than this while resolving one path means a loop.
constexpr int MAX_LINK_HOPS = 40;

// Owns one descriptor, closes it on destruction and cannot be copied, so it is closed once. A
// negative value is held without closing, so callers test get() < 0.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Any refusal throws, which ends the whole check or unpack, not just this member.
[[noreturn]] void refuse(const std::string& member, const std::string& why) {
    throw UnpackError("Refused archive member '" + member + "': " + why);
}

std::string join(const Parts& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

// Empty parts are kept: "a/" gives "a" and "", "/x" gives "" and "x", and "" gives a single "".
// Callers skip them.
Parts split(const std::string& path) {
    Parts out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// A member's path inside the runtime folder: leading "/" dropped, "." and empty parts skipped;
// ".." is never accepted, whatever it would cancel.
Parts member_parts(const std::string& raw) {
    Parts out;
    for (auto& p : split(raw)) {
        if (p.empty() || p == ".") continue;
        if (p == "..") refuse(raw, "it climbs out of the runtime folder with \"..\"");
        out.push_back(std::move(p));
    }
    if (out.empty()) refuse(raw, "it has no name");
    return out;
}

// The environments' interpreters are replaced by links to the runtime's own on relocation, so
// the maker's links (pointing at the maker's machine) are simply not unpacked.
bool is_env_interpreter(const Parts& p) {
    // "envs/ml/bin/python3" matches; "envs/ml/bin/sub/python" and "envs/bin/python" do not.
    return p.size() == 4 && p[0] == "envs" && p[2] == "bin" && p[3].starts_with("python");
}

// A symbolic link's target, read from the member's folder, must stay inside.
void check_link_target(const std::string& raw, const Parts& member, const std::string& target) {
    // Checked on the names alone, before anything is on disk; links already on disk are followed
    // later by resolve. For the member a/b/l, the target "../../x" walks [a,b] → [a] → [] → [x]
    // and is accepted, while "../../../x" is refused at the third "..". An empty or absolute
    // target is refused outright.
    if (target.empty() || target.front() == '/')
        refuse(raw, "its link points out of the runtime folder");
    Parts at(member.begin(), member.end() - 1);
    for (const auto& p : split(target)) {
        if (p.empty() || p == ".") continue;
        if (p != "..") {
            at.push_back(p);
        } else if (at.empty()) {
            refuse(raw, "its link points out of the runtime folder");
        } else {
            at.pop_back();
        }
    }
}

// Skipped marks an environment interpreter link, which is not written but is reported back.
enum class Kind { File, Folder, Symlink, Hardlink, Skipped };

struct Member {
    std::string raw;
    Parts parts;
    Kind kind = Kind::File;
    mode_t mode = 0644;
    std::string symlink;
    Parts hardlink;
    std::int64_t size = 0;
};

// A hard link is recognised before the file type is looked at. Its target goes through
// member_parts too, so ".." is refused there; whether the target is a file is checked on disk in
// hard_link.
Member classify(archive_entry* entry) {
    Member m;
    const char* name = archive_entry_pathname(entry);
    m.raw = name ? name : "";
    m.parts = member_parts(m.raw);
    m.mode = archive_entry_perm(entry);
    m.size = archive_entry_size(entry);
    if (const char* target = archive_entry_hardlink(entry)) {
        m.kind = Kind::Hardlink;
        m.hardlink = member_parts(target);
        return m;
    }
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
            m.kind = Kind::File;
            break;
        case AE_IFDIR:
            m.kind = Kind::Folder;
            break;
        case AE_IFLNK: {
            const char* target = archive_entry_symlink(entry);
            m.symlink = target ? target : "";
            if (is_env_interpreter(m.parts)) {
                m.kind = Kind::Skipped;
            } else {
                check_link_target(m.raw, m.parts, m.symlink);
                m.kind = Kind::Symlink;
            }
            break;
        }
        // Any other type stops the whole archive rather than skipping the member.
        default:
            refuse(m.raw, "devices, FIFOs and sockets are not unpacked");
    }
    return m;
}

// Permissions without set-user-ID, set-group-ID, sticky and group/other write bits.
mode_t safe_mode(mode_t mode) {
    // For example, 04775 becomes 0755 and 0666 becomes 0644.
    return mode & 0777 & ~mode_t(S_IWGRP | S_IWOTH);
}

// Wraps one libarchive read handle with only the gzip filter and the tar format registered, read
// in 1 MiB buffers. Any result worse than ARCHIVE_WARN throws UnpackError; warnings pass.
class Reader {
  public:
    explicit Reader(const fs::path& archive) : a_(archive_read_new()) {
        if (!a_) throw UnpackError("Could not start reading the archive.");
        archive_read_support_filter_gzip(a_.get());
        archive_read_support_format_tar(a_.get());
        if (archive_read_open_filename(a_.get(), archive.c_str(), 1 << 20) != ARCHIVE_OK) damaged();
    }
    // The next member's header, or nothing at the end.
    archive_entry* next() {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a_.get(), &entry);
        if (r == ARCHIVE_EOF) return nullptr;
        if (r < ARCHIVE_WARN) damaged();
        return entry;
    }
    void skip_data() {
        if (archive_read_data_skip(a_.get()) < ARCHIVE_WARN) damaged();
    }
    // The next block of the current member's data; false at its end.
    bool block(const void*& data, std::size_t& size, std::int64_t& offset) {
        la_int64_t at = 0;
        const int r = archive_read_data_block(a_.get(), &data, &size, &at);
        if (r == ARCHIVE_EOF) return false;
        if (r < ARCHIVE_WARN) damaged();
        offset = at;
        return true;
    }

  private:
    std::string error() {
        const char* e = archive_error_string(a_.get());
        return e ? e : "unknown error";
    }
    [[noreturn]] void damaged() {
        throw UnpackError("The archive is damaged or incomplete (" + error() + ").");
    }
    struct Free {
        void operator()(archive* a) const { archive_read_free(a); }
    };
    std::unique_ptr<archive, Free> a_;
};

// Every header counts, including skipped interpreter links and members later refused.
void count_entry(std::uint64_t& entries, const UnpackLimits& limits) {
    if (++entries > limits.max_entries)
        throw UnpackError("The archive has more than " + std::to_string(limits.max_entries) +
                          " entries; it is not unpacked.");
}

// `bytes` is a running total kept by the caller across members; the throw comes as soon as that
// total passes max_bytes.
void count_bytes(std::uint64_t& bytes, std::uint64_t more, const UnpackLimits& limits) {
    bytes += more;
    if (bytes > limits.max_bytes)
        throw UnpackError("The archive unpacks to more than " +
                          std::to_string(limits.max_bytes / MiB) + " MiB; it is not unpacked.");
}

// Unpacks into one runtime folder, resolving every path against what is on disk.
class Unpacker {
  public:
    // root_path_ is the folder's canonical text, used to accept absolute link targets on disk that
    // still point inside it.
    Unpacker(const fs::path& root, const UnpackLimits& limits)
        : root_(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
          root_path_(fs::weakly_canonical(root).string()),
          limits_(limits) {
        if (root_.get() < 0)
            throw UnpackError("The runtime folder " + root.string() +
                              " cannot be opened: " + std::strerror(errno));
    }

    // A Skipped member returns before its parent folders are opened, so none are created for it.
    // For every other member, the parent folder is opened afresh through the links on disk, and
    // `dir` closes it on return.
    void unpack(Reader& reader, const Member& m) {
        if (m.kind == Kind::Skipped) return;
        const Parts parent(m.parts.begin(), m.parts.end() - 1);
        const std::string& leaf = m.parts.back();
        const Fd dir(open_folder(m.raw, parent));
        switch (m.kind) {
            case Kind::Folder:
                make_folder(m, dir.get(), leaf);
                break;
            case Kind::File:
                write_file(reader, m, dir.get(), leaf);
                break;
            case Kind::Symlink:
                clear_place(m.raw, dir.get(), leaf);
                if (::symlinkat(m.symlink.c_str(), dir.get(), leaf.c_str()) != 0)
                    fail(m.raw, "link");
                break;
            case Kind::Hardlink:
                hard_link(m, dir.get(), leaf);
                break;
            case Kind::Skipped:
                break;
        }
    }

  private:
    // Reads errno when it throws, so it must be called right after the system call that failed.
    [[noreturn]] static void fail(const std::string& member, const std::string& what) {
        throw UnpackError("Could not unpack '" + member + "' (" + what +
                          "): " + std::strerror(errno));
    }

    // The folder path inside the runtime folder that `parts` leads to once the links already
    // on disk are followed; refused when it leaves the runtime folder.
    Parts resolve(const std::string& raw, const Parts& parts) const {
        // Walks the parts left to right. When a prefix is a link on disk, it drops that name and
        // puts the target's parts in front of the rest. Parts not yet on disk are kept as they
        // are, for open_folder to create. With a → b/c on disk, [a, d] becomes [b, c, d]. With
        // root_path_ "/rt", the target "/rt/x" clears the walk and continues with "x", while
        // "/rtx" is refused.
        std::deque<std::string> todo(parts.begin(), parts.end());
        Parts at;
        int hops = 0;
        while (!todo.empty()) {
            std::string p = std::move(todo.front());
            todo.pop_front();
            if (p.empty() || p == ".") continue;
            if (p == "..") {
                if (at.empty()) refuse(raw, "its path leads out of the runtime folder");
                at.pop_back();
                continue;
            }
            at.push_back(p);
            struct stat st {};
            if (::fstatat(root_.get(), join(at).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISLNK(st.st_mode)) {
                continue;
            }
            // This catches loops such as a → a or a → b → a.
            if (++hops > MAX_LINK_HOPS) refuse(raw, "its path goes round in links");
            std::string target(4096, '\0');
            const ssize_t n =
                ::readlinkat(root_.get(), join(at).c_str(), target.data(), target.size());
            if (n < 0) fail(raw, "reading a link");
            target.resize(static_cast<std::size_t>(n));
            // The link's own name is dropped first, so a relative target is read from the folder
            // that holds the link.
            at.pop_back();
            if (!target.empty() && target.front() == '/') {
                const bool inside = target == root_path_ || target.starts_with(root_path_ + "/");
                if (!inside) refuse(raw, "its path leads out of the runtime folder through a link");
                at.clear();
                target = target.substr(root_path_.size());
            }
            const Parts more = split(target);
            todo.insert(todo.begin(), more.begin(), more.end());
        }
        return at;
    }

    // Opens (creating as needed) the member's folder, never following a link on the way.
    int open_folder(const std::string& raw, const Parts& parent) const {
        int at = ::dup(root_.get());
        if (at < 0) fail(raw, "folder");
        for (const auto& p : resolve(raw, parent)) {
            // EEXIST is accepted whether the name is a folder or not; a non-folder makes the
            // following openat fail.
            if (::mkdirat(at, p.c_str(), 0755) != 0 && errno != EEXIST) {
                ::close(at);
                fail(raw, "folder");
            }
            const int next =
                ::openat(at, p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(at);
            if (next < 0) fail(raw, "folder " + p);
            at = next;
        }
        return at;
    }

    // Removes a file or link at the member's place; a folder there is in the way.
    static void clear_place(const std::string& raw, int dir, const std::string& leaf) {
        struct stat st {};
        if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        if (S_ISDIR(st.st_mode)) refuse(raw, "a folder of that name is in the way");
        if (::unlinkat(dir, leaf.c_str(), 0) != 0) fail(raw, "replacing");
    }

    // A file or link in the way is removed first. The mode always keeps 0700, so later members can
    // be written inside: 0555 ends up 0755. An existing folder's mode is reset too.
    static void make_folder(const Member& m, int dir, const std::string& leaf) {
        struct stat st {};
        if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            clear_place(m.raw, dir, leaf);
        if (::mkdirat(dir, leaf.c_str(), 0700) != 0 && errno != EEXIST) fail(m.raw, "folder");
        const Fd folder(
            ::openat(dir, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.get() < 0 || ::fchmod(folder.get(), safe_mode(m.mode) | 0700) != 0)
            fail(m.raw, "folder");
    }

    // Clearing first and then creating with O_EXCL | O_NOFOLLOW means the file is always new and
    // never an old file or link's target. It stays 0600 until its final mode is set.
    void write_file(Reader& reader, const Member& m, int dir, const std::string& leaf) {
        clear_place(m.raw, dir, leaf);
        const Fd file(::openat(dir, leaf.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.get() < 0) fail(m.raw, "file");
        const void* data = nullptr;
        std::size_t size = 0;
        std::int64_t offset = 0;
        while (reader.block(data, size, offset)) {
            // Counted before the block is written, so the block that passes the limit never lands.
            count_bytes(bytes_, size, limits_);
            const char* p = static_cast<const char*>(data);
            for (std::size_t done = 0; done < size;) {
                const ssize_t n = ::pwrite(file.get(), p + done, size - done,
                                           static_cast<off_t>(offset) + static_cast<off_t>(done));
                if (n < 0) fail(m.raw, "writing");
                done += static_cast<std::size_t>(n);
            }
        }
        // A sparse member ends in a hole that no block wrote.
        if (::ftruncate(file.get(), static_cast<off_t>(m.size)) != 0) fail(m.raw, "writing");
        if (::fchmod(file.get(), safe_mode(m.mode)) != 0) fail(m.raw, "file");
    }

    // Only a regular file the archive (or an earlier pack) put inside may be linked to.
    void hard_link(const Member& m, int dir, const std::string& leaf) {
        const Parts target_parent(m.hardlink.begin(), m.hardlink.end() - 1);
        const Fd target_dir(open_folder(m.raw, target_parent));
        struct stat st {};
        if (::fstatat(target_dir.get(), m.hardlink.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode)) {
            refuse(m.raw, "its hard link does not name a file of the archive");
        }
        clear_place(m.raw, dir, leaf);
        if (::linkat(target_dir.get(), m.hardlink.back().c_str(), dir, leaf.c_str(), 0) != 0)
            fail(m.raw, "hard link");
    }

    Fd root_;
    std::string root_path_;
    UnpackLimits limits_;
    // Bytes written to all files of this archive so far, checked against limits_.max_bytes.
    std::uint64_t bytes_ = 0;
};

}  // namespace

// A 20 MiB archive may unpack to 640 MiB; a 4 MiB archive gets the 256 MiB floor rather than 128
// MiB.
UnpackLimits limits_for_archive(std::uint64_t archive_size) {
    UnpackLimits limits;
    limits.max_bytes = std::max<std::uint64_t>(32 * archive_size, 256 * MiB);
    return limits;
}

// Only regular files' declared sizes count towards the bytes, and skipping their data still
// decompresses the stream, so a truncated stream fails here. Links through folders already on disk
// are seen only by unpack_archive.
void check_archive(const fs::path& archive, const UnpackLimits& limits) {
    Reader reader(archive);
    std::uint64_t entries = 0, bytes = 0;
    while (archive_entry* entry = reader.next()) {
        count_entry(entries, limits);
        const Member m = classify(entry);
        if (m.kind == Kind::File) count_bytes(bytes, static_cast<std::uint64_t>(m.size), limits);
        reader.skip_data();
    }
}

std::vector<fs::path> unpack_archive(const fs::path& archive, const fs::path& root,
                                     const UnpackLimits& limits) {
    Reader reader(archive);
    Unpacker unpacker(root, limits);
    std::uint64_t entries = 0;
    std::vector<fs::path> interpreters;
    while (archive_entry* entry = reader.next()) {
        count_entry(entries, limits);
        const Member m = classify(entry);
        // Recorded as a relative path such as "envs/ml/bin/python3"; unpack then returns without
        // writing it.
        if (m.kind == Kind::Skipped) interpreters.emplace_back(join(m.parts));
        unpacker.unpack(reader, m);
    }
    return interpreters;
}

}  // namespace korvel::runtime
