// python_search_bench FILE QUERIES PASSES: the C++ side of bench/python/bench.py. Opens FILE
// read-only and asks the searches listed in QUERIES (one per line: "sources" or "derived",
// a tab, the item's absolute name, a tab, the container's), each from the absolute names as
// the Python call does; one pass warms the database, then PASSES passes are timed. Prints the
// median microseconds per query and the number of items found in a pass, so that the caller
// can check that both sides found the same.
//
// python_search_bench --build FILE N: builds the graph that bench.py builds (N items in /a/
// and /b/, containers of 1000, N relationships) and prints the wall and processor seconds it
// took, the baseline of the Python build rates.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "../BenchMeasure.h"
#include "Qmx_CorrAlgo.h"
#include "Qmx_CorrMgr.h"

namespace {

struct Query {
    bool derived;
    std::string item;
    std::string container;
};

// As corrdb resolves names: the deepest existing container prefix holding the rest.
const Qmx_CorrContainer* FindContainer(const Qmx_CorrMgr& mgr, const std::string& path) {
    const Qmx_CorrContainer* current = mgr.GetTopContainer();
    std::size_t start = 1;
    for (std::size_t slash = path.find('/', start); current && slash != std::string::npos;
         slash = path.find('/', start)) {
        current = current->GetContainer(path.substr(start, slash - start));
        start = slash + 1;
    }
    return current;
}

const Qmx_CorrItem* FindItem(const Qmx_CorrMgr& mgr, const std::string& path) {
    std::vector<std::pair<const Qmx_CorrContainer*, std::size_t>> chain{{mgr.GetTopContainer(), 1}};
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', chain.back().second)) {
        const Qmx_CorrContainer* next = chain.back().first->GetContainer(
            path.substr(chain.back().second, slash - chain.back().second));
        if (!next) break;
        chain.emplace_back(next, slash + 1);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (const Qmx_CorrItem* item = it->first->GetItem(path.substr(it->second))) return item;
    return nullptr;
}

std::size_t Pass(const Qmx_CorrMgr& mgr, const std::vector<Query>& queries) {
    std::size_t found = 0;
    for (const Query& query : queries) {
        const Qmx_CorrItem* item = FindItem(mgr, query.item);
        const Qmx_CorrContainer* container = FindContainer(mgr, query.container);
        found += query.derived ? Qmx_CorrAlgo::FindDerivedBeneathContainer(item, container).size()
                               : Qmx_CorrAlgo::FindSourcesBeneathContainer(item, container).size();
    }
    return found;
}

std::vector<std::vector<Qmx_CorrItem*>> BuildStage(Qmx_CorrMgr& mgr, const char* stage,
                                                   int containers) {
    Qmx_CorrContainer* parent = mgr.GetTopContainer()->CreateContainer(stage);
    std::vector<std::vector<Qmx_CorrItem*>> items(containers);
    char name[32];
    for (int k = 0; k < containers; ++k) {
        std::snprintf(name, sizeof name, "m%04d", k);
        Qmx_CorrContainer* container = parent->CreateContainer(name);
        for (int i = 0; i < 1000; ++i) {
            std::snprintf(name, sizeof name, "n%04d", i);
            items[k].push_back(container->CreateItem(name));
        }
    }
    return items;
}

int Build(const char* file, int count) {
    Qmx_CorrMgr mgr(file, "", Qmx_CorrMgr::DB_READ_WRITE, nullptr);
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpu = std::clock();
    const int containers = count / 2 / 1000;
    const auto a = BuildStage(mgr, "a", containers);
    const auto b = BuildStage(mgr, "b", containers);
    for (int k = 0; k < containers; ++k) {
        for (int i = 0; i < 1000; ++i) {
            mgr.CreateExplicitRelationship(a[k][i], b[k][i]);
            mgr.CreateExplicitRelationship(a[(k + 1) % containers][i], b[k][i]);
        }
    }
    std::cout << bench::Seconds(start) << " "
              << static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--build") return Build(argv[2], std::stoi(argv[3]));
    if (argc != 4) {
        std::cerr << "usage: python_search_bench FILE QUERIES PASSES\n"
                     "       python_search_bench --build FILE N\n";
        return 2;
    }
    std::vector<Query> queries;
    std::ifstream in(argv[2]);
    for (std::string kind, item, container; std::getline(in, kind, '\t') &&
                                            std::getline(in, item, '\t') &&
                                            std::getline(in, container);) {
        queries.push_back(Query{kind == "derived", item, container});
    }
    const Qmx_CorrMgr mgr(argv[1], "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
    const std::size_t found = Pass(mgr, queries);
    std::vector<double> perQuery;
    for (int pass = 0; pass < std::stoi(argv[3]); ++pass) {
        const auto start = std::chrono::steady_clock::now();
        Pass(mgr, queries);
        perQuery.push_back(bench::Seconds(start) * 1e6 / static_cast<double>(queries.size()));
    }
    std::cout << bench::Median(perQuery) << " " << found << "\n";
    return 0;
}
