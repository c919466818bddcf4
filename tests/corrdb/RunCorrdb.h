// RunCorrdb: runs the built corrdb executable (CORRDB_PATH) as a user would and gives back its
// standard output, standard error and exit status. Output goes to files, not pipes, so a
// chatty run can never block on a full pipe; they live in a private directory removed again
// before the call returns.
#ifndef QMX_TESTS_RUNCORRDB_H
#define QMX_TESTS_RUNCORRDB_H
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"

struct CorrdbResult {
    int status = -1;  // the exit status; 128 + the signal when it was killed by one
    std::string out;
    std::string err;
};

// `input` becomes the standard input; `workDir`, when not empty, the working directory.
inline CorrdbResult RunCorrdb(const std::vector<std::string>& args, const std::string& input = "",
                              const std::string& workDir = "") {
    TempDir capture;
    const std::string in = capture / "stdin", out = capture / "stdout", err = capture / "stderr";
    WriteFileBytes(in, input);
    std::vector<std::string> words{CORRDB_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    CorrdbResult result;
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0) return result;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return result;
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

// The words of a command line, split at blanks.
inline std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// What the corrdb suites share: a private directory and the runs a test makes in it.
class CorrdbFixture : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return m_dir / name; }

    // Runs `args`, expecting `status` and nothing on stderr; gives the lines of stdout.
    static std::vector<std::string> Ok(const std::vector<std::string>& args, int status = 0) {
        const CorrdbResult result = RunCorrdb(args);
        EXPECT_EQ(result.status, status) << result.err;
        EXPECT_EQ(result.err, "");
        return Lines(result.out);
    }

    // Imports `input` (the line format or JSON) into the file `name`, expecting success.
    std::string Imported(const std::string& name, const std::string& input) const {
        const CorrdbResult result = RunCorrdb({"import", Path(name)}, input);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out + result.err, "");
        return Path(name);
    }

    std::string Demo() const {
        EXPECT_EQ(RunCorrdb({"demo", Path("demo.cpd")}).status, 0);
        return Path("demo.cpd");
    }

    TempDir m_dir;
};

#endif
