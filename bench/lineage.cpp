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

#include <fcntl.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "BenchMeasure.h"
#include "Qmx_CorrAlgo.h"
#include "Qmx_CorrMgr.h"
#include "Vesk_File.h"

namespace {

using bench::Median;
using bench::Seconds;
using Clock = std::chrono::steady_clock;
using Name = Vesk::StringBase<char>;

constexpr unsigned kStageCount = 3;
constexpr const char* kStageNames[kStageCount] = {"rtl", "syn", "pnr"};
constexpr unsigned kRtl = 0;
constexpr unsigned kSyn = 1;
constexpr unsigned kPnr = 2;
constexpr unsigned kMinModuleItems = 100;
constexpr unsigned kMaxModuleItems = 1000;
constexpr unsigned kFlatBlockPercent = 30;  // blocks that hold items themselves, no units
constexpr unsigned kMultiSourcePercent = 20;
constexpr unsigned kSourceReach = 8;  // further sources lie this close to the first one
constexpr unsigned kHubCount = 4;
constexpr unsigned kHubFanout = 2000;  // items of /syn/ that each hub feeds
constexpr unsigned kQueryCount = 1000;
constexpr int kWarmPasses = 5;
constexpr int kHubPasses = 5;
constexpr unsigned kDefaultSeed = 20240611;
constexpr const char* kLineProperty = "line";
constexpr const char* kOriginProperty = "origin";

// Figures the library is held against; items are all items of the three stages.
constexpr double kBuildRateTarget = 1e6;          // items per second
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

// Strings stored end to end, so that millions of names cost their bytes and one offset each.
class NamePool {
public:
    NamePool() : m_first(1, 0) {}
    void Add(const std::string& text) {
        m_text += text;
        m_first.push_back(static_cast<std::uint32_t>(m_text.size()));
    }
    std::string Get(std::uint32_t index) const {
        return m_text.substr(m_first[index], m_first[index + 1] - m_first[index]);
    }

private:
    std::string m_text;
    std::vector<std::uint32_t> m_first;  // size + 1 offsets into m_text
};

// One list of indices per entry, all in one array.
class ListTable {
public:
    ListTable() : m_first(1, 0) {}
    void Append(const std::vector<std::uint32_t>& list) {
        m_values.insert(m_values.end(), list.begin(), list.end());
        m_first.push_back(static_cast<std::uint32_t>(m_values.size()));
    }
    std::uint32_t Size() const { return static_cast<std::uint32_t>(m_first.size() - 1); }
    std::size_t TotalLength() const { return m_values.size(); }
    const std::uint32_t* Begin(std::uint32_t list) const { return m_values.data() + m_first[list]; }
    const std::uint32_t* End(std::uint32_t list) const {
        return m_values.data() + m_first[list + 1];
    }
    // Per value below `valueCount`, the lists (ascending) that hold it. Counted first and
    // placed after, so that no list of its own is allocated per value.
    ListTable Reversed(std::uint32_t valueCount) const {
        ListTable result;
        result.m_first.assign(std::size_t{valueCount} + 1, 0);
        for (std::uint32_t value : m_values) ++result.m_first[value + 1];
        for (std::uint32_t v = 0; v < valueCount; ++v) result.m_first[v + 1] += result.m_first[v];
        result.m_values.resize(m_values.size());
        std::vector<std::uint32_t> next(result.m_first.begin(), result.m_first.end() - 1);
        for (std::uint32_t list = 0; list < Size(); ++list) {
            for (const std::uint32_t* v = Begin(list); v != End(list); ++v)
                result.m_values[next[*v]++] = list;
        }
        return result;
    }

private:
    std::vector<std::uint32_t> m_first;  // Size() + 1 offsets into m_values
    std::vector<std::uint32_t> m_values;
};

struct Container {
    std::uint32_t parent;  // index; the top container's is its own
    std::string name;
};

// The drawn graph, the one input of both engines. Containers are listed parents first, the
// top container "/" at 0. Items are numbered across the stages: stage s holds items
// [s * perStage, (s + 1) * perStage), and the items of one module are consecutive. Every item
// of /syn/ and /pnr/ is the destination of one explicit relationship whose sources are its
// list in `sources` (the first one is the one the relationship is created with).
struct FlowGraph {
    std::uint32_t perStage = 0;
    std::vector<Container> containers;
    std::uint32_t stageContainers[kStageCount] = {};
    std::vector<std::uint32_t> itemContainer;
    NamePool itemNames;
    ListTable sources;
    std::vector<std::uint32_t> hubs;           // items of /rtl/
    std::vector<std::uint32_t> propertyItems;  // each with both properties
    std::vector<std::int32_t> lineValues;
    NamePool originValues;

