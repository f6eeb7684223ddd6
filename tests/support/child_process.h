// Runs a program in a child process with its own environment and working
// directory, collects its standard output and error, and kills it when it
// runs past a deadline, so a hanging runtime fails a test instead of hanging
// the suite.
#ifndef ZOZO_TESTS_CHILD_PROCESS_H
#define ZOZO_TESTS_CHILD_PROCESS_H

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zozotest {

struct ChildResult {
    std::string out;
    std::string err;
    int exit_code = -1; // valid when exited
    int signal = 0;     // non-zero when killed by a signal
    bool timed_out = false;
    pid_t pid = 0;
};

struct ChildOptions {
    std::map<std::string, std::string> env; // added to (or replacing) the parent's
    std::string cwd;
    double timeout_s = 30.0;
    // Called with the pid once the child has printed `ready_marker` on stdout;
    // lets a test signal a child that waits.
    std::string ready_marker;
    int signal_on_ready = 0;
};

ChildResult runChild(const std::vector<std::string> &argv, const ChildOptions &options);

// Starts argv[0] in a process group of its own with the parent's environment
// plus `env`, in `cwd` when it is not empty, its standard output and error on
// the given descriptors (which the caller closes in the parent). Returns the
// pid; throws when fork fails. A child that cannot change directory ends
// with status 126, one that cannot run the program with 127.
pid_t spawnChild(const std::vector<std::string> &argv,
                 const std::map<std::string, std::string> &env, const std::string &cwd, int outFd,
                 int errFd);

// A fresh empty directory under /tmp, removed with its content by the destructor.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }
    void write(const std::string &name, const std::string &content) const;

  private:
    std::string m_path;
};

} // namespace zozotest

#endif
