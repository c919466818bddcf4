// Measures the lineage searches on a database shaped like a design flow: three stage
// containers /rtl, /syn and /pnr (a third of the items each) hold module containers of 1000
// items named like u_core/alu/add_3_reg[12]. Every item of /syn and /pnr derives, by one
// explicit relationship, from one item of the stage before it, or in one case of five from
// 2 to 4 items close together, so that paths part and meet again; a few hub items of /rtl
// also feed 2000 items of /syn each, and through them thousands of items of /pnr. The flow is
// drawn from a fixed seed, so every run builds the same database.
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

namespace {

using bench::Median;
using bench::Seconds;
using Clock = std::chrono::steady_clock;
using Answer = std::vector<const Qmx_CorrItem*>;
using SearchFunction = Answer (*)(const Qmx_CorrItem*, const Qmx_CorrContainer*);

constexpr unsigned kStageCount = 3;
constexpr const char* kStageNames[kStageCount] = {"rtl", "syn", "pnr"};
constexpr unsigned kRtl = 0;
constexpr unsigned kSyn = 1;
constexpr unsigned kPnr = 2;
constexpr unsigned kItemsPerModule = 1000;
constexpr unsigned kQueryCount = 1000;
constexpr int kWarmPasses = 5;
constexpr unsigned kHubCount = 4;
constexpr unsigned kHubFanout = 2000;  // items of /syn that each hub feeds
constexpr unsigned kSourceReach = 8;   // further sources lie this close to the first one
constexpr unsigned kMultiSourcePercent = 20;
constexpr unsigned kFlowSeed = 20240611;
constexpr unsigned kQuerySeed = 7;

constexpr double kWarmTargetPerSecond = 100000;
constexpr std::size_t kWarmTargetLineage = 20;  // answer size up to which the rate target holds
constexpr double kHubTargetMs = 5;              // "a few milliseconds"

// One list of indices per item, all in one array.
class IndexLists {
public:
    IndexLists() : m_first(1, 0) {}

    void Append(const std::vector<unsigned>& list) {
        m_ends.insert(m_ends.end(), list.begin(), list.end());
        m_first.push_back(static_cast<unsigned>(m_ends.size()));
    }
    unsigned Size() const { return static_cast<unsigned>(m_first.size() - 1); }
    unsigned TotalLength() const { return static_cast<unsigned>(m_ends.size()); }
    const unsigned* Begin(unsigned list) const { return m_ends.data() + m_first[list]; }
    const unsigned* End(unsigned list) const { return m_ends.data() + m_first[list + 1]; }