    std::uint32_t ItemCount() const { return static_cast<std::uint32_t>(itemContainer.size()); }
};

// A module container that holds items: its path beneath the stage and its size.
struct Module {
    std::string block;
    std::string unit;  // empty when the block holds the items itself
    std::uint32_t size;
};

unsigned Draw(std::mt19937& rng, unsigned low, unsigned high) {
    return std::uniform_int_distribution<unsigned>(low, high)(rng);
}

// The module layout, the same in every stage: blocks of 2 to 6 units, or blocks that hold
// items themselves.
std::vector<Module> DrawModules(std::mt19937& rng, std::uint32_t perStage) {
    static const char* const kBlocks[] = {"u_core", "u_mem",  "u_dma", "u_io",
                                          "u_fpu",  "u_pcie", "u_ddr", "u_aes"};
    static const char* const kUnits[] = {"alu", "lsu", "dec", "rob", "mul", "div", "ctl", "buf"};
    std::vector<Module> modules;
    std::uint32_t left = perStage;
    for (unsigned block = 0; left > 0; ++block) {
        const std::string blockName = kBlocks[Draw(rng, 0, 7)] + ("_" + std::to_string(block));
        const unsigned units = Draw(rng, 0, 99) < kFlatBlockPercent ? 0 : Draw(rng, 2, 6);
        for (unsigned unit = 0; unit < std::max(units, 1U) && left > 0; ++unit) {
            const std::uint32_t size = std::min(left, Draw(rng, kMinModuleItems, kMaxModuleItems));
            left -= size;
            const std::string unitName =
                units == 0 ? "" : kUnits[(block + unit) % 8] + ("_" + std::to_string(unit));
            modules.push_back({blockName, unitName, size});
        }
    }
    return modules;
}

// Unique within a module of up to 1024 items: the position gives the operation (rotated by
// the module, so modules differ), the group and the bit. Each stage spells it its own way.
std::string ItemName(unsigned stage, unsigned module, unsigned position) {
    static const char* const kOps[] = {"add", "mul", "shf", "cmp", "mux", "cnt", "acc", "sel"};
    const std::string reg =
        kOps[(position / 32 + module) % 8] + ("_" + std::to_string(position / 256)) + "_reg";
    const std::string bit = std::to_string(position % 32);
    if (stage == kRtl) return reg + "[" + bit + "]";
    return reg + "_" + bit + (stage == kSyn ? "_" : "__dff");
}

std::uint32_t AddContainer(FlowGraph& graph, std::uint32_t parent, const std::string& name) {
    graph.containers.push_back({parent, name});
    return static_cast<std::uint32_t>(graph.containers.size() - 1);
}

void AddStage(FlowGraph& graph, unsigned stage, const std::vector<Module>& modules) {
    const std::uint32_t stageContainer = AddContainer(graph, 0, kStageNames[stage]);
    graph.stageContainers[stage] = stageContainer;
    std::uint32_t block = 0;
    for (unsigned m = 0; m < modules.size(); ++m) {
        if (m == 0 || modules[m].block != modules[m - 1].block)
            block = AddContainer(graph, stageContainer, modules[m].block);
        const std::uint32_t holder =
            modules[m].unit.empty() ? block : AddContainer(graph, block, modules[m].unit);
        for (unsigned position = 0; position < modules[m].size; ++position) {
            graph.itemContainer.push_back(holder);
            graph.itemNames.Add(ItemName(stage, m, position));
        }
    }
}

// The first source is the item at the same place of the stage before; the others lie within
// kSourceReach of it, so that the lineages of neighbours overlap.
std::vector<std::uint32_t> DrawSources(std::mt19937& rng, std::uint32_t perStage,
                                       std::uint32_t previousBase, std::uint32_t place) {
    std::vector<std::uint32_t> sources{previousBase + place};
    if (Draw(rng, 0, 99) >= kMultiSourcePercent) return sources;
    for (unsigned n = Draw(rng, 1, 3); n > 0; --n) {
        const long offset = static_cast<long>(Draw(rng, 0, 2 * kSourceReach)) - kSourceReach;
        const long near =
            std::clamp(static_cast<long>(place) + offset, 0L, static_cast<long>(perStage) - 1);
        const auto source = previousBase + static_cast<std::uint32_t>(near);
        if (std::find(sources.begin(), sources.end(), source) == sources.end())
            sources.push_back(source);
    }
    return sources;
}

// Whether hub `hub` (an item of /rtl/) feeds the item at `place` of /syn/: the kHubFanout
// places around its own.
bool HubFeeds(const FlowGraph& graph, std::uint32_t hub, std::uint32_t place) {
    const long fanout = std::min<long>(kHubFanout, graph.perStage);
    const long begin = std::clamp(static_cast<long>(hub) - fanout / 2, 0L,
                                  static_cast<long>(graph.perStage) - fanout);
    return static_cast<long>(place) >= begin && static_cast<long>(place) < begin + fanout;
}

void DrawRelationships(FlowGraph& graph, std::mt19937& rng) {
    const std::uint32_t n = graph.perStage;
    for (std::uint32_t item = 0; item < n; ++item) graph.sources.Append({});
    for (unsigned stage = kSyn; stage < kStageCount; ++stage) {
        for (std::uint32_t place = 0; place < n; ++place) {
            std::vector<std::uint32_t> sources = DrawSources(rng, n, (stage - 1) * n, place);
            for (std::uint32_t hub : stage == kSyn ? graph.hubs : std::vector<std::uint32_t>()) {
                if (HubFeeds(graph, hub, place) &&
                    std::find(sources.begin(), sources.end(), hub) == sources.end())
                    sources.push_back(hub);
            }
            graph.sources.Append(sources);
        }
    }
}

void DrawProperties(FlowGraph& graph, std::mt19937& rng) {
    for (std::uint32_t item = 0; item < graph.ItemCount(); ++item) {
        if (Draw(rng, 0, 99) != 0) continue;
        graph.propertyItems.push_back(item);
        const std::int32_t line = static_cast<std::int32_t>(Draw(rng, 1, 50000));
        graph.lineValues.push_back(line);
        graph.originValues.Add("src/" + graph.containers[graph.itemContainer[item]].name +
                               ".sv:" + std::to_string(line));
    }
}

FlowGraph DrawFlowGraph(std::uint32_t perStage, unsigned seed) {
    FlowGraph graph;
    graph.perStage = perStage;
    graph.containers.push_back({0, ""});
    std::mt19937 rng(seed);
    const std::vector<Module> modules = DrawModules(rng, perStage);
    for (unsigned stage = 0; stage < kStageCount; ++stage) AddStage(graph, stage, modules);
    const unsigned hubCount = std::min(kHubCount, perStage);
    for (unsigned h = 0; h < hubCount; ++h)
        graph.hubs.push_back(
            static_cast<std::uint32_t>((2 * h + 1) * std::uint64_t{perStage} / (2 * hubCount)));
    DrawRelationships(graph, rng);
    DrawProperties(graph, rng);
    return graph;
}

std::vector<std::string> ContainerPaths(const FlowGraph& graph) {
    std::vector<std::string> paths(graph.containers.size(), "/");
    for (std::size_t c = 1; c < paths.size(); ++c)
        paths[c] = paths[graph.containers[c].parent] + graph.containers[c].name + "/";
    return paths;
}

// ---- Queries and their expected answers ----

enum class Direction { kSources, kDerived };

// A query as both engines get it: the names of the start item and of the container to search
// beneath, split at "/" beforehand (the last segment of `start` names the item).
struct Query {
    Direction direction;
    std::vector<Name> start;
    std::vector<Name> within;
    std::string label;           // for reports
    std::uint32_t startItem;     // for the expected answer only
    std::uint32_t withinTarget;  // container index, likewise
};

std::vector<Name> Segments(const std::string& absolute) {
    std::vector<Name> segments;
    std::size_t begin = 1;
    while (begin < absolute.size()) {
        std::size_t end = absolute.find('/', begin);
        if (end == std::string::npos) end = absolute.size();
        segments.emplace_back(absolute.substr(begin, end - begin));
        begin = end + 1;
    }
    return segments;
}

// One start place per stretch of perStage / wanted places, at a drawn place within it.
std::vector<std::uint32_t> DrawStarts(std::mt19937& rng, std::uint32_t perStage) {
    const std::uint32_t wanted = std::min(kQueryCount, perStage);
    std::vector<std::uint32_t> starts;
    for (std::uint32_t k = 0; k < wanted; ++k) {
        const auto begin = static_cast<std::uint32_t>(std::uint64_t{k} * perStage / wanted);
        const auto end = static_cast<std::uint32_t>(std::uint64_t{k + 1} * perStage / wanted);
        starts.push_back(Draw(rng, begin, end - 1));
    }
    return starts;
}

Query MakeQuery(const FlowGraph& graph, const std::vector<std::string>& paths, Direction direction,
                std::uint32_t item, unsigned withinStage) {
    const std::string start = paths[graph.itemContainer[item]] + graph.itemNames.Get(item);
    const std::uint32_t within = graph.stageContainers[withinStage];
    const char* what = direction == Direction::kSources ? "sources" : "derived";
    return {direction,
            Segments(start),
            Segments(paths[within]),
            std::string(what) + " beneath " + paths[within] + " of " + start,
            item,
            within};
}

// The sources queries, then the derived queries, then the hub queries.
struct QuerySet {
    std::vector<Query> queries;
    std::size_t passCount;  // the queries of one pass: all but the hub queries
};

QuerySet MakeQueries(const FlowGraph& graph, unsigned seed) {
    const std::vector<std::string> paths = ContainerPaths(graph);
    std::mt19937 rng(seed ^ 0x9e3779b9U);
    QuerySet set;
    for (std::uint32_t place : DrawStarts(rng, graph.perStage))
        set.queries.push_back(
            MakeQuery(graph, paths, Direction::kSources, kPnr * graph.perStage + place, kRtl));
    for (std::uint32_t place : DrawStarts(rng, graph.perStage))
        set.queries.push_back(
            MakeQuery(graph, paths, Direction::kDerived, kRtl * graph.perStage + place, kPnr));
    set.passCount = set.queries.size();
    for (std::uint32_t hub : graph.hubs)
        set.queries.push_back(MakeQuery(graph, paths, Direction::kDerived, hub, kPnr));
    return set;
}

// An answer as a set of absolute names: their number and a hash of them in sorted order.
struct Digest {
    std::uint64_t hash;
    std::uint64_t size;
};

Digest DigestOf(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    for (const std::string& name : names) {
        for (char c : name + '\n') hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return {hash, names.size()};
}

bool IsBeneath(const FlowGraph& graph, std::uint32_t container, std::uint32_t ancestor) {
    for (;;) {
        if (container == ancestor) return true;
        if (container == 0) return false;
        container = graph.containers[container].parent;
    }
}

// Walks the plain lists breadth-first, without either engine.
std::vector<Digest> ExpectedAnswers(const FlowGraph& graph, const QuerySet& set) {
    const std::vector<std::string> paths = ContainerPaths(graph);
    const ListTable derived = graph.sources.Reversed(graph.ItemCount());
    std::vector<std::uint32_t> seenBy(graph.ItemCount(), 0);
    std::vector<Digest> digests;
    std::uint32_t stamp = 0;
    for (const Query& query : set.queries) {
        const ListTable& next = query.direction == Direction::kSources ? graph.sources : derived;
        std::vector<std::uint32_t> queue{query.startItem};
        seenBy[query.startItem] = ++stamp;
        std::vector<std::string> names;
        for (std::size_t k = 0; k < queue.size(); ++k) {
            for (const std::uint32_t* v = next.Begin(queue[k]); v != next.End(queue[k]); ++v) {
                if (seenBy[*v] == stamp) continue;
                seenBy[*v] = stamp;
                queue.push_back(*v);
                if (IsBeneath(graph, graph.itemContainer[*v], query.withinTarget))
                    names.push_back(paths[graph.itemContainer[*v]] + graph.itemNames.Get(*v));
            }
        }
        digests.push_back(DigestOf(std::move(names)));
    }
    return digests;
}

// ---- The engines ----

// One engine's side of a round. An answer is a list of handles that only the engine that gave
// it can turn into names.
class Engine {
public:
    virtual ~Engine() = default;
    virtual const char* Title() const = 0;
    virtual std::string FileName() const = 0;
    // Makes a new, empty database at `path`; not timed.
    virtual void Create(const std::string& path) = 0;
    virtual void Build(const FlowGraph& graph) = 0;
    virtual void Commit() = 0;
    virtual void Close() = 0;
    // Until the engine is ready to answer.
    virtual void Reopen(const std::string& path) = 0;
    virtual void Answer(const Query& query, std::vector<std::uint64_t>& handles) = 0;
    virtual std::string AbsoluteName(std::uint64_t handle) = 0;
};

class LibraryEngine : public Engine {
public:
    const char* Title() const override { return "library"; }
    std::string FileName() const override { return "lineage.cpd"; }

    void Create(const std::string& path) override {
        Vesk::File::remove_f(path);
        m_mgr = std::make_unique<Qmx_CorrMgr>(path, "", Qmx_CorrMgr::DB_READ_WRITE, nullptr);
    }

    void Build(const FlowGraph& graph) override {
        std::vector<Qmx_CorrContainer*> containers{m_mgr->GetTopContainer()};
        for (std::size_t c = 1; c < graph.containers.size(); ++c) {
            const Container& container = graph.containers[c];
            containers.push_back(containers[container.parent]->CreateContainer(container.name));
        }
        std::vector<Qmx_CorrItem*> items;
        items.reserve(graph.ItemCount());
        for (std::uint32_t i = 0; i < graph.ItemCount(); ++i)
            items.push_back(containers[graph.itemContainer[i]]->CreateItem(graph.itemNames.Get(i)));
        for (std::uint32_t dst = 0; dst < graph.sources.Size(); ++dst) {
            const std::uint32_t* source = graph.sources.Begin(dst);
            if (source == graph.sources.End(dst)) continue;
            Qmx_CorrExplicitRelationship* rel =
                m_mgr->CreateExplicitRelationship(items[*source], items[dst]);
            for (++source; source != graph.sources.End(dst); ++source)
                rel->AddSrcItem(items[*source]);
        }
        for (std::size_t p = 0; p < graph.propertyItems.size(); ++p) {
            Qmx_CorrItem* item = items[graph.propertyItems[p]];
            item->SetProperty_INT32(kLineProperty, graph.lineValues[p], nullptr);
            item->SetProperty_String(
                kOriginProperty, graph.originValues.Get(static_cast<std::uint32_t>(p)), nullptr);
        }
    }

    void Commit() override { m_mgr->Commit(); }
    void Close() override { m_mgr.reset(); }

    void Reopen(const std::string& path) override {
        m_mgr = std::make_unique<Qmx_CorrMgr>(path, "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
    }

    void Answer(const Query& query, std::vector<std::uint64_t>& handles) override {
        handles.clear();
        const Qmx_CorrContainer* within = FindContainer(query.within, query.within.size());
        const Qmx_CorrContainer* holder = FindContainer(query.start, query.start.size() - 1);
        const Qmx_CorrItem* start = holder ? holder->GetItem(query.start.back()) : nullptr;
        if (!within || !start) return;
        const std::vector<const Qmx_CorrItem*> found =
            query.direction == Direction::kSources
                ? Qmx_CorrAlgo::FindSourcesBeneathContainer(start, within)
                : Qmx_CorrAlgo::FindDerivedBeneathContainer(start, within);
        for (const Qmx_CorrItem* item : found)
            handles.push_back(reinterpret_cast<std::uintptr_t>(item));
    }

    std::string AbsoluteName(std::uint64_t handle) override {
        return reinterpret_cast<const Qmx_CorrItem*>(static_cast<std::uintptr_t>(handle))
            ->GetAbsoluteName();
    }

private:
    // The container named by the first `count` segments; null when one is missing.
    const Qmx_CorrContainer* FindContainer(const std::vector<Name>& segments,
                                           std::size_t count) const {
        const Qmx_CorrContainer* container = std::as_const(*m_mgr).GetTopContainer();
        for (std::size_t k = 0; container && k < count; ++k)
            container = container->GetContainer(segments[k]);
        return container;
    }

    std::unique_ptr<Qmx_CorrMgr> m_mgr;
};

// The schema a careful engineer would give the graph. Every container has a row, the top
// container with id 0 and no parent; container_closure pairs every container with itself and
// each of its ancestors, so that "beneath" is one key lookup.
constexpr const char* kSqlSchema = R"(
CREATE TABLE containers(id INTEGER PRIMARY KEY, parent INTEGER, name TEXT NOT NULL);
CREATE TABLE items(id INTEGER PRIMARY KEY, container INTEGER NOT NULL, name TEXT NOT NULL);
CREATE TABLE edges(src INTEGER NOT NULL, dst INTEGER NOT NULL, PRIMARY KEY(dst, src))
    WITHOUT ROWID;
CREATE TABLE properties(item INTEGER NOT NULL, name TEXT NOT NULL, value,
    PRIMARY KEY(item, name)) WITHOUT ROWID;
CREATE TABLE container_closure(descendant INTEGER NOT NULL, ancestor INTEGER NOT NULL,
    PRIMARY KEY(descendant, ancestor)) WITHOUT ROWID;
)";

// Run inside the build transaction once the rows are in: sorting each index once is cheaper
// than keeping it ordered through millions of inserts, and the unique indexes still refuse
// duplicate names before the commit.
constexpr const char* kSqlIndexes = R"(
WITH RECURSIVE up(descendant, ancestor) AS (
    SELECT id, id FROM containers
    UNION ALL
    SELECT up.descendant, c.parent FROM up JOIN containers AS c ON c.id = up.ancestor
    WHERE c.parent IS NOT NULL)
INSERT INTO container_closure SELECT descendant, ancestor FROM up;
CREATE UNIQUE INDEX containers_by_name ON containers(parent, name);
CREATE UNIQUE INDEX items_by_name ON items(container, name);
CREATE INDEX edges_by_src ON edges(src, dst);
)";

// UNION (not UNION ALL) drops an item that is reached again, so each item is expanded once.
constexpr const char* kSqlSources = R"(
WITH RECURSIVE lineage(id) AS (
    SELECT ?1
    UNION
    SELECT e.src FROM edges AS e JOIN lineage AS l ON e.dst = l.id)
SELECT i.id FROM lineage AS l
    JOIN items AS i ON i.id = l.id
    JOIN container_closure AS c ON c.descendant = i.container AND c.ancestor = ?2
WHERE l.id <> ?1
)";

