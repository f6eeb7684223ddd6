/*
 * Starts test programs in child processes and gathers what they print. spawnChild builds every
 * string before fork, so the child only rewires descriptors, changes directory and calls execve.
 * runChild reads both pipes in a poll loop until each reaches end of file or the deadline passes,
 * signals the child once a marker shows on stdout if asked to, and then reaps it. TempDir owns a
 * scratch directory for one test.
 */
#include "child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace zozotest {

namespace {

// Parent variables go into a map and entries from extra overwrite them; for example, extra HOME=/x
// over a parent HOME=/h gives HOME=/x. Entries without '=' are dropped, and the result comes out
// sorted by name.
std::vector<std::string> childEnvironment(const std::map<std::string, std::string> &extra)
{
    std::map<std::string, std::string> all;
    for (char **e = environ; *e; e++) {
        std::string kv = *e;
        size_t eq = kv.find('=');
        if (eq != std::string::npos)
            all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto &kv : extra)
        all[kv.first] = kv.second;
    std::vector<std::string> env;
    for (const auto &kv : all)
        env.push_back(kv.first + "=" + kv.second);
    return env;
}

} // namespace

pid_t spawnChild(const std::vector<std::string> &argv,
                 const std::map<std::string, std::string> &env, const std::string &cwd, int outFd,
                 int errFd)
{
    std::vector<std::string> environment = childEnvironment(env);
    std::vector<char *> envp, args;
    for (auto &s : environment)
        envp.push_back(&s[0]);
    envp.push_back(nullptr);
    // execve takes non-const char pointers, so argv is copied. envp and args point into
    // environment and argCopy, which must stay alive until execve.
    std::vector<std::string> argCopy = argv;
    for (auto &s : argCopy)
        args.push_back(&s[0]);
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // A process group of its own lets kill(-pid) also reach programs the child starts.
        setpgid(0, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    return pid;
}

ChildResult runChild(const std::vector<std::string> &argv, const ChildOptions &options)
{
    ChildResult result;
    // Close-on-exec: the child keeps only the copies on its descriptors 1 and 2.
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    pid_t pid = spawnChild(argv, options.env, options.cwd, outPipe[1], errPipe[1]);
    result.pid = pid;
    // The parent must close its write ends, or read would never return 0 and the loop would run
    // until the deadline.
    close(outPipe[1]);
    close(errPipe[1]);

    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(options.timeout_s * 1000));
    bool signalled = false;
    struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            result.timed_out = true;
            // The group is killed first, then the pid itself, in case the child had not yet called
            // setpgid.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            break;
        }
        // Each poll waits at most 200 ms so the deadline is checked often; with 750 ms left, the
        // poll still waits only 200 ms.
        int n = poll(fds, 2, static_cast<int>(left > 200 ? 200 : left));
        if (n < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_fds--;
                continue;
            }
            (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(got));
        }
        // The marker is searched in all output gathered so far, so one split across two reads is
        // still found. The signal is sent once at most.
        if (!signalled && options.signal_on_ready && !options.ready_marker.empty() &&
            result.out.find(options.ready_marker) != std::string::npos) {
            signalled = true;
            kill(pid, options.signal_on_ready);
        }
    }
    for (auto &fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);

    int status = 0;
    // Blocks until the child ends. exit_code stays -1 for a child killed by a signal.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

TempDir::TempDir()
{
    char pattern[] = "/tmp/zozotest.XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::string cmd = "rm -rf '" + m_path + "'";
    if (system(cmd.c_str()) != 0) {
        // nothing more to do: the directory is under /tmp
    }
}

void TempDir::write(const std::string &name, const std::string &content) const
{
    std::ofstream(file(name)) << content;
}

} // namespace zozotest
