// corrdb path: the chains of lineage steps between two items. The walk is the one of
// Lineage.h, so a chain is one the library's searches would follow: towards the sources
// first (FROM derived from ... derived from TO), and only when there is none, the other way.
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Cli.h"
#include "GraphText.h"
#include "Lineage.h"
#include "Output.h"
#include "Qmx_CorrMgr.h"
#include "RecordTable.h"

namespace corrdb {

namespace {

const char* const kUsage =
    "usage: corrdb path FILE FROM TO [--all] [--max N] [--depth N] [--format text|json|tsv]\n"
    "  The chain of lineage steps from item FROM to item TO, shortest first, each step as\n"
    "  the library's searches take it. FROM's sources are searched first (\"<-\": each\n"
    "  item is derived from the next); only when TO is not among them, the items derived\n"
    "  from FROM (\"->\": each item is derived from the one before).\n"
    "  A line per step: path number, step number, the two items with the arrow between,\n"
    "  and \"explicit\" with the relationship's name if it has one, or \"implicit\" with\n"
    "  the source and destination containers of the implicit relationship.\n"
    "  --all      every chain that passes no item twice, shortest first\n"
    "  --max N    at most N chains with --all (default 100)\n"
    "  --depth N  chains of at most N steps (default: no bound, 10 with --all)\n"
    "  No chain within the bounds: a line on stderr and exit status 1.\n";

using Item = const Qmx_CorrItem*;
using Chain = std::vector<LineageStep>;

// This cap applies only with --all; without it maxPaths stays 1.
constexpr unsigned kDefaultMaxPaths = 100;
constexpr unsigned kDefaultAllDepth = 10;

// The defaults are one chain and no depth bound; FindPaths changes them for --all and --depth.
struct Options {
    bool all = false;
    unsigned maxPaths = 1;
    unsigned maxDepth = std::numeric_limits<unsigned>::max();
};

// The part of the lineage graph a search needs: the steps out of every item fewer than
// `reach` steps from the start, and how far each of those items is from the target.
class Paths {
public:
    // m_options is kept by reference, so the Options must outlive this object, as the local in
    // FindPaths does.
    Paths(Item from, Item to, Direction direction, const Options& options)
        : m_from(from), m_to(to), m_direction(direction), m_options(options) {}

    // Explore gives the shortest length, MeasureToTarget the distances to the target, and Extend
    // lists the chains of each length from the shortest up. Without --all only the shortest length
    // is tried, and it yields one chain. With --all, lengths run up to maxDepth until maxPaths
    // chains are found, so for example a shortest length of 2 with depth 10 tries lengths 2 to 10,
    // shortest first.
    std::vector<Chain> Find() {
        const std::optional<unsigned> shortest = Explore();
        if (!shortest) return {};
        MeasureToTarget();
        const unsigned longest = m_options.all ? m_options.maxDepth : *shortest;
        for (unsigned length = *shortest; length <= longest && !Full(); ++length)
            Extend(m_from, length);
        return m_found;
    }

private:
    // Breadth first from the start; gives the length of the shortest chain, if any. Without
    // --all the walk ends at that length.
    std::optional<unsigned> Explore() {
        std::unordered_set<Item> seen{m_from};
        std::vector<Item> frontier{m_from};
        std::optional<unsigned> shortest;
        // depth counts the steps already taken, and a target found at depth d ends a chain of d+1
        // steps. With maxDepth 3, depths 0, 1 and 2 are expanded, which allows chains of at most 3
        // steps.
        for (unsigned depth = 0; depth < m_options.maxDepth && !frontier.empty(); ++depth) {
            // With --all, exploring goes on past the first hit so that longer chains are explored
            // too.
            if (shortest && !m_options.all) break;
            std::vector<Item> next;
            for (Item item : frontier) {
                // The steps of every expanded item are stored, including those leading nowhere,
                // because m_steps is the graph that both later passes use.
                const Chain& steps = m_steps[item] = StepsFrom(item, m_direction);
                for (const LineageStep& step : steps) {
                    // Only the first hit sets the length; because levels go in order, it is the
                    // smallest.
                    if (step.item == m_to && !shortest) shortest = depth + 1;
                    if (seen.insert(step.item).second) next.push_back(step.item);
                }
            }
            frontier.swap(next);
        }
        return shortest;
    }

    // Breadth first backwards from the target over the steps explored.
    void MeasureToTarget() {
        // These are reverse edges over the explored steps only, so items outside the explored part
        // get no distance.
        std::unordered_map<Item, std::vector<Item>> back;
        for (const auto& entry : m_steps)
            for (const LineageStep& step : entry.second) back[step.item].push_back(entry.first);
        m_toTarget[m_to] = 0;
        std::vector<Item> frontier{m_to};
        for (unsigned distance = 1; !frontier.empty(); ++distance) {
            std::vector<Item> next;
            for (Item item : frontier)
                for (Item before : back[item])
                    if (m_toTarget.emplace(before, distance).second) next.push_back(before);
            frontier.swap(next);
        }
    }

