// python_search_bench FILE QUERIES PASSES: the C++ side of bench/python/bench.py. Opens FILE
// read-only and asks the searches listed in QUERIES (one per line: "sources" or "derived",
// a tab, the item's absolute name, a tab, the container's), each from the absolute names as
// the Python call does; one pass warms the database, then PASSES passes are timed. Prints the
// median microseconds per query and the number of items found in a pass, so that the caller
// can check that both sides found the same.
#include <chrono>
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
    std::vector<std::pair<const Qmx_CorrContainer*, std::size_t>> chain{
        {mgr.GetTopContainer(), 1}};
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: python_search_bench FILE QUERIES PASSES\n";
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
