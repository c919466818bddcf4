// corrdb sources and derived: the lineage searches, one absolute name per line in the order
// the library's walk found them.
#include <iostream>
#include <string>
#include <vector>

#include "Cli.h"
#include "Qmx_CorrAlgo.h"
#include "Qmx_CorrMgr.h"

namespace corrdb {

namespace {

const char* const kSourcesUsage =
    "usage: corrdb sources FILE ITEM (--in CONTAINER | --beneath CONTAINER | --immediate)\n"
    "  The items ITEM was derived from: over any number of steps, those directly in\n"
    "  CONTAINER (--in) or in or beneath it (--beneath); or those one step back\n"
    "  (--immediate). One absolute name per line.\n";

const char* const kDerivedUsage =
    "usage: corrdb derived FILE ITEM --beneath CONTAINER\n"
    "  The items derived from ITEM over any number of steps that lie in or beneath\n"
    "  CONTAINER. One absolute name per line.\n";

enum class Mode { kNone, kIn, kBeneath, kImmediate };

struct Query {
    std::string file;
    std::string item;
    Mode mode = Mode::kNone;
    std::string container;
};

void SetMode(Query& query, Mode mode) {
    if (query.mode != Mode::kNone) throw UsageError("give exactly one of the search options");
    query.mode = mode;
}

// --in and --immediate only where the command takes them; --immediate alone has no value.
Query ParseQuery(const Args& args, bool allowIn, bool allowImmediate) {
    Query query;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool takesValue = arg == "--beneath" || (allowIn && arg == "--in");
        if (takesValue) {
            if (i + 1 == args.size()) throw UsageError(arg + " needs a container");
            SetMode(query, arg == "--in" ? Mode::kIn : Mode::kBeneath);
            query.container = args[++i];
        } else if (allowImmediate && arg == "--immediate") {
            SetMode(query, Mode::kImmediate);
        } else if (!arg.empty() && arg[0] == '-') {
            throw UsageError("unknown option: " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) throw UsageError("expected FILE and ITEM");
    if (query.mode == Mode::kNone) throw UsageError("no search option given");
    query.file = positional[0];
    query.item = positional[1];
    return query;
}

std::vector<const Qmx_CorrItem*> RunQuery(const Qmx_CorrMgr& mgr, const Query& query,
                                          bool derived) {
    const Qmx_CorrItem* item = FindItem(mgr, query.item);
    if (query.mode == Mode::kImmediate) return Qmx_CorrAlgo::GetImmediateSources(item);
    const Qmx_CorrContainer* container = FindContainer(mgr, query.container);
    if (derived) return Qmx_CorrAlgo::FindDerivedBeneathContainer(item, container);
    if (query.mode == Mode::kIn) return Qmx_CorrAlgo::FindSourcesInContainer(item, container);
    return Qmx_CorrAlgo::FindSourcesBeneathContainer(item, container);
}

int Search(const Query& query, bool derived) {
    RequireFile(query.file);
    const Qmx_CorrMgr mgr(query.file, "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
    for (const Qmx_CorrItem* found : RunQuery(mgr, query, derived))
        std::cout << found->GetAbsoluteName() << "\n";
    return 0;
}

}  // namespace

int Sources(const Args& args) {
    return RunCommand(args, kSourcesUsage,
                      [&] { return Search(ParseQuery(args, true, true), false); });
}

int Derived(const Args& args) {
    return RunCommand(args, kDerivedUsage,
                      [&] { return Search(ParseQuery(args, false, false), true); });
}

}  // namespace corrdb