    // Every chain of exactly `left` more steps from `item` to the target that passes no item
    // twice; a step is taken only where the target is still in reach.
    void Extend(Item item, unsigned left) {
        // A chain counts only when it stands on the target with no steps left.
        if (left == 0) {
            if (item == m_to) m_found.push_back(m_chain);
            return;
        }
        // Reaching the target with steps still left would make a chain longer than needed that
        // passes through the target, so that branch stops.
        if (item == m_to) return;
        // m_onChain holds the items of the current partial chain and is undone on return, so
        // sibling branches may use them.
        m_onChain.insert(item);
        for (const LineageStep& step : m_steps[item]) {
            const auto distance = m_toTarget.find(step.item);
            // The next item must reach the target in at most left-1 steps; with left=3 its
            // distance must be 2 or less. Because the distance ignores items already on the chain,
            // it is a lower bound, so the pruning drops no valid chain. left is at least 1 here.
            if (distance == m_toTarget.end() || distance->second > left - 1) continue;
            if (m_onChain.count(step.item) || Full()) continue;
            m_chain.push_back(step);
            Extend(step.item, left - 1);
            m_chain.pop_back();
        }
        m_onChain.erase(item);
    }

    bool Full() const { return m_found.size() >= m_options.maxPaths; }

    Item m_from;
    Item m_to;
    Direction m_direction;
    const Options& m_options;
    // These are the explored steps out of each expanded item.
    std::unordered_map<Item, Chain> m_steps;
    // Shortest number of steps from each item to m_to, counted over m_steps.
    std::unordered_map<Item, unsigned> m_toTarget;
    std::unordered_set<Item> m_onChain;
    Chain m_chain;
    std::vector<Chain> m_found;
};

// A step's relationship: the explicit one's name, or the implicit one's two containers.
struct Via {
    bool isExplicit;
    std::string name;
    std::string source;
    std::string destination;
};

// Exactly one of the two relationships is expected: when explicitRel is null, implicitRel is
// dereferenced.
Via ViaOf(const LineageStep& step) {
    if (step.explicitRel != nullptr) return {true, step.explicitRel->GetName(), "", ""};
    return {false, "", step.implicitRel->GetSrcContainer()->GetAbsoluteName(),
            step.implicitRel->GetDstContainer()->GetAbsoluteName()};
}

void PrintText(int path, int step, const std::string& from, const char* arrow,
               const std::string& to, const Via& via) {
    std::cout << path << " " << step << " " << TextName(from) << " " << arrow << " "
              << TextName(to);
    if (!via.isExplicit)
        std::cout << " implicit " << TextName(via.source) << " " << TextName(via.destination);
    else
        std::cout << " explicit" << (via.name.empty() ? "" : " " + Quoted(via.name));
    std::cout << "\n";
}

// Paths and steps are numbered from 1. The first step starts at FROM, and each later step starts
// at the item the step before ended on. Text lines bypass the table, while Finish still closes
// json's array.
void Print(const std::vector<Chain>& chains, Item from, const char* arrow, Format format) {
    RecordTable out(
        std::cout, format,
        {"path", "step", "from", "relation", "to", "kind", "name", "source", "destination"});
    for (std::size_t path = 0; path < chains.size(); ++path) {
        Item at = from;
        for (std::size_t step = 0; step < chains[path].size(); ++step) {
            const std::string fromName = at->GetAbsoluteName();
            at = chains[path][step].item;
            const std::string toName = at->GetAbsoluteName();
            const Via via = ViaOf(chains[path][step]);
            const int pathNumber = static_cast<int>(path + 1);
            const int stepNumber = static_cast<int>(step + 1);
            if (format == Format::kText)
                PrintText(pathNumber, stepNumber, fromName, arrow, toName, via);
            else
                out.Write({pathNumber, stepNumber, fromName, arrow, toName,
                           via.isExplicit ? "explicit" : "implicit", via.name, via.source,
                           via.destination});
        }
    }
    out.Finish();
}

int FindPaths(Args args) {
    const Format format = TakeFormat(args);
    Options options;
    std::optional<std::string> maxPaths, maxDepth;
    const std::vector<std::string> positional = ParseOptions(
        args, {{"--all", &options.all}}, {{"--max", &maxPaths}, {"--depth", &maxDepth}});
    if (positional.size() != 3) throw UsageError("expected FILE, FROM and TO");
    if (maxPaths && !options.all) throw UsageError("--max goes with --all");
    // --all sets depth 10 and a default of 100 chains. A --depth given below overrides either
    // default, so --all --depth 4 gives depth 4 and 100 chains.
    if (options.all) {
        options.maxPaths = maxPaths ? WholeNumber("--max", *maxPaths) : kDefaultMaxPaths;
        options.maxDepth = kDefaultAllDepth;
    }
    if (maxDepth) options.maxDepth = WholeNumber("--depth", *maxDepth);
    RequireFile(positional[0]);
    const Qmx_CorrMgr mgr(positional[0], "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
    const Item from = FindItem(mgr, positional[1]);
    const Item to = FindItem(mgr, positional[2]);
    if (from == to) throw Failure("FROM and TO are the same item: " + positional[1]);
    // The derived direction is tried only when the sources gave no chain, and the arrow printed
    // shows which direction was taken.
    for (const Direction direction : {Direction::kSources, Direction::kDerived}) {
        const std::vector<Chain> chains = Paths(from, to, direction, options).Find();
        if (chains.empty()) continue;
        const char* arrow = direction == Direction::kSources ? "<-" : "->";
        Print(chains, from, arrow, format);
        return 0;
    }
    throw Failure("no lineage path between " + positional[1] + " and " + positional[2]);
}

}  // namespace

int Path(const Args& args) {
    return RunCommand(args, kUsage, [&] { return FindPaths(args); });
}

}  // namespace corrdb
