// Private networks and background copies for the multi-copy tests.
#include "net_session.h"
#include "net/packet.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace nettest {

namespace {

bool run(const std::string &command)
{
    // All output is thrown away. Success means only that the shell reported exit status 0, so a
    // missing tool, a failing command or a shell that cannot start all give false.
    std::string quiet = command + " >/dev/null 2>&1";
    return system(quiet.c_str()) == 0;
}

std::string readFile(const std::string &path)
{
    // A file that cannot be opened yields an empty string.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

bool enterPrivateNetwork(std::string *why)
{
    // unshare works on the calling thread, and the processes it forks later inherit the new
    // namespace.
    if (unshare(CLONE_NEWNET) != 0) {
        *why = std::string("cannot make a network namespace (unshare: ") + strerror(errno) + ")";
        return false;
    }
    if (!run("ip link set lo up multicast on") || !run("ip route add 224.0.0.0/4 dev lo")) {
        *why = "cannot bring loopback up in the new namespace (is iproute2's ip installed?)";
        return false;
    }
    return true;
}

// A child of a test is sent `signal` when the test process ends, however it
// ends (a SIGKILL runs no destructor), so that no node, namespace holder or
// daemon outlives the test with what it holds (sockets, System V segments).
// The forking thread is the test's main thread, which lives as long as the
// process.
static void endWithParent(pid_t parent, int signal)
{
    // Checking getppid after prctl catches a parent that died before the death signal was armed.
    // In that case no signal would ever come, so the child leaves at once with 126.
    if (prctl(PR_SET_PDEATHSIG, signal) != 0 || getppid() != parent)
        _exit(126);
}

// A child holds the namespace. The pipe carries one byte, 'y' or 'n', saying whether unshare
// worked, before the parent configures links that point at the child's pid.
Site::Site(int n) : m_n(n)
{
    int ready[2];
    if (pipe(ready) != 0)
        return;
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        endWithParent(parent, SIGKILL);
        close(ready[0]);
        char ok = unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1)
            _exit(1);
        close(ready[1]);
        // The holder only sleeps. It leaves through the destructor's SIGKILL or its death signal.
        for (;;)
            pause();
    }
    close(ready[1]);
    char ok = 'n';
    // A failed fork, a lost byte or 'n' leaves m_ok false, and ok() then reports the site
    // unusable.
    if (m_pid < 0 || read(ready[0], &ok, 1) != 1 || ok != 'y') {
        close(ready[0]);
        return;
    }
    close(ready[0]);
    const std::string here = "vr" + std::to_string(n), there = "vs" + std::to_string(n);
    // nsenter -t <pid> -n runs the following ip command inside the holder's network namespace.
    const std::string in = "nsenter -t " + std::to_string(m_pid) + " -n ";
    // && stops at the first failing step. The peer must be moved into the namespace before it can
    // be given an address or raised there.
    m_ok = run("ip link add " + here + " type veth peer name " + there) &&
           run("ip link set " + there + " netns " + std::to_string(m_pid)) &&
           run("ip addr add " + relayAddress() + "/24 dev " + here) &&
           run("ip link set " + here + " up") && run(in + "ip link set lo up") &&
           run(in + "ip addr add " + address() + "/24 dev " + there) &&
           run(in + "ip link set " + there + " up");
}

Site::~Site()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        // Reaping the holder avoids a zombie, and the namespace ends with its last process.
        waitpid(m_pid, nullptr, 0);
    }
}

std::string Site::address() const { return "10.77." + std::to_string(m_n) + ".2"; }
std::string Site::relayAddress() const { return "10.77." + std::to_string(m_n) + ".1"; }

// The output paths are worked out before fork. The parent returns at once, and only the child runs
// the setup below.
Process::Process(const std::vector<std::string> &argv,
                 const std::map<std::string, std::string> &env, const Site *site)
{
    const std::string outPath = m_dir.file("stdout"), errPath = m_dir.file("stderr");
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid != 0)
        return;
    // SIGTERM, not SIGKILL: a tracker daemon removes its segments on it.
    endWithParent(parent, SIGTERM);
    if (site) {
        // The site's namespace is joined through the holder's /proc entry, so the program starts
        // inside it.
        std::string ns = "/proc/" + std::to_string(site->holder()) + "/ns/net";
        int fd = open(ns.c_str(), O_RDONLY);
        if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
            _exit(126);
        close(fd);
    }
    // 126 marks a setup failure and 127 a failed exec, so exitCode() tells them apart from the
    // program's own codes.
    if (chdir(m_dir.path().c_str()) != 0)
        _exit(126);
    setenv("HOME", m_dir.path().c_str(), 1);
    setenv("ZOZO_HOME", m_dir.path().c_str(), 1);
    unsetenv("ZOZODEBUGCONFIG");
    // The caller's variables are applied last, so they can override HOME and ZOZO_HOME.
    for (const auto &kv : env)
        setenv(kv.first.c_str(), kv.second.c_str(), 1);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || null < 0)
        _exit(126);
    dup2(null, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // execv takes argv[0] as a path with no PATH search.
    execv(args[0], args.data());
    _exit(127);
}

