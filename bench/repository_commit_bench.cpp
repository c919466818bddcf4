// Times a correlation database kept in a project repository against the same database as a
// plain file, for the component that QMX_COMPONENT_PATH selects (the SQLite one or the
// PostgreSQL one). DBFILE is a committed database (bench/lineage's lineage.cpd, say).
//
//   commit:  the file's own commit of DBFILE's streams into a new file, and the check-in of
//            the committed file into the storage "bench" of REPOSITORY (Qmx_CorrRepositoryCopy),
//            which a repository commit adds to it;
//   reopen:  opening DBFILE and finding its stage containers, and the same after checking the
//            storage out into a local copy.
//
//   repository_commit_bench REPOSITORY DBFILE [ROUNDS]
//
// Medians of ROUNDS rounds (5).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "BenchMeasure.h"
#include "Qmx_CorrContainer.h"
#include "Qmx_CorrDb_Internal.h"
#include "Qmx_CorrMgr.h"
#include "Qmx_CorrRepositoryCopy.h"
#include "Qmx_CorrStream.h"
#include "Vesk_File.h"

namespace {

using Clock = std::chrono::steady_clock;
using Streams = std::vector<std::pair<std::string, std::string>>;

Streams ReadStreams(const std::string& path) {
    Qmx_CorrDb_Internal file(path.c_str());
    Streams streams;
    for (const auto& name : file.GetStreamNames()) {
        // The file's own index of checksums: a file makes it at its commit.
        if (name == "checksums") continue;
        Qmx_CorrStream* s = file.OpenStream(name, Qmx_CorrDb::kRead);
        if (!s) throw std::runtime_error("cannot read stream " + std::string(name.c_str()));
        std::string bytes(static_cast<std::size_t>(s->BytesLeft()), '\0');
        if (!bytes.empty()) s->read(&bytes[0], static_cast<unsigned int>(bytes.size()));
        file.CloseStream(s);
        streams.emplace_back(name.c_str(), std::move(bytes));
    }
    return streams;
}

void CommitFile(const std::string& path, const Streams& streams) {
    Qmx_CorrDb_Internal file(path.c_str());
    for (const auto& [name, bytes] : streams) {
        Qmx_CorrStream* s = file.OpenStream(name, Qmx_CorrDb::kWrite | Qmx_CorrDb::kTruncate);
        if (!s) throw std::runtime_error("cannot write stream " + name);
        s->write(bytes.data(), static_cast<unsigned int>(bytes.size()));
        file.CloseStream(s);
    }
    file.Commit();
}

// What a reopen costs before the first question: the open and the stage containers.
void Reopen(const std::string& path) {
    const Qmx_CorrMgr mgr(path.c_str(), "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
    for (const char* stage : {"rtl", "syn", "pnr"}) {
        if (!mgr.GetTopContainer()->GetContainer(stage)) {
            throw std::runtime_error(path + " has no container /" + stage + "/");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: repository_commit_bench REPOSITORY DBFILE [ROUNDS]\n");
        return 2;
    }
    const std::string repository = argv[1];
    const std::string dbFile = argv[2];
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    const Streams streams = ReadStreams(dbFile);
    const std::string dir = Vesk::File::tmpnam(nullptr).c_str();
    const std::string copy = dir + "/copy.cpd";
    std::vector<double> fileCommit, checkIn, fileReopen, repositoryReopen;
    for (int round = 0; round < rounds; ++round) {
        Vesk::File::remove_f(copy.c_str());
        auto start = Clock::now();
        CommitFile(copy, streams);
        fileCommit.push_back(bench::Seconds(start));

        Qmx_CorrRepositoryCopy writer(repository.c_str(), "bench");
        writer.CheckOut((dir + "/writer.cpd").c_str(), true);
        start = Clock::now();
        writer.CheckIn(dbFile.c_str());
        checkIn.push_back(bench::Seconds(start));

        start = Clock::now();
        Reopen(dbFile);
        fileReopen.push_back(bench::Seconds(start));
        start = Clock::now();
        Qmx_CorrRepositoryCopy reader(repository.c_str(), "bench");
        reader.CheckOut((dir + "/reader.cpd").c_str(), false);
        Reopen(dir + "/reader.cpd");
        repositoryReopen.push_back(bench::Seconds(start));
    }
    Vesk::File::remove_r(dir.c_str());
    const long long bytes = Vesk::File::getsize_noopen(dbFile.c_str());
    std::printf("%lld bytes, %zu streams, %d rounds, medians\n", bytes, streams.size(), rounds);
    std::printf("file commit (the same streams, new file)  %8.4f s\n", bench::Median(fileCommit));
    std::printf("check-in (added by a repository commit)   %8.4f s\n", bench::Median(checkIn));
    std::printf("repository commit (the two)               %8.4f s\n",
                bench::Median(fileCommit) + bench::Median(checkIn));
    std::printf("file reopen                               %8.4f s\n", bench::Median(fileReopen));
    std::printf("repository reopen (check-out and open)    %8.4f s\n",
                bench::Median(repositoryReopen));
    return 0;
}
