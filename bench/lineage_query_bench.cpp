// Measures the lineage searches on a database shaped like a design flow: three stage
// containers /rtl, /syn and /pnr (a third of the items each) hold module containers of 1000
// items named like u_core/alu/add_3_reg[12]. Every item of /syn and /pnr derives, by one
// explicit relationship, from one item of the stage before it, or in one case of five from
// 2 to 4 items close together, so that paths part and meet again; a few hub items of /rtl
// also feed 2000 items of /syn each, and through them thousands of items of /pnr. The flow is
// drawn from a fixed seed by the flow generator lineage draws its graph with (bench/flow), in
// a shape of its own, so every run builds the same database.
//
//   lineage_query_bench [DIR [ITEMS [ROUNDS]]]
//
// DIR (default: the current directory) receives the database; ITEMS (default 1000000) items
// in all; ROUNDS (default 3) databases built, committed, closed and reopened read-only; the
// database of the last round stays in DIR. On each reopened database the program asks, for
// 1000 items spread over /pnr, their sources beneath /rtl (the whole stage), and for 1000 items
// spread over /rtl, what is derived from them beneath /pnr: once cold (the first queries after
// reopening, when only the start items have been looked up and nothing the walk reaches is in
// memory), then warm (the same queries again). Each kind of query and the hub queries get a
// database reopened for them. Every answer is compared with one worked out from the drawn flow;
// the program exits with 1 when one differs. Prints the medians over the rounds next to the
// targets they are held against.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchMeasure.h"
#include "Qmx_CorrAlgo.h"
#include "Qmx_CorrMgr.h"
#include "Vesk_File.h"
#include "flow/FlowGraph.h"

