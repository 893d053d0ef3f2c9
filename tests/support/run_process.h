/*
 * StartProcess sends the child's standard output and error into two fresh temporary files and
 * returns without waiting; WaitProcess reaps the child, then reads and deletes those files.
 * Because files take the output, nobody has to drain it while the child runs, as pipes would
 * require. Call WaitProcess once for each started process, or its files stay in /tmp.
 */
#pragma once
// Runs a program and collects its exit code, standard output and standard error.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

struct ProcessResult {
    int exitCode = -1;  // 128 + signal number when killed by a signal
    std::string out;
    std::string err;
};

struct RunningProcess {
    pid_t pid = -1;
    std::string outPath, errPath;
};

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Starts argv[0] with the given arguments; output goes to temporary files.
inline RunningProcess StartProcess(const std::vector<std::string>& argv) {
    RunningProcess p;
    char outName[] = "/tmp/fravelo-out-XXXXXX";
    char errName[] = "/tmp/fravelo-err-XXXXXX";
    const int outFd = ::mkstemp(outName);
    const int errFd = ::mkstemp(errName);
    p.outPath = outName;
    p.errPath = errName;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    // posix_spawn, unlike posix_spawnp, does not search PATH, so argv[0] has to be a path to the
    // program.
    if (::posix_spawn(&p.pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        p.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(outFd);
    ::close(errFd);
    return p;
}

inline ProcessResult WaitProcess(const RunningProcess& p) {
    ProcessResult r;
    int status = 0;
    // A failed start leaves pid at -1, which waitpid would take to mean any child; skipping the
    // wait keeps exitCode at -1, and the files are still removed below.
    if (p.pid > 0 && ::waitpid(p.pid, &status, 0) == p.pid) {
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    r.out = ReadWholeFile(p.outPath);
    r.err = ReadWholeFile(p.errPath);
    ::unlink(p.outPath.c_str());
    ::unlink(p.errPath.c_str());
    return r;
}

inline ProcessResult RunProcess(const std::vector<std::string>& argv) {
    return WaitProcess(StartProcess(argv));
}