constexpr const char* kSqlDerived = R"(
WITH RECURSIVE lineage(id) AS (
    SELECT ?1
    UNION
    SELECT e.dst FROM edges AS e JOIN lineage AS l ON e.src = l.id)
SELECT i.id FROM lineage AS l
    JOIN items AS i ON i.id = l.id
    JOIN container_closure AS c ON c.descendant = i.container AND c.ancestor = ?2
WHERE l.id <> ?1
)";

// The page cache SQLite is usually given; a graph of millions of items outgrows it, and the
// pages it spills while the graph is built are written before COMMIT.
constexpr std::int64_t kSqlCacheKiB = 65536;
// The cache that holds the whole transaction: twice the 77 or so bytes per item of SQLite's
// file.
constexpr std::int64_t kSqlBigCacheBytesPerItem = 160;

std::int64_t WholeTransactionCacheKiB(const FlowGraph& graph) {
    return std::max(kSqlCacheKiB,
                    std::int64_t{graph.ItemCount()} * kSqlBigCacheBytesPerItem / 1024);
}

class Statement {
public:
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(m_stmt); }

    void Prepare(sqlite3* db, const char* sql);
    void Reset() {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    void Bind(int index, std::int64_t value) { sqlite3_bind_int64(m_stmt, index, value); }
    void Bind(int index, const std::string& text) {
        sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    }
    // True while there is a row.
    bool Step();
    std::int64_t Int(int column) const { return sqlite3_column_int64(m_stmt, column); }
    std::string Text(int column) const {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return text ? std::string(text, sqlite3_column_bytes(m_stmt, column)) : std::string();
    }
    bool IsNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
    bool IsPrepared() const { return m_stmt != nullptr; }
    void Finalize() {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
};

[[noreturn]] void ThrowSqlite(sqlite3* db, const char* what) {
    throw std::runtime_error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "no memory"));
}