namespace {

using bench::FlowGraph;
using bench::kPnr;
using bench::kRtl;
using bench::kStageCount;
using bench::kStageNames;
using bench::kSyn;
using bench::ListTable;
using bench::Median;
using bench::Seconds;
using Clock = std::chrono::steady_clock;
using Answer = std::vector<const Qmx_CorrItem*>;
using SearchFunction = Answer (*)(const Qmx_CorrItem*, const Qmx_CorrContainer*);

constexpr unsigned kItemsPerModule = 1000;
constexpr unsigned kQueryCount = 1000;
constexpr int kWarmPasses = 5;
constexpr unsigned kFlowSeed = 20240611;
constexpr unsigned kQuerySeed = 7;

constexpr double kWarmTargetPerSecond = 100000;
constexpr std::size_t kWarmTargetLineage = 20;  // answer size up to which the rate target holds
constexpr double kHubTargetMs = 5;              // "a few milliseconds"

// The drawn flow and what the checks ask of it: per item the items of the next stage that
// derive from it (the reverse of the graph's sources), and per container its absolute name.
struct Flow {
    FlowGraph graph;
    ListTable derived;
    std::vector<std::string> paths;
};

std::string ModuleName(unsigned module) { return "mod_" + std::to_string(module); }

// Unique within a module: the position in it (0 to 999) gives the bit, the unit and the number.
std::string ItemName(unsigned, unsigned module, unsigned position) {
    static const char* const kUnits[] = {"alu", "lsu", "fpu", "dec"};
    static const char* const kOps[] = {"add", "mul", "shf", "cmp"};
    char name[64];
    std::snprintf(name, sizeof name, "u_core/%s/%s_%u_reg[%u]", kUnits[(position / 32) % 4],
                  kOps[module % 4], position / 128, position % 32);
    return name;
}

// The name of `item`, worked out from its place rather than kept, as the benchmark's memory
// figure is the whole process's.
std::string ItemNameOf(const bench::FlowGraph& graph, std::uint32_t item) {
    unsigned stage = 0;
    while (item >= graph.stageFirst[stage + 1]) ++stage;
    const std::uint32_t place = item - graph.stageFirst[stage];
    return ItemName(stage, place / kItemsPerModule, place % kItemsPerModule);
}

// Modules of kItemsPerModule items directly beneath the stage, the last with what is left.
std::vector<bench::Module> Modules(unsigned count) {
    std::vector<bench::Module> modules;
    for (unsigned first = 0; first < count; first += kItemsPerModule)
        modules.push_back(
            {ModuleName(first / kItemsPerModule), "", std::min(kItemsPerModule, count - first)});
    return modules;
}

// A third of the items in /rtl and in /syn each, the rest in /pnr; a hub's window is cut at
// the ends of /syn.
Flow DrawFlow(unsigned itemCount) {
    const unsigned third = itemCount / kStageCount;
    const bench::FlowShape shape{{Modules(third), Modules(third), Modules(itemCount - 2 * third)},
                                 nullptr,
                                 bench::HubWindow::kCut};
    std::mt19937 rng(kFlowSeed);
    Flow flow{DrawFlowGraph(shape, rng), {}, {}};
    flow.derived = flow.graph.sources.Reversed(flow.graph.ItemCount());
    flow.paths = flow.graph.ContainerPaths();
    return flow;
}

std::string AbsoluteName(const Flow& flow, std::uint32_t item) {
    return flow.paths[flow.graph.itemContainer[item]] + ItemNameOf(flow.graph, item);
}

// One start item per stretch of count / kQueryCount items, drawn from `seed`.
std::vector<std::uint32_t> DrawStarts(unsigned count, unsigned seed) {
    std::mt19937 rng(seed);
    return bench::DrawSpread(rng, count, std::min(kQueryCount, count));
}

// The start items of `stage`, as items of the whole graph.
std::vector<std::uint32_t> StartItems(const FlowGraph& graph, unsigned stage) {
    std::vector<std::uint32_t> items;
    for (std::uint32_t place : DrawStarts(graph.StageSize(stage), kQuerySeed))
        items.push_back(graph.stageFirst[stage] + place);
    return items;
}

// The items two steps away from `start`: through `first`, then `second`. Sorted, unique.
std::vector<std::uint32_t> Reach(const ListTable& first, const ListTable& second,
                                 std::uint32_t start) {
    std::vector<std::uint32_t> reached;
    for (const std::uint32_t* middle = first.Begin(start); middle != first.End(start); ++middle) {
        reached.insert(reached.end(), second.Begin(*middle), second.End(*middle));
    }
    std::sort(reached.begin(), reached.end());
    reached.erase(std::unique(reached.begin(), reached.end()), reached.end());
    return reached;
}

std::vector<std::string> Names(const Flow& flow, const std::vector<std::uint32_t>& items) {
    std::vector<std::string> names;
    for (std::uint32_t item : items) names.push_back(AbsoluteName(flow, item));
    return names;
}

// Sources beneath /rtl of an item of /pnr.
std::vector<std::string> ExpectedSources(const Flow& flow, std::uint32_t pnrItem) {
    return Names(flow, Reach(flow.graph.sources, flow.graph.sources, pnrItem));
}

// Derived beneath /pnr of an item of /rtl.
std::vector<std::string> ExpectedDerived(const Flow& flow, std::uint32_t rtlItem) {
    return Names(flow, Reach(flow.derived, flow.derived, rtlItem));
}

// Derived beneath the top of an item of /rtl: the items of /syn and of /pnr.
std::vector<std::string> ExpectedDerivedEverywhere(const Flow& flow, std::uint32_t rtlItem) {
    const ListTable& toSyn = flow.derived;
    std::vector<std::string> names =
        Names(flow, std::vector<std::uint32_t>(toSyn.Begin(rtlItem), toSyn.End(rtlItem)));
    for (std::string& name : ExpectedDerived(flow, rtlItem)) names.push_back(std::move(name));
    return names;
}

// Reports the first few differences on stderr; true when the answer is the expected one.
bool Matches(const Answer& answer, std::vector<std::string> expected, const std::string& what) {
    static int reported = 0;
    std::vector<std::string> names;
    for (const Qmx_CorrItem* item : answer) names.push_back(item->GetAbsoluteName());
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    if (!answer.empty() && names == expected) return true;
    if (reported++ < 5) {
        std::fprintf(stderr, "lineage_query_bench: %s: %zu items answered, %zu expected\n",
                     what.c_str(), names.size(), expected.size());
    }
    return false;
}

// Container `c`, made (and its parents before it) when it is not yet; made[0] is the top.
Qmx_CorrContainer* Made(const FlowGraph& graph, std::uint32_t c,
                        std::vector<Qmx_CorrContainer*>& made) {
    if (!made[c]) {
        Qmx_CorrContainer* parent = Made(graph, graph.containers[c].parent, made);
        made[c] = parent->CreateContainer(graph.containers[c].name);
    }
    return made[c];
}

// The stage's container first, then each module's container right before its first item.
void BuildStage(const FlowGraph& graph, unsigned stage, std::vector<Qmx_CorrContainer*>& made,
                std::vector<Qmx_CorrItem*>& items) {
    Made(graph, graph.stageContainers[stage], made);
    for (std::uint32_t item = graph.stageFirst[stage]; item < graph.stageFirst[stage + 1]; ++item)
        items[item] =
            Made(graph, graph.itemContainer[item], made)->CreateItem(ItemNameOf(graph, item));
}

// The relationships whose destinations are the items of `stage`.
void Relate(Qmx_CorrMgr& mgr, const FlowGraph& graph, unsigned stage,
            const std::vector<Qmx_CorrItem*>& items) {
    for (std::uint32_t dst = graph.stageFirst[stage]; dst < graph.stageFirst[stage + 1]; ++dst) {
        const std::uint32_t* source = graph.sources.Begin(dst);
        Qmx_CorrExplicitRelationship* rel =
            mgr.CreateExplicitRelationship(items[*source], items[dst]);
        for (++source; source != graph.sources.End(dst); ++source) rel->AddSrcItem(items[*source]);
    }
}

// Stage by stage: its containers and items, then the relationships into it.
void BuildFlow(Qmx_CorrMgr& mgr, const FlowGraph& graph) {
    std::vector<Qmx_CorrContainer*> made(graph.containers.size(), nullptr);
    made[0] = mgr.GetTopContainer();
    std::vector<Qmx_CorrItem*> items(graph.ItemCount(), nullptr);
    for (unsigned stage = 0; stage < kStageCount; ++stage) {
        BuildStage(graph, stage, made, items);
        if (stage != kRtl) Relate(mgr, graph, stage, items);
    }
}

struct QueryFigures {
    double lookup;  // seconds to find the start items by name, cold
    double cold;    // seconds of the first pass
    double warm;    // median seconds of the later passes
    std::size_t answered;
    std::size_t largest;
};

struct HubFigures {
    std::vector<double> coldMs;
    std::vector<double> warmMs;
    std::vector<std::size_t> sizes;
};

struct Round {
    double build, commit, close;
    std::vector<double> reopen;
    long fileBytes;
    QueryFigures sources, derived;
    HubFigures hubs;
    bool sane;
};

std::unique_ptr<Qmx_CorrMgr> Reopen(const std::string& path, Round& round) {
    const auto start = Clock::now();
    auto mgr = std::make_unique<Qmx_CorrMgr>(path, "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
    round.reopen.push_back(Seconds(start));
    return mgr;
}

const Qmx_CorrContainer* StageContainer(const Qmx_CorrMgr& mgr, unsigned stage) {
    return mgr.GetTopContainer()->GetContainer(kStageNames[stage]);
}

// Null when the item or one of its containers is missing.
const Qmx_CorrItem* Lookup(const Qmx_CorrMgr& mgr, const FlowGraph& graph, std::uint32_t item) {
    std::vector<std::uint32_t> holders;  // beneath the top, innermost first
    for (std::uint32_t c = graph.itemContainer[item]; c != 0; c = graph.containers[c].parent)
        holders.push_back(c);
    const Qmx_CorrContainer* container = mgr.GetTopContainer();
    for (auto c = holders.rbegin(); container && c != holders.rend(); ++c)
        container = container->GetContainer(graph.containers[*c].name);
    return container ? container->GetItem(ItemNameOf(graph, item)) : nullptr;
}

std::vector<const Qmx_CorrItem*> LookupAll(const Qmx_CorrMgr& mgr, const Flow& flow,
                                           const std::vector<std::uint32_t>& indices, bool& sane) {
    std::vector<const Qmx_CorrItem*> items;
    for (std::uint32_t index : indices) {
        items.push_back(Lookup(mgr, flow.graph, index));
        if (!items.back()) {
            std::fprintf(stderr, "lineage_query_bench: %s is missing\n",
                         AbsoluteName(flow, index).c_str());
            sane = false;
        }
    }
    return items;
}

// One search per start item; the answers are kept when `kept` is given. Returns the seconds.
double Pass(SearchFunction search, const std::vector<const Qmx_CorrItem*>& starts,
            const Qmx_CorrContainer* within, std::size_t& answered, std::vector<Answer>* kept) {
    answered = 0;
    const auto start = Clock::now();
    for (const Qmx_CorrItem* item : starts) {
        Answer answer = search(item, within);
        answered += answer.size();
        if (kept) kept->push_back(std::move(answer));
    }
    return Seconds(start);
}

// The median seconds of kWarmPasses passes, each of which must answer as many items as the
// first.
double WarmPasses(SearchFunction search, const std::vector<const Qmx_CorrItem*>& starts,
                  const Qmx_CorrContainer* within, std::size_t firstAnswered, Round& round) {
    std::vector<double> warm;
    for (int pass = 0; pass < kWarmPasses; ++pass) {
        std::size_t answered = 0;
        warm.push_back(Pass(search, starts, within, answered, nullptr));
        round.sane = round.sane && answered == firstAnswered;
    }
    return Median(warm);
}

using ExpectFunction = std::vector<std::string> (*)(const Flow&, std::uint32_t);

// A reopened database, its start items looked up, searched cold and then warm.
QueryFigures RunQueries(const std::string& path, const Flow& flow, SearchFunction search,
                        unsigned startStage, unsigned withinStage, ExpectFunction expect,
                        Round& round) {
    const std::vector<std::uint32_t> indices = StartItems(flow.graph, startStage);
    std::unique_ptr<Qmx_CorrMgr> mgr = Reopen(path, round);
    QueryFigures figures{};
    const auto start = Clock::now();
    const std::vector<const Qmx_CorrItem*> starts = LookupAll(*mgr, flow, indices, round.sane);
    figures.lookup = Seconds(start);
    if (!round.sane) return figures;
    const Qmx_CorrContainer* within = StageContainer(*mgr, withinStage);
    std::vector<Answer> answers;
    figures.cold = Pass(search, starts, within, figures.answered, &answers);
    figures.warm = WarmPasses(search, starts, within, figures.answered, round);
    for (std::size_t k = 0; k < answers.size(); ++k) {
        figures.largest = std::max(figures.largest, answers[k].size());
        round.sane =
            Matches(answers[k], expect(flow, indices[k]), AbsoluteName(flow, indices[k])) &&
            round.sane;
    }
    return figures;
}

double Milliseconds(Clock::time_point since) { return 1000 * Seconds(since); }

// One hub searched once cold, then kWarmPasses times; the answer is checked, its figures added.
void RunHubQuery(const Qmx_CorrMgr& mgr, const Flow& flow, std::size_t h, const Qmx_CorrItem* hub,
                 HubFigures& figures, Round& round) {
    auto start = Clock::now();
    const Answer answer = Qmx_CorrAlgo::FindDerivedBeneathContainer(hub, mgr.GetTopContainer());
    figures.coldMs.push_back(Milliseconds(start));
    std::vector<double> warm;
    for (int pass = 0; pass < kWarmPasses; ++pass) {
        start = Clock::now();
        const std::size_t size =
            Qmx_CorrAlgo::FindDerivedBeneathContainer(hub, mgr.GetTopContainer()).size();
        warm.push_back(Milliseconds(start));
        round.sane = round.sane && size == answer.size();
    }
    figures.warmMs.push_back(Median(warm));
    figures.sizes.push_back(answer.size());
    const std::uint32_t item = flow.graph.hubs[h];
    round.sane = round.sane &&
                 answer.size() >= std::min(bench::kHubFanout, flow.graph.StageSize(kSyn)) &&
                 Matches(answer, ExpectedDerivedEverywhere(flow, item), AbsoluteName(flow, item));
}

// Each hub searched once cold, right after the reopening, then kWarmPasses times.
HubFigures RunHubQueries(const std::string& path, const Flow& flow, Round& round) {
    std::unique_ptr<Qmx_CorrMgr> mgr = Reopen(path, round);
    const std::vector<const Qmx_CorrItem*> hubs =
        LookupAll(*mgr, flow, flow.graph.hubs, round.sane);
    HubFigures figures;
    for (std::size_t h = 0; round.sane && h < hubs.size(); ++h)
        RunHubQuery(*mgr, flow, h, hubs[h], figures, round);
    return figures;
}

// A new database built, committed and closed, timed.
void BuildAndCommit(const std::string& path, const Flow& flow, Round& round) {
    Vesk::File::remove_f(path);
    auto* mgr = new Qmx_CorrMgr(path, "", Qmx_CorrMgr::DB_READ_WRITE, nullptr);
    auto start = Clock::now();
    BuildFlow(*mgr, flow.graph);
    round.build = Seconds(start);
    start = Clock::now();
    mgr->Commit();
    round.commit = Seconds(start);
    start = Clock::now();
    delete mgr;
    round.close = Seconds(start);
    round.fileBytes = static_cast<long>(Vesk::File::getsize_noopen(path.c_str()));
}

Round RunRound(const std::string& path, const Flow& flow) {
    Round round{};
    round.sane = true;
    BuildAndCommit(path, flow, round);
    round.sources = RunQueries(path, flow, &Qmx_CorrAlgo::FindSourcesBeneathContainer, kPnr, kRtl,
                               &ExpectedSources, round);
    round.derived = RunQueries(path, flow, &Qmx_CorrAlgo::FindDerivedBeneathContainer, kRtl, kPnr,
                               &ExpectedDerived, round);
    round.hubs = RunHubQueries(path, flow, round);
    return round;
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

template <typename Field>
double MedianOf(const std::vector<Round>& rounds, Field field) {
    std::vector<double> values;
    for (const Round& round : rounds) values.push_back(field(round));
    return Median(values);
}

void PrintQueries(const char* title, const std::vector<Round>& rounds, QueryFigures Round::*figures,
                  unsigned queryCount) {
    const QueryFigures& last = rounds.back().*figures;
    const double lookup = MedianOf(rounds, [&](const Round& r) { return (r.*figures).lookup; });
    const double cold = MedianOf(rounds, [&](const Round& r) { return (r.*figures).cold; });
    const double warm = MedianOf(rounds, [&](const Round& r) { return (r.*figures).warm; });
    const double warmRate = queryCount / warm;
    std::printf("%s\n", title);
    std::printf("  answers  mean %.2f items, largest %zu\n",
                static_cast<double>(last.answered) / queryCount, last.largest);
    std::printf("  lookup   %.1f ms for the %u start items by name (not in the rates)\n",
                1000 * lookup, queryCount);
    std::printf("  cold     %.0f queries/s\n", queryCount / cold);
    std::printf("  warm     %.0f queries/s   target >= %.0f/s for answers of up to %zu items: %s\n",
                warmRate, kWarmTargetPerSecond, kWarmTargetLineage,
                last.largest > kWarmTargetLineage ? "answers too large to apply"
                                                  : Verdict(warmRate >= kWarmTargetPerSecond));
}

void PrintHubs(const std::vector<Round>& rounds, const Flow& flow) {
    const HubFigures& last = rounds.back().hubs;
    for (std::size_t h = 0; h < last.sizes.size(); ++h) {
        const double cold = MedianOf(rounds, [&](const Round& r) { return r.hubs.coldMs[h]; });
        const double warm = MedianOf(rounds, [&](const Round& r) { return r.hubs.warmMs[h]; });
        std::printf(
            "hub %s beneath /: %zu items, cold %.2f ms, warm %.2f ms   "
            "target <= %.0f ms: cold %s, warm %s\n",
            AbsoluteName(flow, flow.graph.hubs[h]).c_str(), last.sizes[h], cold, warm, kHubTargetMs,
            Verdict(cold <= kHubTargetMs), Verdict(warm <= kHubTargetMs));
    }
}

void PrintPhases(const std::vector<Round>& rounds) {
    std::vector<double> reopen;
    for (const Round& round : rounds)
        reopen.insert(reopen.end(), round.reopen.begin(), round.reopen.end());
    std::printf("build   %.3f s\n", MedianOf(rounds, [](const Round& r) { return r.build; }));
    std::printf("commit  %.3f s\n", MedianOf(rounds, [](const Round& r) { return r.commit; }));
    std::printf("close   %.3f s\n", MedianOf(rounds, [](const Round& r) { return r.close; }));
    std::printf("reopen  %.3f s (read-only, 3 per round)\n", Median(reopen));
    std::printf("file    %ld bytes\n", rounds.back().fileBytes);
}

void PrintReport(const std::vector<Round>& rounds, const Flow& flow, unsigned itemCount) {
    const FlowGraph& graph = flow.graph;
    std::printf(
        "flow: %u items (/rtl %u, /syn %u, /pnr %u) in modules of %u, %u explicit "
        "relationships with %zu sources, %zu hubs; %zu rounds, medians\n",
        itemCount, graph.StageSize(kRtl), graph.StageSize(kSyn), graph.StageSize(kPnr),
        kItemsPerModule, graph.StageSize(kSyn) + graph.StageSize(kPnr), graph.sources.TotalLength(),
        graph.hubs.size(), rounds.size());
    PrintPhases(rounds);
    const auto sourceQueries = std::min(kQueryCount, graph.StageSize(kPnr));
    const auto derivedQueries = std::min(kQueryCount, graph.StageSize(kRtl));
    PrintQueries("FindSourcesBeneathContainer: items of /pnr, beneath /rtl", rounds,
                 &Round::sources, sourceQueries);
    PrintQueries("FindDerivedBeneathContainer: items of /rtl, beneath /pnr", rounds,
                 &Round::derived, derivedQueries);
    PrintHubs(rounds, flow);
    std::printf("memory  %ld MiB peak\n", bench::PeakResidentMiB());
}

void PrintHelp() {
    std::printf(
        "usage: lineage_query_bench [DIR [ITEMS [ROUNDS]]]\n"
        "  DIR     where the database is made (default .)\n"
        "  ITEMS   items in all, a third per stage (default 1000000, at least 30)\n"
        "  ROUNDS  databases built and searched (default 3)\n");
}

int Run(const std::string& dir, unsigned itemCount, int roundCount) {
    const std::string path = dir + "/lineage_query_bench.cpd";
    const Flow flow = DrawFlow(itemCount);
    std::vector<Round> rounds;
    for (int i = 0; i < roundCount; ++i) {
        rounds.push_back(RunRound(path, flow));
        // Figures of wrong answers mean nothing.
        if (!rounds.back().sane) {
            std::fprintf(stderr, "lineage_query_bench: wrong answers in round %d\n", i + 1);
            return 1;
        }
    }
    PrintReport(rounds, flow, itemCount);
    std::printf("answers all as the drawn flow says\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        PrintHelp();
        return 0;
    }
    const std::string dir = argc > 1 ? argv[1] : ".";
    const unsigned itemCount = argc > 2 ? static_cast<unsigned>(std::atol(argv[2])) : 1000000;
    const int roundCount = argc > 3 ? std::atoi(argv[3]) : 3;
    if (itemCount < 30 || roundCount < 1) {
        std::fprintf(stderr, "lineage_query_bench: ITEMS must be at least 30, ROUNDS at least 1\n");
        return 2;
    }
    return Run(dir, itemCount, roundCount);
}
