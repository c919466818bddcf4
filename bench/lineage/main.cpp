// Compares the correlation library with SQLite on one derivation graph of a design flow: the
// same graph is built, committed, closed, reopened and searched by both, every answer is
// checked, and the medians of each phase are printed next to the targets the library is held
// against.
//
//   lineage [--dir DIR] [--size N] [--rounds R] [--seed S]
//
// The graph is drawn from the seed: three stage containers /rtl/, /syn/ and /pnr/ of N items
// each, held by module containers of 100 to 1000 items one or two levels beneath the stage
// (/rtl/u_core_3/alu_1/add_2_reg[12]). Every item of /syn/ and /pnr/ derives from the item at
// its place in the stage before, and one item in five from 1 to 3 more items close to that
// one, so that paths part and meet again; four hub items of /rtl/ feed 2000 items of /syn/
// each, and through them thousands of items of /pnr/. One item in a hundred carries an INT32
// and a string property.
//
// SQLite runs twice: with the page cache it is usually given, which spills pages into the file
// while the graph is built, and with one that holds the whole transaction, so that its COMMIT
// writes the whole database as the library's commit does. Each round also times the disk
// itself: a new file of the library's file size, written and synced, is what no commit of that
// much can beat.
//
// Each engine's round runs in a child process of its own, so that its peak resident memory is
// its own; rounds alternate between the engines. The queries, the same for each: for 1000
// items of /pnr/ their sources beneath /rtl/, for 1000 items of /rtl/ what derives from them
// beneath /pnr/, and for each hub what derives from it beneath /pnr/; every query starts from
// the absolute names of its item and container and looks both up first. The answers of the
// engines are compared with each other and with those worked out from the drawn graph before
// any figure is printed; a difference names the query and exits with 1.
//
// This file holds the command line and the rounds; the graph is drawn in LineageGraph.cpp on
// the shared flow of bench/flow, the queries are made in Query.cpp and checked in Checker.cpp,
// the engines are LibraryEngine and SqliteEngine, each round runs through Harness.cpp, and
// Report.cpp prints the figures.

#include <malloc.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "Checker.h"
#include "Harness.h"
#include "LibraryEngine.h"
#include "LineageGraph.h"
#include "Query.h"
#include "Report.h"
#include "SqliteEngine.h"

namespace lineage {

namespace {

constexpr unsigned kDefaultSeed = 20240611;

struct Options {
    std::string dir = ".";
    std::uint32_t perStage = 1000000;
    int rounds = 3;
    unsigned seed = kDefaultSeed;
};

void PrintHelp() {
    std::printf(
        "usage: lineage [--dir DIR] [--size N] [--rounds R] [--seed S]\n"
        "Builds one drawn design-flow graph (/rtl/, /syn/, /pnr/) with the correlation library\n"
        "and with SQLite, the latter once with its usual page cache and once with one that\n"
        "holds the whole transaction, commits, closes, reopens and searches it with each,\n"
        "checks that every answer is the same in each and as the drawn graph says, times the\n"
        "write and sync of a new file of the library's file size, and prints the median\n"
        "figures of each phase against the library's targets.\n"
        "  --dir DIR    where lineage.cpd, lineage.sqlite and lineage-big-cache.sqlite are made\n"
        "               (and lineage-disk.tmp, for a moment), made itself when missing\n"
        "               (default .)\n"
        "  --size N     items per stage, 3N in all (default 1000000, 10 to 50000000)\n"
        "  --rounds R   rounds; each runs the library and both SQLites once, each in a process\n"
        "               of its own (default 3)\n"
        "  --seed S     seed of the graph and of the query items (default %u)\n"
        "Exits with 1 when an engine fails or an answer differs, 2 on a bad command line.\n",
        kDefaultSeed);
}

// False when `value` is not one for `option`.
bool SetOption(const std::string& option, const std::string& value, Options& options) {
    char* end = nullptr;
    const unsigned long number = std::strtoul(value.c_str(), &end, 10);
    const bool numeric = !value.empty() && *end == '\0' && number <= 0xffffffffUL;
    if (option == "--dir") {
        options.dir = value;
    } else if (option == "--size" && numeric && number >= 10 && number <= 50000000) {
        options.perStage = static_cast<std::uint32_t>(number);
    } else if (option == "--rounds" && numeric && number >= 1 && number <= 100) {
        options.rounds = static_cast<int>(number);
    } else if (option == "--seed" && numeric) {
        options.seed = static_cast<unsigned>(number);
    } else {
        return false;
    }
    return true;
}

// False on a bad command line; `help` set when the help was asked for.
bool ParseOptions(int argc, char** argv, Options& options, bool& help) {
    help = false;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "--help" || arg == "-h") {
            help = true;
            return true;
        }
        if (k + 1 >= argc || !SetOption(arg, argv[++k], options)) return false;
    }
    return true;
}

// One round of every engine, the disk timed after the library's, whose file size it takes.
bool RunEveryEngine(const Engines& engines, const bench::FlowGraph& graph, const QuerySet& set,
                    const std::vector<Digest>& expected, const std::string& dir, Rounds& rounds,
                    std::vector<double>& disk) {
    std::array<Outcome, kEngineCount> outcomes;
    for (std::size_t e = 0; e < kEngineCount; ++e) {
        if (!RunInChild(*engines[e], graph, set, dir, outcomes[e])) return false;
        if (e == kLibrary) disk.push_back(TimeDiskWrite(dir, outcomes[e].figures.fileBytes));
    }
    // Figures of wrong answers mean nothing.
    if (!CheckAnswers(set, expected, engines, outcomes)) return false;
    for (std::size_t e = 0; e < kEngineCount; ++e) rounds[e].push_back(outcomes[e].figures);
    return true;
}

int Run(const Options& options) {
    // The engines would only say that they cannot write their file.
    std::error_code error;
    std::filesystem::create_directories(options.dir, error);
    if (error) throw std::runtime_error("cannot make " + options.dir + ": " + error.message());
    const bench::FlowGraph graph = DrawLineageGraph(options.perStage, options.seed);
    const QuerySet set = MakeQueries(graph, options.seed);
    const std::vector<Digest> expected = ExpectedAnswers(graph, set);
    // The children would otherwise grow into heap the parent freed but still holds resident,
    // and their peak would leave that out.
    malloc_trim(0);
    LibraryEngine library;
    SqliteEngine sqlite("SQLite", "lineage.sqlite", kSqlCacheKiB, false);
    SqliteEngine bigCache("SQLite, big cache", "lineage-big-cache.sqlite",
                          WholeTransactionCacheKiB(graph), true);
    const Engines engines{&library, &sqlite, &bigCache};
    Rounds rounds;
    std::vector<double> disk;
    for (int round = 1; round <= options.rounds; ++round) {
        std::fprintf(stderr, "lineage: round %d of %d\n", round, options.rounds);
        if (!RunEveryEngine(engines, graph, set, expected, options.dir, rounds, disk)) return 1;
    }
    PrintReport(graph, set, rounds, disk);
    return 0;
}

}  // namespace

}  // namespace lineage

int main(int argc, char** argv) {
    lineage::Options options;
    bool help = false;
    if (!lineage::ParseOptions(argc, argv, options, help)) {
        std::fprintf(stderr, "lineage: bad command line; see lineage --help\n");
        return 2;
    }
    if (help) {
        lineage::PrintHelp();
        return 0;
    }
    try {
        return lineage::Run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lineage: %s\n", e.what());
        return 1;
    }
}
