// The lineage graph's module layout, item names and properties, around the shared flow.
#include "LineageGraph.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace lineage {

namespace {

using bench::Draw;
using bench::FlowGraph;
using bench::Module;

constexpr unsigned kMinModuleItems = 100;
constexpr unsigned kMaxModuleItems = 1000;
constexpr unsigned kFlatBlockPercent = 30;  // blocks that hold items themselves, no units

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
    if (stage == bench::kRtl) return reg + "[" + bit + "]";
    return reg + "_" + bit + (stage == bench::kSyn ? "_" : "__dff");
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

}  // namespace

// One engine draws the modules, then the relationships, then the properties.
FlowGraph DrawLineageGraph(std::uint32_t perStage, unsigned seed) {
    std::mt19937 rng(seed);
    const std::vector<Module> modules = DrawModules(rng, perStage);
    const bench::FlowShape shape{
        {modules, modules, modules}, &ItemName, bench::HubWindow::kShifted};
    FlowGraph graph = DrawFlowGraph(shape, rng);
    DrawProperties(graph, rng);
    return graph;
}

}  // namespace lineage