void Statement::Prepare(sqlite3* db, const char* sql) {
    m_db = db;
    Finalize();
    if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) ThrowSqlite(db, sql);
}

bool Statement::Step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) ThrowSqlite(m_db, sqlite3_sql(m_stmt));
    return false;
}

void Execute(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = std::string(sql) + ": " + (error ? error : "failed");
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

class SqliteEngine : public Engine {
public:
    // Both connections get a page cache of `cacheKiB`; the library keeps what it has loaded in
    // memory. `holdsTransaction`: the cache is meant to hold the whole build transaction.
    SqliteEngine(const char* title, const char* fileName, std::int64_t cacheKiB,
                 bool holdsTransaction)
        : m_title(title),
          m_fileName(fileName),
          m_cacheSize("PRAGMA cache_size = -" + std::to_string(cacheKiB)),
          m_holdsTransaction(holdsTransaction) {}
    ~SqliteEngine() override { Close(); }
    const char* Title() const override { return m_title; }
    std::string FileName() const override { return m_fileName; }

    // The default rollback journal with synchronous=FULL: the commit syncs the journal and
    // then the database file, so the transaction is on the disk when COMMIT returns, as the
    // library's commit is. WAL would be as durable but write every page twice for a database
    // built in one transaction (into the log, then into the file at the checkpoint), while a
    // rollback journal of a new file holds next to nothing.
    void Create(const std::string& path) override {
        Vesk::File::remove_f(path);
        Vesk::File::remove_f(path + "-journal");
        Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        Execute(m_db, "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL");
        Execute(m_db, m_cacheSize.c_str());
        Execute(m_db, kSqlSchema);
        m_path = path;
    }

    void Build(const FlowGraph& graph) override {
        const std::int64_t emptyBytes = Vesk::File::getsize_noopen(m_path.c_str());
        Execute(m_db, "BEGIN");
        InsertContainers(graph);
        InsertItems(graph);
        InsertEdges(graph);
        InsertProperties(graph);
        Execute(m_db, kSqlIndexes);
        // A spilled page is written before COMMIT, which would then have less to write than
        // the library's commit, and the two would no longer be compared alike.
        if (m_holdsTransaction && Vesk::File::getsize_noopen(m_path.c_str()) != emptyBytes)
            throw std::runtime_error("the page cache spilled before COMMIT");
    }

    void Commit() override { Execute(m_db, "COMMIT"); }

    void Close() override {
        for (Statement* statement :
             {&m_findContainer, &m_findItem, &m_sources, &m_derived, &m_itemName, &m_allContainers})
            statement->Finalize();
        if (m_db && sqlite3_close(m_db) != SQLITE_OK) ThrowSqlite(m_db, "close");
        m_db = nullptr;
    }

    // Ready when the schema has been read, which the first statement does.
    void Reopen(const std::string& path) override {
        Open(path, SQLITE_OPEN_READONLY);
        Execute(m_db, m_cacheSize.c_str());
        Statement top;
        top.Prepare(m_db, "SELECT id FROM containers WHERE parent IS NULL");
        if (!top.Step()) throw std::runtime_error("SQLite: no top container");
    }

    void Answer(const Query& query, std::vector<std::uint64_t>& handles) override {
        handles.clear();
        if (!m_sources.IsPrepared()) PrepareQueries();
        std::int64_t within = 0;
        std::int64_t holder = 0;
        std::int64_t start = 0;
        if (!FindContainer(query.within, query.within.size(), within) ||
            !FindContainer(query.start, query.start.size() - 1, holder) ||
            !FindItem(holder, query.start.back(), start))
            return;
        Statement& search = query.direction == Direction::kSources ? m_sources : m_derived;
        search.Reset();
        search.Bind(1, start);
        search.Bind(2, within);
        while (search.Step()) handles.push_back(static_cast<std::uint64_t>(search.Int(0)));
    }

    // From the database's own rows, not from the drawn graph.
    std::string AbsoluteName(std::uint64_t handle) override {
        if (!m_itemName.IsPrepared()) {
            m_itemName.Prepare(m_db, "SELECT container, name FROM items WHERE id = ?1");
            LoadContainerPaths();
        }
        m_itemName.Reset();
        m_itemName.Bind(1, static_cast<std::int64_t>(handle));
        if (!m_itemName.Step()) return "(no item " + std::to_string(handle) + ")";
        return ContainerPath(m_itemName.Int(0)) + m_itemName.Text(1);
    }

private:
    void Open(const std::string& path, int flags) {
        if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
            const std::string message = m_db ? sqlite3_errmsg(m_db) : "no memory";
            sqlite3_close(m_db);
            m_db = nullptr;
            throw std::runtime_error(path + ": " + message);
        }
    }

    void InsertContainers(const FlowGraph& graph) {
        Statement insert;
        insert.Prepare(m_db, "INSERT INTO containers(id, parent, name) VALUES(?1, ?2, ?3)");
        for (std::size_t c = 0; c < graph.containers.size(); ++c) {
            insert.Reset();
            insert.Bind(1, static_cast<std::int64_t>(c));
            if (c != 0) insert.Bind(2, std::int64_t{graph.containers[c].parent});
            insert.Bind(3, graph.containers[c].name);
            insert.Step();
        }
    }

    void InsertItems(const FlowGraph& graph) {
        Statement insert;
        insert.Prepare(m_db, "INSERT INTO items(id, container, name) VALUES(?1, ?2, ?3)");
        for (std::uint32_t i = 0; i < graph.ItemCount(); ++i) {
            const std::string name = graph.itemNames.Get(i);
            insert.Reset();
            insert.Bind(1, std::int64_t{i});
            insert.Bind(2, std::int64_t{graph.itemContainer[i]});
            insert.Bind(3, name);
            insert.Step();
        }
    }

    void InsertEdges(const FlowGraph& graph) {
        Statement insert;
        insert.Prepare(m_db, "INSERT INTO edges(src, dst) VALUES(?1, ?2)");
        for (std::uint32_t dst = 0; dst < graph.sources.Size(); ++dst) {
            for (const std::uint32_t* src = graph.sources.Begin(dst); src != graph.sources.End(dst);
                 ++src) {
                insert.Reset();
                insert.Bind(1, std::int64_t{*src});
                insert.Bind(2, std::int64_t{dst});
                insert.Step();
            }
        }
    }

    void InsertProperties(const FlowGraph& graph) {
        Statement insert;
        insert.Prepare(m_db, "INSERT INTO properties(item, name, value) VALUES(?1, ?2, ?3)");
        const std::string line = kLineProperty;
        const std::string origin = kOriginProperty;
        for (std::size_t p = 0; p < graph.propertyItems.size(); ++p) {
            insert.Reset();
            insert.Bind(1, std::int64_t{graph.propertyItems[p]});
            insert.Bind(2, line);
            insert.Bind(3, std::int64_t{graph.lineValues[p]});
            insert.Step();
            const std::string text = graph.originValues.Get(static_cast<std::uint32_t>(p));
            insert.Reset();
            insert.Bind(1, std::int64_t{graph.propertyItems[p]});
            insert.Bind(2, origin);
            insert.Bind(3, text);
            insert.Step();
        }
    }

    void PrepareQueries() {
        m_findContainer.Prepare(m_db, "SELECT id FROM containers WHERE parent = ?1 AND name = ?2");
        m_findItem.Prepare(m_db, "SELECT id FROM items WHERE container = ?1 AND name = ?2");
        m_sources.Prepare(m_db, kSqlSources);
        m_derived.Prepare(m_db, kSqlDerived);
    }

    bool FindContainer(const std::vector<Name>& segments, std::size_t count, std::int64_t& id) {
        id = 0;
        for (std::size_t k = 0; k < count; ++k) {
            m_findContainer.Reset();
            m_findContainer.Bind(1, id);
            m_findContainer.Bind(2, segments[k]);
            if (!m_findContainer.Step()) return false;
            id = m_findContainer.Int(0);
        }
        return true;
    }

    bool FindItem(std::int64_t container, const std::string& name, std::int64_t& id) {
        m_findItem.Reset();
        m_findItem.Bind(1, container);
        m_findItem.Bind(2, name);
        if (!m_findItem.Step()) return false;
        id = m_findItem.Int(0);
        return true;
    }

    void LoadContainerPaths() {
        m_allContainers.Prepare(m_db, "SELECT id, parent, name FROM containers");
        while (m_allContainers.Step()) {
            const auto id = static_cast<std::size_t>(m_allContainers.Int(0));
            if (id >= m_parents.size()) {
                m_parents.resize(id + 1, -1);
                m_names.resize(id + 1);
            }
            m_parents[id] = m_allContainers.IsNull(1) ? -1 : m_allContainers.Int(1);
            m_names[id] = m_allContainers.Text(2);
        }
    }

    // Bounded by the number of containers, so a cycle in the rows cannot hang the check.
    std::string ContainerPath(std::int64_t id) const {
        std::string path = "/";
        for (std::size_t steps = 0; steps <= m_parents.size(); ++steps) {
            if (id < 0 || static_cast<std::size_t>(id) >= m_parents.size()) return "(bad)" + path;
            if (m_parents[static_cast<std::size_t>(id)] < 0) return path;
            path = "/" + m_names[static_cast<std::size_t>(id)] + path;
            id = m_parents[static_cast<std::size_t>(id)];
        }
        return "(cycle)" + path;
    }

    const char* m_title;
    std::string m_fileName;
    std::string m_cacheSize;  // the statement that sets it
    bool m_holdsTransaction;
    std::string m_path;       // of the database being built
    sqlite3* m_db = nullptr;  // owned
    Statement m_findContainer, m_findItem, m_sources, m_derived, m_itemName, m_allContainers;
    std::vector<std::int64_t> m_parents;  // per container id, -1 for none
    std::vector<std::string> m_names;
};

