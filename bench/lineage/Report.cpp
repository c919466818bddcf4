// The report: one row per phase, its figures blank where an engine has none.
#include "Report.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "BenchMeasure.h"
#include "SqliteEngine.h"

namespace lineage {

namespace {

using bench::Median;

// Figures the library is held against; items are all items of the three stages.
constexpr double kBuildRateTarget = 1e6;          // items per second
// The ratio targets compare the library's figure with SQLite's; how each is applied is set in the
// rows that use it.
constexpr double kBuildRatioTarget = 3;           // times SQLite's rate
constexpr double kCommitTarget = 0.3;             // seconds per million items
constexpr double kCommitDiskTarget = 3;           // times the disk's write and sync of the file
constexpr double kCommitBigCacheRatioTarget = 2;  // times faster than SQLite's big-cache COMMIT
constexpr double kBuildCommitRatioTarget = 3;     // build and commit, times faster than SQLite
constexpr double kReopenTarget = 0.3;             // seconds per million items
constexpr double kWarmTarget = 10;                // microseconds per query
constexpr double kWarmRatioTarget = 2;            // times faster than SQLite
constexpr double kHubRatioTarget = 3;             // times faster than SQLite
constexpr double kFileTarget = 100;               // bytes per item
constexpr double kMemoryTarget = 200;             // bytes per item

using PerEngine = std::array<double, kEngineCount>;
// NaN passes through Each and the ratio unchanged, so a missing figure stays blank all the way to
// the printed row.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();  // printed blank
constexpr double kMiB = 1024.0 * 1024.0;

// `met` is only read when `hasTarget` is true; rows without a target print an empty last column.
struct Row {
    const char* phase;
    const char* unit;
    PerEngine values;
    std::string target;
    bool hasTarget, met;
};

// Large figures without a fraction, small ones to four digits.
std::string Figure(double value) {
    // NaN prints as an empty string. 12345.6 prints as "12346", 3.14159 as "3.142".
    char text[32];
    if (std::isnan(value))
        text[0] = '\0';
    else if (value >= 1000)
        std::snprintf(text, sizeof text, "%.0f", value);
    else
        std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

void PrintRow(const Row& row) {
    // The ratio is library over plain SQLite. A SQLite value of 0 gives a ratio of 0. In a
    // library-only row SQLite's value is NaN, which is not 0, so the ratio is NaN and its text is
    // left blank.
    const double ratio = row.values[kSqlite] != 0 ? row.values[kLibrary] / row.values[kSqlite] : 0;
    char ratioText[32] = "";
    if (!std::isnan(ratio)) std::snprintf(ratioText, sizeof ratioText, "%.3f", ratio);
    // The column widths match the heading printed by PrintHeading.
    std::printf("%-22s %-7s %14s %14s %19s %10s   %-34s %s\n", row.phase, row.unit,
                Figure(row.values[kLibrary]).c_str(), Figure(row.values[kSqlite]).c_str(),
                Figure(row.values[kSqliteBigCache]).c_str(), ratioText, row.target.c_str(),
                row.hasTarget ? (row.met ? "met" : "MISSED") : "");
}

// Takes any numeric field of Figures through a pointer to member and converts it to double, so
// integer byte counts and seconds share the same median code.
template <typename Field>
PerEngine MediansOf(const Rounds& rounds, Field Figures::*field) {
    PerEngine medians{};
    for (std::size_t e = 0; e < kEngineCount; ++e) {
        std::vector<double> values;
        for (const Figures& round : rounds[e]) values.push_back(static_cast<double>(round.*field));
        medians[e] = Median(values);
    }
    return medians;
}

template <typename Function>
PerEngine Each(const PerEngine& values, Function function) {
    PerEngine result{};
    // Applies `function` to each engine's value alone, keeping the engine order of kLibrary,
    // kSqlite and kSqliteBigCache.
    for (std::size_t e = 0; e < kEngineCount; ++e) result[e] = function(values[e]);
    return result;
}

// Each round's start is subtracted from that same round's peak before the median is taken, so the
// result pairs each peak with its own start instead of subtracting two medians.
PerEngine MemoryAboveStart(const Rounds& rounds) {
    PerEngine medians{};
    for (std::size_t e = 0; e < kEngineCount; ++e) {
        std::vector<double> values;
        for (const Figures& round : rounds[e])
            values.push_back(static_cast<double>(round.peakResident - round.startResident));
        medians[e] = Median(values);
    }
    return medians;
}

// A figure of the library only.
PerEngine LibraryOnly(double value) { return {value, kNone, kNone}; }

// The library's commit against the disk's write and sync and against the big-cache COMMIT.
void PrintCommitAgainst(const PerEngine& commit, const std::vector<double>& disk) {
    // The median of the per-round disk timings is set against the library's median commit.
    const double diskWrite = Median(disk);
    PrintRow({"  disk write+fsync", "s", LibraryOnly(diskWrite), "", false, false});
    // For example, a commit of 0.6 s against a disk write of 0.25 s gives 2.4x, which meets the
    // target of 3.
    const double onDisk = commit[kLibrary] / diskWrite;
    PrintRow({"  against the disk", "x", LibraryOnly(onDisk),
              "<= " + Figure(kCommitDiskTarget) + "x disk write+fsync", true,
              onDisk <= kCommitDiskTarget});
    // The target is met when twice the ratio is at most 1, that is, when the library takes at most
    // half the big-cache time. For example, 0.4 s against 1.0 s gives 0.4, and 0.8 <= 1.
    const double onBigCache = commit[kLibrary] / commit[kSqliteBigCache];
    PrintRow({"  against big cache", "x", LibraryOnly(onBigCache),
              "<= big-cache COMMIT / " + Figure(kCommitBigCacheRatioTarget), true,
              kCommitBigCacheRatioTarget * onBigCache <= 1});
}

void PrintCommit(const Rounds& rounds, const std::vector<double>& disk, double millions) {
    const PerEngine commit = MediansOf(rounds, &Figures::commit);
    // For example, a 0.45 s commit of 3,000,000 items is 0.15 s per million, which passes only if
    // the library is also strictly faster than plain SQLite.
    const PerEngine perMillion = Each(commit, [&](double s) { return s / millions; });
    PrintRow({"commit", "s", commit, "", false, false});
    PrintRow({"  per million items", "s", perMillion,
              "<= " + Figure(kCommitTarget) + " s, < SQLite", true,
              perMillion[kLibrary] <= kCommitTarget && commit[kLibrary] < commit[kSqlite]});
    // Unknown figures stay negative, and blank.
    const PerEngine peak = Each(MediansOf(rounds, &Figures::commitPeakResident),
                                [](double bytes) { return bytes < 0 ? kNone : bytes / kMiB; });
    // Printed in MiB for each engine; it has no target.
    PrintRow({"  peak resident", "MiB", peak, "", false, false});
    PrintCommitAgainst(commit, disk);
    // The build and commit medians are summed, not the median of per-round sums. The target holds
    // when three times the library's sum is at most SQLite's sum.
    PerEngine both{};
    const PerEngine build = MediansOf(rounds, &Figures::build);
    for (std::size_t e = 0; e < kEngineCount; ++e) both[e] = build[e] + commit[e];
    PrintRow({"build + commit", "s", both, "<= SQLite / " + Figure(kBuildCommitRatioTarget), true,
              kBuildCommitRatioTarget * both[kLibrary] <= both[kSqlite]});
}

void PrintTimes(const Rounds& rounds, const std::vector<double>& disk, double items) {
    // `millions` scales the commit and reopen times to seconds per million items of all three
    // stages.
    const double millions = items / 1e6;
    const PerEngine build = MediansOf(rounds, &Figures::build);
    // For example, 3,000,000 items built in 2 s give 1,500,000 items/s; this meets the target only
    // if that is also at least three times SQLite's rate.
    const PerEngine rate = Each(build, [&](double s) { return items / s; });
    PrintRow({"build", "s", build, "", false, false});
    PrintRow({"  rate", "items/s", rate,
              ">= " + Figure(kBuildRateTarget) + "/s, >= " + Figure(kBuildRatioTarget) + "x SQLite",
              true,
              rate[kLibrary] >= kBuildRateTarget &&
                  rate[kLibrary] >= kBuildRatioTarget * rate[kSqlite]});
    // The commit rows come right after build, then close and reopen, in the order an engine's
    // round runs them.
    PrintCommit(rounds, disk, millions);
    PrintRow({"close", "s", MediansOf(rounds, &Figures::close), "", false, false});
    const PerEngine reopen = MediansOf(rounds, &Figures::reopen);
    const PerEngine reopenPerMillion = Each(reopen, [&](double s) { return s / millions; });
    PrintRow({"reopen", "s", reopen, "", false, false});
    PrintRow({"  per million items", "s", reopenPerMillion, "<= " + Figure(kReopenTarget) + " s",
              true, reopenPerMillion[kLibrary] <= kReopenTarget});
}

void PrintQueries(const Rounds& rounds, std::size_t passCount) {
    // Pass times are seconds for all passCount queries; multiplying by 1e6 / passCount gives
    // microseconds per query. For example, 0.004 s for 2000 queries gives 0.004 × 500 = 2 us.
    const double perQuery = 1e6 / static_cast<double>(passCount);
    const PerEngine first = MediansOf(rounds, &Figures::firstPass);
    // The first pass is compared in total seconds; the only target is not being slower than plain
    // SQLite.
    PrintRow(
        {"first query pass", "s", first, "<= SQLite", true, first[kLibrary] <= first[kSqlite]});
    PrintRow({"  per query", "us", Each(first, [&](double s) { return s * perQuery; }), "", false,
              false});
    const PerEngine warm =
        Each(MediansOf(rounds, &Figures::warmPass), [&](double s) { return s * perQuery; });
    PrintRow({"warm query", "us", warm,
              "<= " + Figure(kWarmTarget) + " us, <= SQLite / " + Figure(kWarmRatioTarget), true,
              warm[kLibrary] <= kWarmTarget && kWarmRatioTarget * warm[kLibrary] <= warm[kSqlite]});
    const PerEngine hub =
        Each(MediansOf(rounds, &Figures::hubQuery), [](double s) { return 1000 * s; });
    PrintRow({"hub query, warm", "ms", hub, "<= SQLite / " + Figure(kHubRatioTarget), true,
              kHubRatioTarget * hub[kLibrary] <= hub[kSqlite]});
}

void PrintSizes(const Rounds& rounds, double items) {
    // File size and memory are divided by all items of the three stages, the same count the
    // targets are given in.
    const PerEngine file =
        Each(MediansOf(rounds, &Figures::fileBytes), [&](double bytes) { return bytes / items; });
    PrintRow({"file", "B/item", file, "<= " + Figure(kFileTarget) + " B", true,
              file[kLibrary] <= kFileTarget});
    const PerEngine memory = Each(MemoryAboveStart(rounds), [&](double b) { return b / items; });
    PrintRow({"peak memory", "B/item", memory, "<= " + Figure(kMemoryTarget) + " B", true,
              memory[kLibrary] <= kMemoryTarget});
    const auto inMiB = [](double bytes) { return bytes / kMiB; };
    // The raw peak and start sizes are shown in MiB beside the per-item figure derived from them.
    PrintRow({"  peak resident", "MiB", Each(MediansOf(rounds, &Figures::peakResident), inMiB), "",
              false, false});
    PrintRow({"  at start (graph)", "MiB", Each(MediansOf(rounds, &Figures::startResident), inMiB),
              "", false, false});
}

void PrintHeading(const bench::FlowGraph& graph, const QuerySet& set, const Rounds& rounds) {
    // The relationship count printed is the item count less one stage's size, and the number of
    // rounds shown is the library's.
    std::printf(
        "graph: %u items (%u per stage) in %zu containers, %u explicit relationships with %zu "
        "sources, %zu hubs, %zu items with properties\n",
        graph.ItemCount(), graph.StageSize(bench::kRtl), graph.containers.size(),
        graph.ItemCount() - graph.StageSize(bench::kRtl), graph.sources.TotalLength(),
        graph.hubs.size(), graph.propertyItems.size());
    std::printf("queries: %zu per pass (sources, derived), %zu hub queries; %zu rounds, medians\n",
                set.passCount, set.queries.size() - set.passCount, rounds[kLibrary].size());
    std::printf("%-22s %-7s %14s %14s %19s %10s   %-34s %s\n", "phase", "unit", "library", "SQLite",
                "SQLite, big cache", "lib/SQLite", "target (library)", "");
}

void PrintNotes(const bench::FlowGraph& graph, const QuerySet& set) {
    // The cache sizes are converted from KiB to MiB for the note.
    std::printf(
        "SQLite, big cache: a page cache of %lld MiB (SQLite: %lld MiB) that holds the whole "
        "transaction, so that COMMIT writes the whole database as the library's commit does\n",
        static_cast<long long>(WholeTransactionCacheKiB(graph) / 1024),
        static_cast<long long>(kSqlCacheKiB / 1024));
    std::printf(
        "commit's peak resident: the high-water mark of the commit alone; disk write+fsync: a "
        "new file of the library's file size written in %zu MiB blocks and synced with its "
        "directory\n",
        kDiskBlock >> 20);
    std::printf(
        "peak memory per item: the child's peak resident size less what it held when it started "
        "(the drawn graph, shared with the parent)\n");
    std::printf("answers: the three engines and the drawn graph agree on all %zu queries\n",
                set.queries.size());
}

}  // namespace

void PrintReport(const bench::FlowGraph& graph, const QuerySet& set, const Rounds& rounds,
                 const std::vector<double>& disk) {
    // `items` is a double, so the rates and per-item figures are divided in floating point.
    const double items = graph.ItemCount();
    // The heading comes first, then time, query and size rows, and the notes last.
    PrintHeading(graph, set, rounds);
    PrintTimes(rounds, disk, items);
    PrintQueries(rounds, set.passCount);
    PrintSizes(rounds, items);
    PrintNotes(graph, set);
}

}  // namespace lineage
