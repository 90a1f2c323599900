/*
 * Starts child programs with posix_spawn and owns their pipes, exit status and process group.
 * spawn resolves the program on PATH and builds argument and environment arrays. It opens
 * close-on-exec pipes for piped streams, records the redirections and attributes in a SpawnSetup,
 * and keeps only the read ends. The owner then reads the pipes, can wait with wait_exited while a
 * registry still holds the pid, and reaps with wait or poll. The status is cached once reaped, so
 * repeated calls return the same value. release, run by the destructor and by move assignment,
 * closes the pipes and kills and reaps an unreaped child.
 */
#include "djcore/process/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "djcore/common/f32_samples.hpp"

// The parent's environment, handed to the child when no env is given.
extern char** environ;

namespace djcore::process {

namespace {

// A candidate must be a regular file that access() reports as executable.
bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Resetting fd to -1 makes a second call a no-op, as close_all and release rely on.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// macOS has no pipe2. Elsewhere the flag is set after the fact; a child started by another
// thread in between could inherit the descriptor, which only delays its end-of-file.
int pipe_cloexec(int fds[2]) {
#ifdef __linux__
    return ::pipe2(fds, O_CLOEXEC);
#else
    if (::pipe(fds) != 0) return -1;
    for (int i = 0; i < 2; ++i) {
        if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            // Both ends are reset so the caller's cleanup closes nothing twice.
            fds[0] = fds[1] = -1;
            return -1;
        }
    }
    return 0;
#endif
}

// What the child is set up with before it runs the program: its own process group (so Stop
// kills it with everything it starts), default handling of the signals the parent may ignore,
// no blocked signals, and its standard streams.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int failed = 0;  // the first error setting it up

    // Each setup call's error is only recorded through note. spawn checks failed before it calls
    // posix_spawn.
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
        sigset_t defaults, none;
        sigemptyset(&defaults);
        // Dispositions that are ignored survive exec. Resetting SIGPIPE and SIGINT keeps a parent
        // that ignores them from passing that on to the child.
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGINT);
        sigemptyset(&none);
        note(::posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
        // Group 0 makes the child's own pid its group id, so kill(-pid) reaches it and its
        // descendants.
        note(::posix_spawnattr_setpgroup(&attributes, 0));
        note(::posix_spawnattr_setsigdefault(&attributes, &defaults));
        note(::posix_spawnattr_setsigmask(&attributes, &none));
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    // Copying is deleted because the spawn objects must be destroyed exactly once.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    void note(int rc) {
        if (rc != 0 && failed == 0) failed = rc;
    }
    // The child never reads the parent's standard input.
    void standard_input_from_null() {
        note(::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    }
    // File actions run in the order they are added. Merge duplicates the child's standard output,
    // so it must follow the action that redirected standard output. dup2 leaves the duplicate open
    // across exec, while the original pipe end closes at exec.
    void route(Output mode, int pipe_write, int target) {
        switch (mode) {
            case Output::Pipe:
                note(::posix_spawn_file_actions_adddup2(&actions, pipe_write, target));
                break;
            case Output::Merge:
                note(::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, target));
                break;
            case Output::Discard:
                note(
                    ::posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0));
                break;
            case Output::Inherit:
                break;
        }
    }
    void change_directory(const std::string& dir) {
        note(::posix_spawn_file_actions_addchdir_np(&actions, dir.c_str()));
    }
};

// Exit code 3 gives 3, death by SIGKILL (9) gives -9, and any other status gives -1.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;
}

}  // namespace

