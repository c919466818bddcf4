// Times a database's streams committed to and reopened from a project repository, for the
// component that QMX_COMPONENT_PATH selects (the SQLite one or the PostgreSQL one): every
// stream of the database file DBFILE (bench/lineage's lineage.cpd, say) is written into the
// storage "bench" of REPOSITORY and committed, then read back whole through a new database
// object, and compared. The database file's own commit is timed beside them: the same streams
// written into a new file. Medians of ROUNDS rounds.
//
//   repository_commit_bench REPOSITORY DBFILE [ROUNDS]
//
// A correlation database is not kept in a repository yet (the archive opens files); these are
// the figures of moving its bytes, what such a database's commit and reopen would cost at
// least.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "BenchMeasure.h"
#include "Qmx_CorrDb_Gorsk.h"
#include "Qmx_CorrDb_Internal.h"
#include "Qmx_CorrStream.h"
#include "Vesk_File.h"

namespace {

using Clock = std::chrono::steady_clock;
using Streams = std::vector<std::pair<std::string, std::string>>;

std::string ReadAll(Qmx_CorrDb& db, const std::string& name) {
    Qmx_CorrStream* s = db.OpenStream(name, Qmx_CorrDb::kRead);
    if (!s) throw std::runtime_error("cannot read stream " + name);
    std::string bytes(static_cast<std::size_t>(s->BytesLeft()), '\0');
    if (!bytes.empty()) s->read(&bytes[0], static_cast<unsigned int>(bytes.size()));
    db.CloseStream(s);
    return bytes;
}

void WriteAll(Qmx_CorrDb& db, const Streams& streams) {
    for (const auto& [name, bytes] : streams) {
        Qmx_CorrStream* s = db.OpenStream(name, Qmx_CorrDb::kWrite | Qmx_CorrDb::kTruncate);
        if (!s) throw std::runtime_error("cannot write stream " + name);
        s->write(bytes.data(), static_cast<unsigned int>(bytes.size()));
        db.CloseStream(s);
    }
    db.Commit();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: repository_commit_bench REPOSITORY DBFILE [ROUNDS]\n");
        return 2;
    }
    const std::string repository = argv[1];
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    Streams streams;
    std::size_t total = 0;
    {
        Qmx_CorrDb_Internal file(argv[2]);
        for (const auto& name : file.GetStreamNames()) {
            // The file's own index of checksums: a file makes it at its commit.
            if (name == "checksums") continue;
            streams.emplace_back(name, ReadAll(file, name));
            total += streams.back().second.size();
        }
    }
    std::vector<double> commit, reopen, fileCommit;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        {
            Qmx_CorrDb_Gorsk db(repository, "bench");
            WriteAll(db, streams);
            commit.push_back(bench::Seconds(start));
        }
        start = Clock::now();
        Qmx_CorrDb_Gorsk db(repository, "bench");
        for (const auto& [name, bytes] : streams) {
            if (ReadAll(db, name) != bytes) {
                std::fprintf(stderr, "stream %s differs after reopening\n", name.c_str());
                return 1;
            }
        }
        reopen.push_back(bench::Seconds(start));
        const std::string copy = std::string(argv[2]) + ".bench-copy";
        Vesk::File::remove_f(copy);
        start = Clock::now();
        {
            Qmx_CorrDb_Internal file(copy);
            WriteAll(file, streams);
        }
        fileCommit.push_back(bench::Seconds(start));
        Vesk::File::remove_f(copy);
    }
    std::printf("%zu streams, %zu bytes, %d rounds, medians\n", streams.size(), total, rounds);
    std::printf("repository commit        %8.4f s\n", bench::Median(commit));
    std::printf("repository reopen + read %8.4f s\n", bench::Median(reopen));
    std::printf("file commit (new file)   %8.4f s\n", bench::Median(fileCommit));
    return 0;
}
