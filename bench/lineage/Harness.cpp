// The harness: a round timed phase by phase in the child, its figures piped to the parent, and
// the disk's own write and sync.
#include "Harness.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "BenchMeasure.h"
#include "Vesk_File.h"

namespace lineage {

namespace {

using bench::FlowGraph;
using bench::Median;
using bench::Seconds;
using Clock = std::chrono::steady_clock;
using Answers = std::vector<std::vector<std::uint64_t>>;

constexpr int kWarmPasses = 5;
constexpr int kHubPasses = 5;

std::int64_t PeakResident() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return std::int64_t{usage.ru_maxrss} * 1024;
}

// Lowers the resident high-water mark to what is resident now, so that the next reading is the
// peak of what runs in between; false where the system cannot.
bool ResetPeakResident() {
    const int fd = open("/proc/self/clear_refs", O_WRONLY);
    if (fd < 0) return false;
    const bool reset = write(fd, "5", 1) == 1;
    close(fd);
    return reset;
}

// -1 when the system does not say.
std::int64_t HighWaterResident() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmHWM:") == 0) return std::atoll(line.c_str() + 6) * 1024;
    }
    return -1;
}

double TimePass(Engine& engine, const QuerySet& set, std::vector<std::uint64_t>& handles,
                std::size_t& answered) {
    answered = 0;
    const auto start = Clock::now();
    for (std::size_t q = 0; q < set.passCount; ++q) {
        engine.Answer(set.queries[q], handles);
        answered += handles.size();
    }
    return Seconds(start);
}

// The first pass keeps its answers; returns its seconds.
double FirstPass(Engine& engine, const QuerySet& set, Answers& answers, std::size_t& answered) {
    const auto start = Clock::now();
    answered = 0;
    for (std::size_t q = 0; q < set.passCount; ++q) {
        engine.Answer(set.queries[q], answers[q]);
        answered += answers[q].size();
    }
    return Seconds(start);
}

// The median of the later passes, which must give as many items as the first.
double WarmPass(Engine& engine, const QuerySet& set, std::size_t firstAnswered) {
    std::vector<std::uint64_t> handles;
    std::vector<double> passes;
    for (int pass = 0; pass < kWarmPasses; ++pass) {
        std::size_t answered = 0;
        passes.push_back(TimePass(engine, set, handles, answered));
        if (answered != firstAnswered) throw std::runtime_error("a warm pass answered otherwise");
    }
    return Median(passes);
}

// The hub queries' answers, kept, then their median seconds per query once warm.
double HubQuery(Engine& engine, const QuerySet& set, Answers& answers) {
    const std::size_t hubCount = set.queries.size() - set.passCount;
    for (std::size_t q = set.passCount; q < set.queries.size(); ++q)
        engine.Answer(set.queries[q], answers[q]);
    std::vector<std::uint64_t> handles;
    std::vector<double> passes;
    for (int pass = 0; hubCount > 0 && pass < kHubPasses; ++pass) {
        const auto start = Clock::now();
        for (std::size_t q = set.passCount; q < set.queries.size(); ++q)
            engine.Answer(set.queries[q], handles);
        passes.push_back(Seconds(start) / static_cast<double>(hubCount));
    }
    return passes.empty() ? 0 : Median(passes);
}

void RunQueries(Engine& engine, const QuerySet& set, Figures& figures, Answers& answers) {
    answers.assign(set.queries.size(), {});
    std::size_t firstAnswered = 0;
    figures.firstPass = FirstPass(engine, set, answers, firstAnswered);
    figures.warmPass = WarmPass(engine, set, firstAnswered);
    figures.hubQuery = HubQuery(engine, set, answers);
}

// Create, build, commit and close, timed; returns the peak resident size before the commit.
std::int64_t BuildAndCommit(Engine& engine, const FlowGraph& graph, const std::string& path,
                            Figures& figures) {
    engine.Create(path);
    auto start = Clock::now();
    engine.Build(graph);
    figures.build = Seconds(start);
    // Resetting the mark for the commit also resets the child's peak, which the build may
    // have set.
    const std::int64_t peakBeforeCommit = PeakResident();
    const bool commitPeakKnown = ResetPeakResident();
    start = Clock::now();
    engine.Commit();
    figures.commit = Seconds(start);
    figures.commitPeakResident = commitPeakKnown ? HighWaterResident() : -1;
    start = Clock::now();
    engine.Close();
    figures.close = Seconds(start);
    figures.fileBytes = static_cast<std::int64_t>(Vesk::File::getsize_noopen(path.c_str()));
    return peakBeforeCommit;
}