// An empty PATH entry means the current directory. With PATH "/usr/bin::/bin", the candidates are
// /usr/bin/name, ./name, /bin/name. An env map without PATH leaves path empty, so only ./name is
// tried.
std::optional<std::string> find_program(const std::string& name,
                                        const std::optional<Environment>& env) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) return name;
    std::string path;
    if (env) {
        auto it = env->find("PATH");
        path = it != env->end() ? it->second : "";
    } else {
        path = env_var("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    }
    std::size_t start = 0;
    // Using <= lets a trailing ':' still yield an empty entry. The loop ends when start passes
    // size.
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        if (is_executable_file(candidate)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

ChildProcess ChildProcess::spawn(const std::vector<std::string>& argv,
                                 const SpawnOptions& options) {
    if (argv.empty()) throw SpawnError("No program given");
    const auto program = find_program(argv[0], options.env);
    if (!program) throw SpawnError("Program not found: " + argv[0]);

    std::vector<char*> cargv;
    // posix_spawn takes non-const pointers. The strings in argv outlive the call.
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    std::vector<std::string> env_strings;
    std::vector<char*> cenv;
    if (options.env) {
        for (const auto& [k, v] : *options.env) env_strings.push_back(k + "=" + v);
        // All strings are stored before any pointer is taken, so no later growth of env_strings
        // can invalidate cenv.
        for (auto& s : env_strings) cenv.push_back(s.data());
        cenv.push_back(nullptr);
    }

    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    auto close_all = [&] {
        for (int* p : {out_pipe, err_pipe}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
    };
    // Only the requested pipes are created. errno is saved before close_all can change it.
    if ((options.out == Output::Pipe && pipe_cloexec(out_pipe) != 0) ||
        (options.err == Output::Pipe && pipe_cloexec(err_pipe) != 0)) {
        const int e = errno;
        close_all();
        throw SpawnError(std::string("Could not create a pipe: ") + std::strerror(e));
    }

    // posix_spawn rather than fork: the engine (and the window's web view) holds a large address
    // space, whose page tables fork would copy for every child, and whose pages the parent would
    // then copy again on its next writes.
    SpawnSetup setup;
    setup.standard_input_from_null();
    // Merge is only meaningful for standard error, so for standard output it means Inherit.
    setup.route(options.out == Output::Merge ? Output::Inherit : options.out, out_pipe[1],
                STDOUT_FILENO);
    // For Merge, standard error is duplicated from the child's standard output, which the earlier
    // action already pointed at the pipe.
    setup.route(options.err, err_pipe[1], STDERR_FILENO);
    if (options.cwd) setup.change_directory(options.cwd->string());
    pid_t pid = -1;
    // A setup error is reported exactly as a posix_spawn failure would be.
    const int rc = setup.failed
                       ? setup.failed
                       : ::posix_spawn(&pid, program->c_str(), &setup.actions, &setup.attributes,
                                       cargv.data(), options.env ? cenv.data() : environ);
    // The parent drops its write ends at once, so reads reach end-of-file when the child and its
    // descendants close theirs.
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    if (rc != 0) {
        close_all();
        throw SpawnError("Could not start " + argv[0] + ": " + std::strerror(rc));
    }

    ChildProcess child;
    child.pid_ = pid;
    child.out_fd_ = out_pipe[0];
    child.err_fd_ = err_pipe[0];
    return child;
}

// Members start at their defaults, so the release inside the assignment does nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept {
    *this = std::move(other);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, -1);
        out_fd_ = std::exchange(other.out_fd_, -1);
        err_fd_ = std::exchange(other.err_fd_, -1);
        reaped_ = std::exchange(other.reaped_, false);
        status_ = other.status_;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    release();
}

// The kill comes before the wait, so destroying a running child does not block until it ends on
// its own.
void ChildProcess::release() {
    close_stdout();
    close_stderr();
    if (pid_ > 0 && !reaped_) {
        signal_group(SIGKILL);
        wait();
    }
    pid_ = -1;
}

// EINTR is retried. End of file or a read error ends the loop, and the pipe is closed after it.
void read_stdout_to_end(ChildProcess& child, const std::function<void(std::string_view)>& sink) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(child.stdout_fd(), buf, sizeof buf);
        if (n > 0) {
            sink(std::string_view(buf, static_cast<std::size_t>(n)));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    child.close_stdout();
}

std::vector<float> read_f32_to_end(ChildProcess& child) {
    F32Collector collector;
    read_stdout_to_end(child, [&](std::string_view chunk) { collector.add(chunk); });
    return collector.take();
}

std::string read_stdout_to_end(ChildProcess& child) {
    std::string bytes;
    read_stdout_to_end(child, [&](std::string_view chunk) { bytes.append(chunk); });
    return bytes;
}

void ChildProcess::close_stdout() {
    close_fd(out_fd_);
}
void ChildProcess::close_stderr() {
    close_fd(err_fd_);
}

// WNOWAIT leaves the child a zombie, so its pid cannot be reused before wait() reaps it. Errors
// other than EINTR end the wait silently.
void ChildProcess::wait_exited() {
    if (pid_ <= 0 || reaped_) return;
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) return;
    }
}

// waitpid is retried on EINTR. If it fails in another way, status_ becomes 0, which decodes as
// exit code 0. Either way reaped_ is set, and later calls return the cached result.
int ChildProcess::wait() {
    if (pid_ <= 0) return -1;
    if (!reaped_) {
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid_, &status, 0);
        } while (r < 0 && errno == EINTR);
        reaped_ = true;
        status_ = r == pid_ ? status : 0;
    }
    return decode_status(status_);
}

std::optional<int> ChildProcess::poll() {
    // Without a pid, poll returns -1 rather than nothing, so running() reports false.
    if (pid_ <= 0) return -1;
    if (reaped_) return decode_status(status_);
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // With WNOHANG, waitpid returns 0 while the child still runs.
    if (r == 0) return std::nullopt;
    reaped_ = true;
    status_ = r == pid_ ? status : 0;
    return decode_status(status_);
}

bool ChildProcess::running() {
    return !poll().has_value();
}

void ChildProcess::kill() {
    signal_group(SIGKILL);
}
void ChildProcess::terminate() {
    signal_group(SIGTERM);
}

void ChildProcess::signal_group(int sig) {
    if (pid_ <= 0 || reaped_) return;
    // If signalling the group fails, the signal goes to the single pid.
    if (::kill(-pid_, sig) != 0) ::kill(pid_, sig);
}

}  // namespace djcore::process