Process::~Process()
{
    if (m_pid > 0 && !m_done) {
        ::kill(m_pid, SIGKILL);
        // Waits up to 10 s to reap the killed child.
        wait(10.0);
    }
}

bool Process::wait(double seconds)
{
    if (m_done || m_pid <= 0)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        // WNOHANG lets the loop poll every 20 ms against the deadline rather than block.
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            // m_done stops any later waitpid or kill from reaching a pid that has already been
            // reaped.
            m_done = true;
            if (WIFEXITED(status))
                m_status = WEXITSTATUS(status);
            if (WIFSIGNALED(status))
                m_signal = WTERMSIG(status);
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool Process::waitForOutput(const std::string &text, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // The whole stdout file is read again on each poll. m_done is set only by wait(), so an
        // early return needs an earlier wait() to have seen the end.
        if (out().find(text) != std::string::npos)
            return true;
        if (m_done)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the deadline, for output written during the final sleep.
    return out().find(text) != std::string::npos;
}

void Process::kill(int signal)
{
    if (m_pid > 0 && !m_done)
        ::kill(m_pid, signal);
}

bool Process::stopped() const
{
    // The state letter follows the command name in parentheses.
    std::string stat = readFile("/proc/" + std::to_string(m_pid) + "/stat");
    // rfind finds the last ')', which skips any ')' inside the name. The letter is two past it,
    // after the space, and 'T' means stopped. A missing stat file reads as empty and gives false.
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

std::string Process::out() const { return readFile(m_dir.file("stdout")); }
std::string Process::err() const { return readFile(m_dir.file("stderr")); }

std::vector<std::string> linesStarting(const std::string &text, const std::string &prefix)
{
    std::vector<std::string> found;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
        if (l.compare(0, prefix.size(), prefix) == 0)
            found.push_back(l);
    return found;
}

std::vector<std::string> words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> w;
    std::string s;
    while (in >> s)
        w.push_back(s);
    return w;
}

std::string hexFloat(float f)
{
    char b[64];
    // %a prints the float's exact bits, so text comparisons cannot hide rounding.
    snprintf(b, sizeof b, "%a", f);
    return b;
}

std::string asReceived(const std::string &local)
{
    std::vector<std::string> w = words(local);
    // For example, "LOCAL a p 1 <6 floats> 1 511 1 0.3" becomes "a p 1 <same 6 floats> 1 255 1
    // <0.3 after its round trip in %a>". Sensor text is copied unchanged.
    size_t at = 1; // after "LOCAL"
    std::string out = w.at(at) + " " + w.at(at + 1);
    at += 2;
    const unsigned sensors = static_cast<unsigned>(std::stoul(w.at(at)));
    out += " " + w.at(at++);
    for (unsigned i = 0; i < sensors * 6; i++)
        out += " " + w.at(at++);
    const unsigned buttons = static_cast<unsigned>(std::stoul(w.at(at)));
    out += " " + w.at(at++);
    for (unsigned i = 0; i < buttons; i++)
        out += " " + std::to_string(std::stoi(w.at(at++)) & 0xff);
    const unsigned valuators = static_cast<unsigned>(std::stoul(w.at(at)));
    out += " " + w.at(at++);
    for (unsigned i = 0; i < valuators; i++) {
        float v = std::strtof(w.at(at++).c_str(), nullptr);
        // Running the value through the one-byte code gives exactly what a receiver decodes.
        out += " " + hexFloat(zozo::net::decodeValuator(zozo::net::encodeValuator(v)));
    }
    return out;
}

std::string idOf(const std::string &recordLine)
{
    std::vector<std::string> w = words(recordLine);
    // Words 1 and 2 are the id after the line's leading tag.
    return w.at(1) + " " + w.at(2);
}

} // namespace nettest