std::vector<Digest> DigestsOf(Engine& engine, const Answers& answers) {
    std::vector<Digest> digests;
    for (const std::vector<std::uint64_t>& answer : answers) {
        std::vector<std::string> names;
        for (std::uint64_t handle : answer) names.push_back(engine.AbsoluteName(handle));
        digests.push_back(DigestOf(std::move(names)));
    }
    return digests;
}

Figures RunRound(Engine& engine, const FlowGraph& graph, const QuerySet& set,
                 const std::string& dir, std::vector<Digest>& digests) {
    Figures figures{};
    figures.startResident = bench::ResidentBytes();
    const std::string path = dir + "/" + engine.FileName();
    const std::int64_t peakBeforeCommit = BuildAndCommit(engine, graph, path, figures);
    const auto start = Clock::now();
    engine.Reopen(path);
    figures.reopen = Seconds(start);
    Answers answers;
    RunQueries(engine, set, figures, answers);
    // The kernel counts resident pages lazily, so either reading may be the higher.
    figures.peakResident = std::max({peakBeforeCommit, figures.commitPeakResident, PeakResident()});
    digests = DigestsOf(engine, answers);
    engine.Close();
    return figures;
}

void WriteAll(int fd, const void* data, std::size_t size, const std::string& where) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw std::runtime_error("cannot write to " + where);
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

// A new name only reaches the disk with its directory.
bool SyncDirectory(const std::string& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

// The child's whole life: the round, then its figures and digests down the pipe.
[[noreturn]] void RunChild(Engine& engine, const FlowGraph& graph, const QuerySet& set,
                           const std::string& dir, int fd) {
    int status = 0;
    try {
        std::vector<Digest> digests;
        const Figures figures = RunRound(engine, graph, set, dir, digests);
        WriteAll(fd, &figures, sizeof figures, "the parent");
        WriteAll(fd, digests.data(), digests.size() * sizeof(Digest), "the parent");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lineage: %s round: %s\n", engine.Title(), e.what());
        status = 1;
    }
    close(fd);
    std::fflush(stderr);
    _exit(status);
}

std::string ReadAll(int fd) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

// Forks the child that runs the round; returns what it sent and sets its exit `status`.
std::string RunForked(Engine& engine, const FlowGraph& graph, const QuerySet& set,
                      const std::string& dir, int& status) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // What the engine before wrote is on the disk first: its write-back would otherwise land
    // in this one's syncs.
    sync();
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        close(fds[0]);
        RunChild(engine, graph, set, dir, fds[1]);
    }
    close(fds[1]);
    std::string bytes = ReadAll(fds[0]);
    close(fds[0]);
    status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return bytes;
}

}  // namespace

bool RunInChild(Engine& engine, const FlowGraph& graph, const QuerySet& set, const std::string& dir,
                Outcome& outcome) {
    int status = 0;
    const std::string bytes = RunForked(engine, graph, set, dir, status);
    const std::size_t expected = sizeof(Figures) + set.queries.size() * sizeof(Digest);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || bytes.size() != expected) {
        std::fprintf(stderr, "lineage: the %s round failed (status %d, %zu of %zu bytes)\n",
                     engine.Title(), status, bytes.size(), expected);
        return false;
    }
    std::memcpy(&outcome.figures, bytes.data(), sizeof(Figures));
    outcome.digests.resize(set.queries.size());
    std::memcpy(outcome.digests.data(), bytes.data() + sizeof(Figures),
                set.queries.size() * sizeof(Digest));
    return true;
}

double TimeDiskWrite(const std::string& dir, std::int64_t bytes) {
    const std::string path = dir + "/lineage-disk.tmp";
    Vesk::File::remove_f(path);
    sync();
    std::vector<char> block(kDiskBlock);
    for (std::size_t k = 0; k < block.size(); ++k) block[k] = static_cast<char>(k * 131 + 7);
    const auto start = Clock::now();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) throw std::runtime_error("cannot make " + path);
    for (std::int64_t left = bytes; left > 0; left -= static_cast<std::int64_t>(kDiskBlock))
        WriteAll(fd, block.data(), std::min(kDiskBlock, static_cast<std::size_t>(left)), path);
    const bool fileSynced = fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    const bool synced = fileSynced && closed && SyncDirectory(dir);
    const double seconds = Seconds(start);
    Vesk::File::remove_f(path);
    if (!synced) throw std::runtime_error("cannot sync " + path);
    return seconds;
}

}  // namespace lineage
