// RunCorrdb: runs the built corrdb executable (CORRDB_PATH) as a user would and gives back its
// standard output, standard error and exit status. Output goes to files, not pipes, so a
// chatty run can never block on a full pipe; they live in a private directory removed again
// before the call returns.
#ifndef QMX_TESTS_RUNCORRDB_H
#define QMX_TESTS_RUNCORRDB_H
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"

struct CorrdbResult {
    int status = -1;  // the exit status; 128 + the signal when it was killed by one
    std::string out;
    std::string err;
};

namespace corrdb_test {

// Only async-signal-safe calls between fork and exec.
inline void ExecChild(const std::vector<char*>& argv, const std::string& in, const std::string& out,
                      const std::string& err, const std::string& workDir) {
    const int inFd = open(in.c_str(), O_RDONLY);
    const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (inFd < 0 || outFd < 0 || errFd < 0) _exit(126);
    if (dup2(inFd, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) _exit(126);
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
}

}  // namespace corrdb_test

// `input` becomes the standard input; `workDir`, when not empty, the working directory.
inline CorrdbResult RunCorrdb(const std::vector<std::string>& args, const std::string& input = "",
                              const std::string& workDir = "") {
    TempDir capture;
    const std::string in = capture / "stdin";
    const std::string out = capture / "stdout";
    const std::string err = capture / "stderr";
    WriteFileBytes(in, input);
    std::vector<std::string> words{CORRDB_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);

    CorrdbResult result;
    const pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) corrdb_test::ExecChild(argv, in, out, err, workDir);
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid) return result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadFileBytes(out);
    result.err = ReadFileBytes(err);
    return result;
}

// The lines of a command's output, without their line breaks.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

#endif