// ---- One engine's round, in a child process ----

// What a child reports; the parent and the child are the same program, so the bytes of this
// struct go through the pipe as they are.
struct Figures {
    double build, commit, close, reopen;  // seconds
    double firstPass, warmPass;           // seconds for all queries of a pass
    double hubQuery;                      // seconds per hub query, warm
    std::int64_t fileBytes;
    std::int64_t startResident;       // bytes resident when the child starts: the drawn graph
    std::int64_t peakResident;        // bytes, the child's peak
    std::int64_t commitPeakResident;  // bytes, the peak during the commit; -1 when unknown
};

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

// The first pass keeps its answers; the later passes must give as many items.
void RunQueries(Engine& engine, const QuerySet& set, Figures& figures,
                std::vector<std::vector<std::uint64_t>>& answers) {
    answers.assign(set.queries.size(), {});
    auto start = Clock::now();
    std::size_t firstAnswered = 0;
    for (std::size_t q = 0; q < set.passCount; ++q) {
        engine.Answer(set.queries[q], answers[q]);
        firstAnswered += answers[q].size();
    }
    figures.firstPass = Seconds(start);
    std::vector<std::uint64_t> handles;
    std::vector<double> passes;
    for (int pass = 0; pass < kWarmPasses; ++pass) {
        std::size_t answered = 0;
        passes.push_back(TimePass(engine, set, handles, answered));
        if (answered != firstAnswered) throw std::runtime_error("a warm pass answered otherwise");
    }
    figures.warmPass = Median(passes);
    const std::size_t hubCount = set.queries.size() - set.passCount;
    for (std::size_t q = set.passCount; q < set.queries.size(); ++q)
        engine.Answer(set.queries[q], answers[q]);
    passes.clear();
    for (int pass = 0; hubCount > 0 && pass < kHubPasses; ++pass) {
        start = Clock::now();
        for (std::size_t q = set.passCount; q < set.queries.size(); ++q)
            engine.Answer(set.queries[q], handles);
        passes.push_back(Seconds(start) / static_cast<double>(hubCount));
    }
    figures.hubQuery = passes.empty() ? 0 : Median(passes);
}

