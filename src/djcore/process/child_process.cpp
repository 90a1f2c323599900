#include "djcore/process/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

extern char** environ;

namespace djcore::process {

namespace {

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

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
            fds[0] = fds[1] = -1;
            return -1;
        }
    }
    return 0;
#endif
}

int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;
}

}  // namespace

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

    // Everything the child needs is prepared before fork: after fork only async-signal-safe
    // calls are allowed in a multi-threaded process.
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    std::vector<std::string> env_strings;
    std::vector<char*> cenv;
    if (options.env) {
        for (const auto& [k, v] : *options.env) env_strings.push_back(k + "=" + v);
        for (auto& s : env_strings) cenv.push_back(s.data());
        cenv.push_back(nullptr);
    }
    const std::string cwd = options.cwd ? options.cwd->string() : std::string();

    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    int exec_pipe[2] = {-1, -1};
    auto close_all = [&] {
        for (int* p : {out_pipe, err_pipe, exec_pipe}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
    };
    if ((options.out == Output::Pipe && pipe_cloexec(out_pipe) != 0) ||
        (options.err == Output::Pipe && pipe_cloexec(err_pipe) != 0) ||
        pipe_cloexec(exec_pipe) != 0) {
        const int e = errno;
        close_all();
        throw SpawnError(std::string("Could not create a pipe: ") + std::strerror(e));
    }

    const pid_t pid = ::fork();
    if (pid < 0) {
        const int e = errno;
        close_all();
        throw SpawnError(std::string("Could not start ") + argv[0] + ": " + std::strerror(e));
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        // Restore default signal handling: the parent may ignore SIGPIPE or SIGINT.
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        ::dup2(devnull, STDIN_FILENO);
        auto route = [&](Output mode, int pipe_write, int target) {
            switch (mode) {
                case Output::Pipe:
                    ::dup2(pipe_write, target);
                    break;
                case Output::Merge:
                    ::dup2(STDOUT_FILENO, target);
                    break;
                case Output::Discard:
                    ::dup2(devnull, target);
                    break;
                case Output::Inherit:
                    break;
            }
        };
        route(options.out == Output::Merge ? Output::Inherit : options.out, out_pipe[1],
              STDOUT_FILENO);
        route(options.err, err_pipe[1], STDERR_FILENO);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
            const int e = errno;
            (void)!::write(exec_pipe[1], &e, sizeof e);
            ::_exit(127);
        }
        ::execve(program->c_str(), cargv.data(), options.env ? cenv.data() : environ);
        const int e = errno;
        (void)!::write(exec_pipe[1], &e, sizeof e);
        ::_exit(127);
    }

    // Also set the group from the parent, so a kill right after spawn cannot miss it.
    ::setpgid(pid, pid);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    close_fd(exec_pipe[1]);
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(exec_pipe[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    close_fd(exec_pipe[0]);
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        close_fd(out_pipe[0]);
        close_fd(err_pipe[0]);
        throw SpawnError("Could not start " + argv[0] + ": " + std::strerror(child_errno));
    }

    ChildProcess child;
    child.pid_ = pid;
    child.out_fd_ = out_pipe[0];
    child.err_fd_ = err_pipe[0];
    return child;
}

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

void ChildProcess::release() {
    close_stdout();
    close_stderr();
    if (pid_ > 0 && !reaped_) {
        signal_group(SIGKILL);
        wait();
    }
    pid_ = -1;
}

std::string read_stdout_to_end(ChildProcess& child) {
    std::string bytes;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(child.stdout_fd(), buf, sizeof buf);
        if (n > 0) {
            bytes.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    child.close_stdout();
    return bytes;
}

void ChildProcess::close_stdout() {
    close_fd(out_fd_);
}
void ChildProcess::close_stderr() {
    close_fd(err_fd_);
}

void ChildProcess::wait_exited() {
    if (pid_ <= 0 || reaped_) return;
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) return;
    }
}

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
    if (pid_ <= 0) return -1;
    if (reaped_) return decode_status(status_);
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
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
    if (::kill(-pid_, sig) != 0) ::kill(pid_, sig);
}

}  // namespace djcore::process
