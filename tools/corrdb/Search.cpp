// corrdb sources and derived: the lineage searches. Without --depth the library's own walk
// answers and its order is kept; with --depth (and for derived --immediate, which the library
// has no search for) the breadth-first walk of Lineage.h, which steps the same way, answers in
// the order of depth.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Cli.h"
#include "Lineage.h"
#include "Output.h"
#include "Qmx_CorrAlgo.h"
#include "Qmx_CorrMgr.h"
#include "RecordTable.h"

namespace corrdb {

namespace {

const char* const kSourcesUsage =
    "usage: corrdb sources FILE ITEM [--in CONTAINER | --beneath CONTAINER | --immediate]\n"
    "                      [--depth N] [--count] [--format text|json|tsv]\n"
    "  The items ITEM was derived from: over any number of steps, those directly in\n"
    "  CONTAINER (--in) or in or beneath it (--beneath, and without a scope option\n"
    "  beneath the top container \"/\"); or those one step back (--immediate).\n"
    "  One absolute name per line, in the order the library's search finds them.\n"
    "  --depth N  only the items at most N steps back, nearest first; json and tsv\n"
    "             give each item's depth (its fewest steps from ITEM)\n"
    "  --count    only the number of items found\n";

const char* const kDerivedUsage =
    "usage: corrdb derived FILE ITEM [--in CONTAINER | --beneath CONTAINER | --immediate]\n"
    "                      [--depth N] [--count] [--format text|json|tsv]\n"
    "  The items derived from ITEM: over any number of steps, those directly in\n"
    "  CONTAINER (--in) or in or beneath it (--beneath, and without a scope option\n"
    "  beneath the top container \"/\"); or those one step on (--immediate).\n"
    "  One absolute name per line, in the order the library's search finds them.\n"
    "  --depth N  only the items at most N steps on, nearest first; json and tsv\n"
    "             give each item's depth (its fewest steps from ITEM)\n"
    "  --count    only the number of items found\n";

// kBeneath is the default scope; kIn accepts only items whose own parent is the container;
// kImmediate takes one step and, on the library path, applies no scope filter.
enum class Mode { kBeneath, kIn, kImmediate };

struct Query {
    std::string file;
    std::string item;
    Mode mode = Mode::kBeneath;
    std::string container;  // empty for the top container
    // When absent, the library's search answers, except for derived --immediate, which always uses
    // the breadth-first walk.
    std::optional<unsigned> depth;
    bool count = false;
    Format format = Format::kText;
};

// The format is taken out of args before the other options are parsed. For example, "sources F /x
// --beneath /a --depth 2" gives mode kBeneath, container "/a" and depth 2.
Query ParseQuery(Args args) {
    Query query;
    query.format = TakeFormat(args);
    std::optional<std::string> in, beneath, depth;
    bool immediate = false;
    const std::vector<std::string> positional =
        ParseOptions(args, {{"--immediate", &immediate}, {"--count", &query.count}},
                     {{"--in", &in}, {"--beneath", &beneath}, {"--depth", &depth}});
    // Each flag adds 0 or 1, so any two of these options, such as --in with --immediate, make the
    // sum 2 and are refused.
    if (in.has_value() + beneath.has_value() + immediate > 1)
        throw UsageError("give at most one of --in, --beneath and --immediate");
    if (immediate && depth) throw UsageError("--immediate is one step: it takes no --depth");
    if (positional.size() != 2) throw UsageError("expected FILE and ITEM");
    query.file = positional[0];
    query.item = positional[1];
    if (in) query.mode = Mode::kIn;
    if (immediate) query.mode = Mode::kImmediate;
    // With --immediate or no scope option the container stays empty, and RunQuery resolves it to
    // the top container.
    query.container = in ? *in : beneath ? *beneath : "";
    if (depth) query.depth = WholeNumber("--depth", *depth);
    return query;
}

// With kIn the item's direct parent must be the scope. Otherwise the parent chain is climbed until
// it meets the scope or runs out, so an item in /a/b is in scope for /a, and an item whose chain
// never meets the scope is not.
bool InScope(const Qmx_CorrItem* item, const Query& query, const Qmx_CorrContainer* scope) {
    const Qmx_CorrContainer* parent = item->GetParent();
    if (query.mode == Mode::kIn) return parent == scope;
    while (parent != nullptr && parent != scope) parent = parent->GetParent();
    return parent == scope;
}

std::vector<Reached> Walked(const Qmx_CorrItem* item, const Query& query,
                            const Qmx_CorrContainer* scope, Direction direction) {
    std::vector<Reached> found;
    // Without --depth this is reached only for derived --immediate, so a limit of 1 walks exactly
    // one step on. Only reached items that pass InScope are kept, in the walk's order.
    for (const Reached& reached : WalkLineage(item, direction, query.depth ? *query.depth : 1))
        if (InScope(reached.item, query, scope)) found.push_back(reached);
    return found;
}

// Depths are 0 where the library answered, which does not tell them.
std::vector<Reached> RunQuery(const Qmx_CorrMgr& mgr, const Query& query, Direction direction) {
    const Qmx_CorrItem* item = FindItem(mgr, query.item);
    const Qmx_CorrContainer* scope =
        query.container.empty() ? mgr.GetTopContainer() : FindContainer(mgr, query.container);
    // The walk answers whenever a depth limit is given, and for derived --immediate because the
    // library offers no such search.
    if (query.depth || (query.mode == Mode::kImmediate && direction == Direction::kDerived))
        return Walked(item, query, scope, direction);
    std::vector<const Qmx_CorrItem*> items;
    // The immediate sources come back unfiltered, since this mode has no scope to test.
    if (query.mode == Mode::kImmediate)
        items = Qmx_CorrAlgo::GetImmediateSources(item);
    else if (direction == Direction::kSources && query.mode == Mode::kIn)
        items = Qmx_CorrAlgo::FindSourcesInContainer(item, scope);
    else if (direction == Direction::kSources)
        items = Qmx_CorrAlgo::FindSourcesBeneathContainer(item, scope);
    else
        for (const Qmx_CorrItem* found : Qmx_CorrAlgo::FindDerivedBeneathContainer(item, scope))
            if (InScope(found, query, scope)) items.push_back(found);
    std::vector<Reached> found;
    for (const Qmx_CorrItem* at : items) found.push_back({at, 0});
    return found;
}

void Print(const std::vector<Reached>& found, const Query& query) {
    // With --count only the size is printed: a bare number in text, otherwise an object with a
    // "count" member.
    if (query.count) {
        const auto number = static_cast<long long>(found.size());
        if (query.format == Format::kText) {
            std::cout << number << "\n";
        } else {
            JsonValue document = ObjectValue();
            Add(document, "count", NumberValue(number));
            WriteDocument(std::cout, query.format, document);
        }
        return;
    }
    // Text gives the names alone, as it always has.
    RecordTable out(
        std::cout, query.format,
        query.depth ? std::vector<std::string>{"name", "depth"} : std::vector<std::string>{"name"},
        1);
    for (const Reached& at : found) {
        std::vector<RecordTable::Field> fields{std::string(at.item->GetAbsoluteName())};
        // The depth column exists only with --depth, matching the header chosen above.
        if (query.depth) fields.emplace_back(static_cast<int>(at.depth));
        out.Write(fields);
    }
    out.Finish();
}

int Search(const Args& args, Direction direction) {
    const Query query = ParseQuery(args);
    // The file is checked before the manager opens it, read-only, so a search never writes to the
    // database.
    RequireFile(query.file);
    const Qmx_CorrMgr mgr(query.file, "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
    Print(RunQuery(mgr, query, direction), query);
    return 0;
}

}  // namespace

// RunCommand gets the usage text as well as the work to run, and Search receives the direction
// that every later step keys on.
int Sources(const Args& args) {
    return RunCommand(args, kSourcesUsage, [&] { return Search(args, Direction::kSources); });
}

int Derived(const Args& args) {
    return RunCommand(args, kDerivedUsage, [&] { return Search(args, Direction::kDerived); });
}

}  // namespace corrdb