Figures RunRound(Engine& engine, const FlowGraph& graph, const QuerySet& set,
                 const std::string& dir, std::vector<Digest>& digests) {
    Figures figures{};
    figures.startResident = bench::ResidentBytes();
    const std::string path = dir + "/" + engine.FileName();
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
    start = Clock::now();
    engine.Reopen(path);
    figures.reopen = Seconds(start);
    std::vector<std::vector<std::uint64_t>> answers;
    RunQueries(engine, set, figures, answers);
    // The kernel counts resident pages lazily, so either reading may be the higher.
    figures.peakResident = std::max({peakBeforeCommit, figures.commitPeakResident, PeakResident()});
    for (const std::vector<std::uint64_t>& answer : answers) {
        std::vector<std::string> names;
        for (std::uint64_t handle : answer) names.push_back(engine.AbsoluteName(handle));
        digests.push_back(DigestOf(std::move(names)));
    }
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

constexpr std::size_t kDiskBlock = std::size_t{1} << 20;

// A new name only reaches the disk with its directory.
bool SyncDirectory(const std::string& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

// What no commit of `bytes` can beat on this disk: a new file of that size written from
// memory in large blocks and synced, with its directory, next to the databases.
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

struct Outcome {
    Figures figures;
    std::vector<Digest> digests;
};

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

// False when the child failed; it has said why.
bool RunInChild(Engine& engine, const FlowGraph& graph, const QuerySet& set, const std::string& dir,
                Outcome& outcome) {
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
    const std::string bytes = ReadAll(fds[0]);
    close(fds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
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

// The engines of a round, in the order they run and are reported.
enum EngineIndex : std::size_t { kLibrary, kSqlite, kSqliteBigCache, kEngineCount };
using Engines = std::array<Engine*, kEngineCount>;

bool SameDigest(const Digest& a, const Digest& b) { return a.hash == b.hash && a.size == b.size; }

// Every engine agreeing with the drawn graph is every engine agreeing with every other.
bool AllAsDrawn(const std::array<Outcome, kEngineCount>& outcomes, const Digest& expected,
                std::size_t query) {
    for (const Outcome& outcome : outcomes) {
        if (!SameDigest(outcome.digests[query], expected)) return false;
    }
    return true;
}

void ReportDifference(const Query& query, const Digest& expected, const Engines& engines,
                      const std::array<Outcome, kEngineCount>& outcomes, std::size_t q) {
    std::string answers;
    for (std::size_t e = 0; e < kEngineCount; ++e) {
        const Digest& answer = outcomes[e].digests[q];
        answers += std::string(engines[e]->Title()) + " " + std::to_string(answer.size) +
                   (SameDigest(answer, expected) ? "" : " (not as drawn)") + ", ";
    }
    std::fprintf(stderr, "lineage: answers differ: %s: %sthe drawn graph %llu items\n",
                 query.label.c_str(), answers.c_str(),
                 static_cast<unsigned long long>(expected.size));
}

// Names the first queries whose answers differ; true when none does.
bool CheckAnswers(const QuerySet& set, const std::vector<Digest>& expected, const Engines& engines,
                  const std::array<Outcome, kEngineCount>& outcomes) {
    int reported = 0;
    for (std::size_t q = 0; q < set.queries.size(); ++q) {
        if (AllAsDrawn(outcomes, expected[q], q)) continue;
        if (reported++ < 5) ReportDifference(set.queries[q], expected[q], engines, outcomes, q);
    }
    return reported == 0;
}

// ---- The report ----

using Rounds = std::array<std::vector<Figures>, kEngineCount>;
using PerEngine = std::array<double, kEngineCount>;
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();  // printed blank

struct Row {
    const char* phase;
    const char* unit;
    PerEngine values;
    std::string target;
    bool hasTarget, met;
};

// Large figures without a fraction, small ones to four digits.
std::string Figure(double value) {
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
    const double ratio = row.values[kSqlite] != 0 ? row.values[kLibrary] / row.values[kSqlite] : 0;
    char ratioText[32] = "";
    if (!std::isnan(ratio)) std::snprintf(ratioText, sizeof ratioText, "%.3f", ratio);
    std::printf("%-22s %-7s %14s %14s %19s %10s   %-34s %s\n", row.phase, row.unit,
                Figure(row.values[kLibrary]).c_str(), Figure(row.values[kSqlite]).c_str(),
                Figure(row.values[kSqliteBigCache]).c_str(), ratioText, row.target.c_str(),
                row.hasTarget ? (row.met ? "met" : "MISSED") : "");
}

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
    for (std::size_t e = 0; e < kEngineCount; ++e) result[e] = function(values[e]);
    return result;
}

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

constexpr double kMiB = 1024.0 * 1024.0;

// A figure of the library only.
PerEngine LibraryOnly(double value) { return {value, kNone, kNone}; }

void PrintCommit(const Rounds& rounds, const std::vector<double>& disk, double millions) {
    const PerEngine commit = MediansOf(rounds, &Figures::commit);
    const PerEngine perMillion = Each(commit, [&](double s) { return s / millions; });
    PrintRow({"commit", "s", commit, "", false, false});
    PrintRow({"  per million items", "s", perMillion,
              "<= " + Figure(kCommitTarget) + " s, < SQLite", true,
              perMillion[kLibrary] <= kCommitTarget && commit[kLibrary] < commit[kSqlite]});
    // Unknown figures stay negative, and blank.
    const PerEngine peak = Each(MediansOf(rounds, &Figures::commitPeakResident),
                                [](double bytes) { return bytes < 0 ? kNone : bytes / kMiB; });
    PrintRow({"  peak resident", "MiB", peak, "", false, false});
    const double diskWrite = Median(disk);
    PrintRow({"  disk write+fsync", "s", LibraryOnly(diskWrite), "", false, false});
    const double onDisk = commit[kLibrary] / diskWrite;
    PrintRow({"  against the disk", "x", LibraryOnly(onDisk),
              "<= " + Figure(kCommitDiskTarget) + "x disk write+fsync", true,
              onDisk <= kCommitDiskTarget});
    const double onBigCache = commit[kLibrary] / commit[kSqliteBigCache];
    PrintRow({"  against big cache", "x", LibraryOnly(onBigCache),
              "<= big-cache COMMIT / " + Figure(kCommitBigCacheRatioTarget), true,
              kCommitBigCacheRatioTarget * onBigCache <= 1});
    PerEngine both{};
    const PerEngine build = MediansOf(rounds, &Figures::build);
    for (std::size_t e = 0; e < kEngineCount; ++e) both[e] = build[e] + commit[e];
    PrintRow({"build + commit", "s", both, "<= SQLite / " + Figure(kBuildCommitRatioTarget), true,
              kBuildCommitRatioTarget * both[kLibrary] <= both[kSqlite]});
}

void PrintTimes(const Rounds& rounds, const std::vector<double>& disk, double items) {
    const double millions = items / 1e6;
    const PerEngine build = MediansOf(rounds, &Figures::build);
    const PerEngine rate = Each(build, [&](double s) { return items / s; });
    PrintRow({"build", "s", build, "", false, false});
    PrintRow({"  rate", "items/s", rate,
              ">= " + Figure(kBuildRateTarget) + "/s, >= " + Figure(kBuildRatioTarget) + "x SQLite",
              true,
              rate[kLibrary] >= kBuildRateTarget &&
                  rate[kLibrary] >= kBuildRatioTarget * rate[kSqlite]});
    PrintCommit(rounds, disk, millions);
    PrintRow({"close", "s", MediansOf(rounds, &Figures::close), "", false, false});
    const PerEngine reopen = MediansOf(rounds, &Figures::reopen);
    const PerEngine reopenPerMillion = Each(reopen, [&](double s) { return s / millions; });
    PrintRow({"reopen", "s", reopen, "", false, false});
    PrintRow({"  per million items", "s", reopenPerMillion, "<= " + Figure(kReopenTarget) + " s",
              true, reopenPerMillion[kLibrary] <= kReopenTarget});
}

void PrintQueries(const Rounds& rounds, std::size_t passCount) {
    const double perQuery = 1e6 / static_cast<double>(passCount);
    const PerEngine first = MediansOf(rounds, &Figures::firstPass);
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
    const PerEngine file =
        Each(MediansOf(rounds, &Figures::fileBytes), [&](double bytes) { return bytes / items; });
    PrintRow({"file", "B/item", file, "<= " + Figure(kFileTarget) + " B", true,
              file[kLibrary] <= kFileTarget});
    const PerEngine memory = Each(MemoryAboveStart(rounds), [&](double b) { return b / items; });
    PrintRow({"peak memory", "B/item", memory, "<= " + Figure(kMemoryTarget) + " B", true,
              memory[kLibrary] <= kMemoryTarget});
    const auto inMiB = [](double bytes) { return bytes / kMiB; };
    PrintRow({"  peak resident", "MiB", Each(MediansOf(rounds, &Figures::peakResident), inMiB), "",
              false, false});
    PrintRow({"  at start (graph)", "MiB", Each(MediansOf(rounds, &Figures::startResident), inMiB),
              "", false, false});
}

void PrintReport(const FlowGraph& graph, const QuerySet& set, const Rounds& rounds,
                 const std::vector<double>& disk) {
    const double items = graph.ItemCount();
    std::printf(
        "graph: %u items (%u per stage) in %zu containers, %u explicit relationships with %zu "
        "sources, %zu hubs, %zu items with properties\n",
        graph.ItemCount(), graph.perStage, graph.containers.size(), 2 * graph.perStage,
        graph.sources.TotalLength(), graph.hubs.size(), graph.propertyItems.size());
    std::printf("queries: %zu per pass (sources, derived), %zu hub queries; %zu rounds, medians\n",
                set.passCount, set.queries.size() - set.passCount, rounds[kLibrary].size());
    std::printf("%-22s %-7s %14s %14s %19s %10s   %-34s %s\n", "phase", "unit", "library", "SQLite",
                "SQLite, big cache", "lib/SQLite", "target (library)", "");
    PrintTimes(rounds, disk, items);
    PrintQueries(rounds, set.passCount);
    PrintSizes(rounds, items);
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

// ---- Command line ----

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

// False on a bad command line; `help` set when the help was asked for.
bool ParseOptions(int argc, char** argv, Options& options, bool& help) {
    help = false;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "--help" || arg == "-h") {
            help = true;
            return true;
        }
        if (k + 1 >= argc) return false;
        const std::string value = argv[++k];
        char* end = nullptr;
        const unsigned long number = std::strtoul(value.c_str(), &end, 10);
        const bool numeric = !value.empty() && *end == '\0' && number <= 0xffffffffUL;
        if (arg == "--dir") {
            options.dir = value;
        } else if (arg == "--size" && numeric && number >= 10 && number <= 50000000) {
            options.perStage = static_cast<std::uint32_t>(number);
        } else if (arg == "--rounds" && numeric && number >= 1 && number <= 100) {
            options.rounds = static_cast<int>(number);
        } else if (arg == "--seed" && numeric) {
            options.seed = static_cast<unsigned>(number);
        } else {
            return false;
        }
    }
    return true;
}

// One round of every engine, the disk timed after the library's, whose file size it takes.
bool RunEveryEngine(const Engines& engines, const FlowGraph& graph, const QuerySet& set,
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
    const FlowGraph graph = DrawFlowGraph(options.perStage, options.seed);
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

int main(int argc, char** argv) {
    Options options;
    bool help = false;
    if (!ParseOptions(argc, argv, options, help)) {
        std::fprintf(stderr, "lineage: bad command line; see lineage --help\n");
        return 2;
    }
    if (help) {
        PrintHelp();
        return 0;
    }
    try {
        return Run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lineage: %s\n", e.what());
        return 1;
    }
}
