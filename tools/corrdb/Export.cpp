// corrdb export: a database, a subtree of it or the lineage around one item, as Graphviz DOT,
// JSON or the line format of corrdb import, on standard output. Opens read-only.
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>

#include "Cli.h"
#include "GraphSelect.h"
#include "GraphWalk.h"
#include "GraphWrite.h"
#include "Qmx_CorrMgr.h"

namespace corrdb {

namespace {

// Passed to RunCommand as the usage text; the formats it names and the option limits it states are
// the checks made in ParseOptions.
const char* const kExportUsage =
    "usage: corrdb export FILE --format dot|graphml|json|prov|text [--root PATH]\n"
    "                     [--from ITEM --depth N] [--level item|container] [--max-nodes N]\n"
    "  Writes the database FILE on standard output: dot for Graphviz (containers as\n"
    "  clusters), graphml for graph tools, json for other tools, prov for W3C PROV-JSON,\n"
    "  text in the format of corrdb import; json and text read back with corrdb import.\n"
    "  --root keeps the subtree of the container PATH; --from keeps the items ITEM was\n"
    "  derived from and the items derived from it, up to N steps each way, with their\n"
    "  containers, and marks ITEM in a DOT picture. Both together keep what both keep.\n"
    "  --level container (dot, graphml) draws one node per container and sums up the\n"
    "  relationships between two containers' items in one edge. --max-nodes (dot) draws\n"
    "  at most N nodes, those nearest ITEM with --from, and notes what it left out.\n"
    "  Output is written as the database is read: text refuses names it cannot say before\n"
    "  writing anything, but a database found damaged part-way, or a failed write, leaves\n"
    "  partial output with exit status 1.\n";

// Each option's text as given; an empty string means the option was absent, which is why an empty
// value is refused and a field already set counts as a repeat.
struct Options {
    std::string file;
    std::string format;
    std::string root;
    std::string from;
    std::string depth;
    std::string level;
    std::string maxNodes;
};

Options ParseOptions(const Args& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Points at the field the option fills, or is null for a file name or an unknown option; a
        // lone "-" becomes the file name, since only longer words starting with '-' are refused.
        std::string* value = arg == "--format"      ? &options.format
                             : arg == "--root"      ? &options.root
                             : arg == "--from"      ? &options.from
                             : arg == "--depth"     ? &options.depth
                             : arg == "--level"     ? &options.level
                             : arg == "--max-nodes" ? &options.maxNodes
                                                    : nullptr;
        if (value) {
            if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
            // Checked before assigning: a field already set means the option came twice, e.g.
            // --root /a --root /b.
            if (!value->empty()) throw UsageError(arg + " given twice");
            *value = args[++i];
            if (value->empty()) throw UsageError(arg + " needs a value");
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError("unknown option " + arg);
        } else if (options.file.empty()) {
            options.file = arg;
        } else {
            throw UsageError("unexpected argument " + arg);
        }
    }
    // Checks that need every argument come after the loop, so options may be given in any order;
    // --depth gets only its pairing with --from checked here.
    if (options.file.empty()) throw UsageError("export needs FILE");
    const std::set<std::string> formats{"dot", "graphml", "json", "prov", "text"};
    if (!formats.count(options.format))
        throw UsageError("--format must be dot, graphml, json, prov or text");
    if (options.from.empty() != options.depth.empty())
        throw UsageError("--from and --depth go together");
    if (!options.level.empty() && options.level != "item" && options.level != "container")
        throw UsageError("--level must be item or container");
    if (!options.level.empty() && options.format != "dot" && options.format != "graphml")
        throw UsageError("--level is for --format dot or graphml");
    // A data export that silently lacks part of the graph would mislead the tool reading it.
    if (!options.maxNodes.empty() && options.format != "dot")
        throw UsageError("--max-nodes is for --format dot");
    return options;
}

// Accepts plain decimal digits only, at most nine, so the value is below 1,000,000,000 and fits an
// unsigned int; "+5", "-1" and "" are refused.
unsigned ParseNumber(const std::string& option, const std::string& text) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError(option + " needs a whole number, not " + text);
    return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
}

// No --root and no --from keeps the tree from the top container, --root keeps its subtree, --from
// keeps the lineage, and both keep only what both select.
Choice Choose(const Qmx_CorrMgr& mgr, const Options& options) {
    const Qmx_CorrContainer* root =
        options.root.empty() ? mgr.GetTopContainer() : FindContainer(mgr, options.root);
    // Built even with --from, because the intersection needs it when --root is also given.
    Choice beneath = ChooseBeneath(root);
    if (options.from.empty()) return beneath;
    Choice lineage =
        ChooseLineage(FindItem(mgr, options.from), ParseNumber("--depth", options.depth));
    return options.root.empty() ? lineage : Intersect(lineage, beneath);
}

// Returns 0 when the option is absent; a given 0 is refused, so 0 never stands for a real limit.
std::size_t ParseMaxNodes(const std::string& text) {
    if (text.empty()) return 0;
    const unsigned limit = ParseNumber("--max-nodes", text);
    if (limit == 0) throw UsageError("--max-nodes needs at least 1");
    return limit;
}

int RunExport(const Args& args) {
    const Options options = ParseOptions(args);
    // Parsing --depth here, before the file is opened, makes a bad number a usage error before any
    // database work; Choose parses it again.
    if (!options.depth.empty()) ParseNumber("--depth", options.depth);
    const std::size_t maxNodes = ParseMaxNodes(options.maxNodes);
    const bool containers = options.level == "container";
    // Runs before the manager is constructed, so its check happens before the database is opened.
    RequireFile(options.file);
    const Qmx_CorrMgr mgr(options.file, "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
    const Choice choice = Choose(mgr, options);
    // Every writer below reads the chosen part of the graph through this one walk.
    GraphWalk walk(mgr, choice);
    // Streamed, so that memory stays bounded by the walk's working set: the line format's
    // refusals still come before any output, but a database found damaged half-way leaves a
    // truncated graph on standard output, which the status 1 of RunCommand marks.
    if (options.format == "dot") {
        DotOptions dot;
        // A lineage holds its items, so the start item stays good through the walk.
        if (!options.from.empty()) dot.start = FindItem(mgr, options.from);
        dot.containers = containers;
        dot.maxNodes = maxNodes;
        WriteDot(walk, dot, std::cout);
    } else if (options.format == "graphml") {
        WriteGraphml(walk, containers, std::cout);
    } else if (options.format == "json") {
        WriteJson(walk, std::cout);
    } else if (options.format == "prov") {
        WriteProv(walk, std::cout);
    } else {
        WriteText(walk, mgr, std::cout);
    }
    return 0;
}

}  // namespace

int Export(const Args& args) {
    return RunCommand(args, kExportUsage, [&] { return RunExport(args); });
}

}  // namespace corrdb