    // For `targetCount` targets, the lists (in ascending order) whose list holds each target.
    IndexLists Reversed(unsigned targetCount) const {
        std::vector<std::vector<unsigned>> reversed(targetCount);
        for (unsigned list = 0; list < Size(); ++list) {
            for (const unsigned* end = Begin(list); end != End(list); ++end) {
                reversed[*end].push_back(list);
            }
        }
        IndexLists result;
        for (const std::vector<unsigned>& list : reversed) result.Append(list);
        return result;
    }

private:
    std::vector<unsigned> m_first;  // Size() + 1 offsets into m_ends
    std::vector<unsigned> m_ends;
};

// The flow as indices within each stage. sources[s] gives, per item of stage s, the items of
// stage s - 1 it derives from (first the one its relationship is made with); derived[s] the
// reverse, per item of stage s the items of stage s + 1.
struct Flow {
    unsigned counts[kStageCount];
    IndexLists sources[kStageCount];
    IndexLists derived[kStageCount];
    std::vector<unsigned> hubs;  // items of /rtl
};

std::string ModuleName(unsigned index) { return "mod_" + std::to_string(index / kItemsPerModule); }

// Unique within a module: the position in it (0 to 999) gives the bit, the unit and the number.
std::string ItemName(unsigned index) {
    static const char* const kUnits[] = {"alu", "lsu", "fpu", "dec"};
    static const char* const kOps[] = {"add", "mul", "shf", "cmp"};
    const unsigned position = index % kItemsPerModule;
    char name[64];
    std::snprintf(name, sizeof name, "u_core/%s/%s_%u_reg[%u]", kUnits[(position / 32) % 4],
                  kOps[(index / kItemsPerModule) % 4], position / 128, position % 32);
    return name;
}

std::string AbsoluteName(unsigned stage, unsigned index) {
    return std::string("/") + kStageNames[stage] + "/" + ModuleName(index) + "/" + ItemName(index);
}

// The first source sits where the item sits in its own stage; the others within kSourceReach
// of it, so that the lineages of neighbours overlap.
std::vector<unsigned> DrawSources(std::mt19937& rng, unsigned item, unsigned count,
                                  unsigned previousCount) {
    const auto first = static_cast<unsigned>(std::uint64_t{item} * previousCount / count);
    std::vector<unsigned> sources{first};
    std::uniform_int_distribution<unsigned> percent(0, 99);
    if (percent(rng) >= kMultiSourcePercent) return sources;
    std::uniform_int_distribution<unsigned> more(1, 3);
    std::uniform_int_distribution<long> offset(-static_cast<long>(kSourceReach), kSourceReach);
    for (unsigned n = more(rng); n > 0; --n) {
        const long candidate = std::clamp(static_cast<long>(first) + offset(rng), 0L,
                                          static_cast<long>(previousCount) - 1);
        const auto source = static_cast<unsigned>(candidate);
        if (std::find(sources.begin(), sources.end(), source) == sources.end()) {
            sources.push_back(source);
        }
    }
    return sources;
}

// The items of /syn that hub `hub` of /rtl feeds: kHubFanout around its own place.
bool HubFeeds(const Flow& flow, unsigned hub, unsigned synItem) {
    const auto centre =
        static_cast<long>(std::uint64_t{hub} * flow.counts[kSyn] / flow.counts[kRtl]);
    const long begin = std::max(0L, centre - static_cast<long>(kHubFanout / 2));
    const long end = std::min(static_cast<long>(flow.counts[kSyn]), begin + kHubFanout);
    return static_cast<long>(synItem) >= begin && static_cast<long>(synItem) < end;
}

void DrawStage(Flow& flow, std::mt19937& rng, unsigned stage) {
    for (unsigned item = 0; item < flow.counts[stage]; ++item) {
        std::vector<unsigned> sources =
            DrawSources(rng, item, flow.counts[stage], flow.counts[stage - 1]);
        for (unsigned hub : stage == kSyn ? flow.hubs : std::vector<unsigned>()) {
            if (HubFeeds(flow, hub, item) &&
                std::find(sources.begin(), sources.end(), hub) == sources.end()) {
                sources.push_back(hub);
            }
        }
        flow.sources[stage].Append(sources);
    }
    flow.derived[stage - 1] = flow.sources[stage].Reversed(flow.counts[stage - 1]);
}

Flow DrawFlow(unsigned itemCount) {
    Flow flow;
    flow.counts[kRtl] = itemCount / kStageCount;
    flow.counts[kSyn] = itemCount / kStageCount;
    flow.counts[kPnr] = itemCount - 2 * (itemCount / kStageCount);
    const unsigned hubCount = std::min(kHubCount, flow.counts[kRtl]);
    for (unsigned h = 0; h < hubCount; ++h) {
        flow.hubs.push_back(
            static_cast<unsigned>((2 * h + 1) * std::uint64_t{flow.counts[kRtl]} / (2 * hubCount)));
    }
    for (unsigned item = 0; item < flow.counts[kRtl]; ++item) flow.sources[kRtl].Append({});
    std::mt19937 rng(kFlowSeed);
    DrawStage(flow, rng, kSyn);
    DrawStage(flow, rng, kPnr);
    return flow;
}

// One start item per stretch of count / wanted items, at a drawn place within it.
std::vector<unsigned> DrawStarts(unsigned count, unsigned seed) {
    const unsigned wanted = std::min(kQueryCount, count);
    std::mt19937 rng(seed);
    std::vector<unsigned> starts;
    for (unsigned k = 0; k < wanted; ++k) {
        const auto begin = static_cast<unsigned>(std::uint64_t{k} * count / wanted);
        const auto end = static_cast<unsigned>(std::uint64_t{k + 1} * count / wanted);
        starts.push_back(std::uniform_int_distribution<unsigned>(begin, end - 1)(rng));
    }
    return starts;
}

// The items two steps away from `start`: through `first`, then `second`. Sorted, unique.
std::vector<unsigned> Reach(const IndexLists& first, const IndexLists& second, unsigned start) {
    std::vector<unsigned> reached;
    for (const unsigned* middle = first.Begin(start); middle != first.End(start); ++middle) {
        reached.insert(reached.end(), second.Begin(*middle), second.End(*middle));
    }
    std::sort(reached.begin(), reached.end());
    reached.erase(std::unique(reached.begin(), reached.end()), reached.end());
    return reached;
}

std::vector<std::string> Names(unsigned stage, const std::vector<unsigned>& indices) {
    std::vector<std::string> names;
    for (unsigned index : indices) names.push_back(AbsoluteName(stage, index));
    return names;
}

// Sources beneath /rtl of an item of /pnr.
std::vector<std::string> ExpectedSources(const Flow& flow, unsigned pnrItem) {
    return Names(kRtl, Reach(flow.sources[kPnr], flow.sources[kSyn], pnrItem));
}

// Derived beneath /pnr of an item of /rtl.
std::vector<std::string> ExpectedDerived(const Flow& flow, unsigned rtlItem) {
    return Names(kPnr, Reach(flow.derived[kRtl], flow.derived[kSyn], rtlItem));
}

// Derived beneath the top of an item of /rtl: the items of /syn and of /pnr.
std::vector<std::string> ExpectedDerivedEverywhere(const Flow& flow, unsigned rtlItem) {
    const IndexLists& toSyn = flow.derived[kRtl];
    std::vector<std::string> names =
        Names(kSyn, std::vector<unsigned>(toSyn.Begin(rtlItem), toSyn.End(rtlItem)));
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

std::vector<Qmx_CorrItem*> BuildStage(Qmx_CorrContainer* top, unsigned stage, unsigned count) {
    Qmx_CorrContainer* stageContainer = top->CreateContainer(kStageNames[stage]);
    Qmx_CorrContainer* module = nullptr;
    std::vector<Qmx_CorrItem*> items;
    items.reserve(count);
    for (unsigned index = 0; index < count; ++index) {
        if (index % kItemsPerModule == 0)
            module = stageContainer->CreateContainer(ModuleName(index));
        items.push_back(module->CreateItem(ItemName(index)));
    }
    return items;
}

void Relate(Qmx_CorrMgr& mgr, const IndexLists& sources, const std::vector<Qmx_CorrItem*>& from,
            const std::vector<Qmx_CorrItem*>& to) {
    for (unsigned index = 0; index < sources.Size(); ++index) {
        const unsigned* source = sources.Begin(index);
        Qmx_CorrExplicitRelationship* rel =
            mgr.CreateExplicitRelationship(from[*source], to[index]);
        for (++source; source != sources.End(index); ++source) rel->AddSrcItem(from[*source]);
    }
}

void BuildFlow(Qmx_CorrMgr& mgr, const Flow& flow) {
    std::vector<Qmx_CorrItem*> previous;
    for (unsigned stage = 0; stage < kStageCount; ++stage) {
        std::vector<Qmx_CorrItem*> items =
            BuildStage(mgr.GetTopContainer(), stage, flow.counts[stage]);
        if (stage != kRtl) Relate(mgr, flow.sources[stage], previous, items);
        previous = std::move(items);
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

// Null when the item or its containers are missing.
const Qmx_CorrItem* Lookup(const Qmx_CorrMgr& mgr, unsigned stage, unsigned index) {
    const Qmx_CorrContainer* stageContainer = StageContainer(mgr, stage);
    const Qmx_CorrContainer* module =
        stageContainer ? stageContainer->GetContainer(ModuleName(index)) : nullptr;
    return module ? module->GetItem(ItemName(index)) : nullptr;
}

std::vector<const Qmx_CorrItem*> LookupAll(const Qmx_CorrMgr& mgr, unsigned stage,
                                           const std::vector<unsigned>& indices, bool& sane) {
    std::vector<const Qmx_CorrItem*> items;
    for (unsigned index : indices) {
        items.push_back(Lookup(mgr, stage, index));
        if (!items.back()) {
            std::fprintf(stderr, "lineage_query_bench: %s is missing\n",
                         AbsoluteName(stage, index).c_str());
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

using ExpectFunction = std::vector<std::string> (*)(const Flow&, unsigned);

// A reopened database, its start items looked up, searched cold and then warm.
QueryFigures RunQueries(const std::string& path, const Flow& flow, SearchFunction search,
                        unsigned startStage, unsigned withinStage, ExpectFunction expect,
                        Round& round) {
    const std::vector<unsigned> indices = DrawStarts(flow.counts[startStage], kQuerySeed);
    std::unique_ptr<Qmx_CorrMgr> mgr = Reopen(path, round);
    QueryFigures figures{};
    auto start = Clock::now();
    const std::vector<const Qmx_CorrItem*> starts =
        LookupAll(*mgr, startStage, indices, round.sane);
    figures.lookup = Seconds(start);
    if (!round.sane) return figures;
    const Qmx_CorrContainer* within = StageContainer(*mgr, withinStage);
    std::vector<Answer> answers;
    figures.cold = Pass(search, starts, within, figures.answered, &answers);
    std::vector<double> warm;
    for (int pass = 0; pass < kWarmPasses; ++pass) {
        std::size_t answered = 0;
        warm.push_back(Pass(search, starts, within, answered, nullptr));
        round.sane = round.sane && answered == figures.answered;
    }
    figures.warm = Median(warm);
    for (std::size_t k = 0; k < answers.size(); ++k) {
        figures.largest = std::max(figures.largest, answers[k].size());
        round.sane =
            Matches(answers[k], expect(flow, indices[k]), AbsoluteName(startStage, indices[k])) &&
            round.sane;
    }
    return figures;
}

double Milliseconds(Clock::time_point since) { return 1000 * Seconds(since); }

// Each hub searched once cold, right after the reopening, then kWarmPasses times.
HubFigures RunHubQueries(const std::string& path, const Flow& flow, Round& round) {
    std::unique_ptr<Qmx_CorrMgr> mgr = Reopen(path, round);
    const std::vector<const Qmx_CorrItem*> hubs = LookupAll(*mgr, kRtl, flow.hubs, round.sane);
    HubFigures figures;
    for (std::size_t h = 0; round.sane && h < hubs.size(); ++h) {
        auto start = Clock::now();
        const Answer answer =
            Qmx_CorrAlgo::FindDerivedBeneathContainer(hubs[h], mgr->GetTopContainer());
        figures.coldMs.push_back(Milliseconds(start));
        std::vector<double> warm;
        for (int pass = 0; pass < kWarmPasses; ++pass) {
            start = Clock::now();
            const std::size_t size =
                Qmx_CorrAlgo::FindDerivedBeneathContainer(hubs[h], mgr->GetTopContainer()).size();
            warm.push_back(Milliseconds(start));
            round.sane = round.sane && size == answer.size();
        }
        figures.warmMs.push_back(Median(warm));
        figures.sizes.push_back(answer.size());
        round.sane = round.sane && answer.size() >= std::min(kHubFanout, flow.counts[kSyn]) &&
                     Matches(answer, ExpectedDerivedEverywhere(flow, flow.hubs[h]),
                             AbsoluteName(kRtl, flow.hubs[h]));
    }
    return figures;
}

Round RunRound(const std::string& path, const Flow& flow) {
    Vesk::File::remove_f(path);
    Round round{};
    round.sane = true;
    auto* mgr = new Qmx_CorrMgr(path, "", Qmx_CorrMgr::DB_READ_WRITE, nullptr);
    auto start = Clock::now();
    BuildFlow(*mgr, flow);
    round.build = Seconds(start);
    start = Clock::now();
    mgr->Commit();
    round.commit = Seconds(start);
    start = Clock::now();
    delete mgr;
    round.close = Seconds(start);
    round.fileBytes = static_cast<long>(Vesk::File::getsize_noopen(path.c_str()));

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
            AbsoluteName(kRtl, flow.hubs[h]).c_str(), last.sizes[h], cold, warm, kHubTargetMs,
            Verdict(cold <= kHubTargetMs), Verdict(warm <= kHubTargetMs));
    }
}

void PrintReport(const std::vector<Round>& rounds, const Flow& flow, unsigned itemCount) {
    std::vector<double> reopen;
    for (const Round& round : rounds)
        reopen.insert(reopen.end(), round.reopen.begin(), round.reopen.end());
    std::printf(
        "flow: %u items (/rtl %u, /syn %u, /pnr %u) in modules of %u, %u explicit "
        "relationships with %u sources, %zu hubs; %zu rounds, medians\n",
        itemCount, flow.counts[kRtl], flow.counts[kSyn], flow.counts[kPnr], kItemsPerModule,
        flow.counts[kSyn] + flow.counts[kPnr],
        flow.sources[kSyn].TotalLength() + flow.sources[kPnr].TotalLength(), flow.hubs.size(),
        rounds.size());
    std::printf("build   %.3f s\n", MedianOf(rounds, [](const Round& r) { return r.build; }));
    std::printf("commit  %.3f s\n", MedianOf(rounds, [](const Round& r) { return r.commit; }));
    std::printf("close   %.3f s\n", MedianOf(rounds, [](const Round& r) { return r.close; }));
    std::printf("reopen  %.3f s (read-only, 3 per round)\n", Median(reopen));
    std::printf("file    %ld bytes\n", rounds.back().fileBytes);
    const auto sourceQueries = std::min(kQueryCount, flow.counts[kPnr]);
    const auto derivedQueries = std::min(kQueryCount, flow.counts[kRtl]);
    PrintQueries("FindSourcesBeneathContainer: items of /pnr, beneath /rtl", rounds,
                 &Round::sources, sourceQueries);
    PrintQueries("FindDerivedBeneathContainer: items of /rtl, beneath /pnr", rounds,
                 &Round::derived, derivedQueries);
    PrintHubs(rounds, flow);
    std::printf("memory  %ld MiB peak\n", bench::PeakResidentMiB());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::printf(
            "usage: lineage_query_bench [DIR [ITEMS [ROUNDS]]]\n"
            "  DIR     where the database is made (default .)\n"
            "  ITEMS   items in all, a third per stage (default 1000000, at least 30)\n"
            "  ROUNDS  databases built and searched (default 3)\n");
        return 0;
    }
    const std::string dir = argc > 1 ? argv[1] : ".";
    const unsigned itemCount = argc > 2 ? static_cast<unsigned>(std::atol(argv[2])) : 1000000;
    const int roundCount = argc > 3 ? std::atoi(argv[3]) : 3;
    if (itemCount < 30 || roundCount < 1) {
        std::fprintf(stderr, "lineage_query_bench: ITEMS must be at least 30, ROUNDS at least 1\n");
        return 2;
    }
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
