// LibraryEngine: the correlation library as an engine of the lineage benchmark. Owns its
// manager while a database is open; its answers are item addresses, good until Close.
#ifndef QMX_BENCH_LINEAGE_LIBRARYENGINE_H
#define QMX_BENCH_LINEAGE_LIBRARYENGINE_H
#include <memory>

#include "Engine.h"
#include "Qmx_CorrMgr.h"

namespace lineage {

class LibraryEngine : public Engine {
public:
    const char* Title() const override { return "library"; }
    std::string FileName() const override { return "lineage.cpd"; }
    void Create(const std::string& path) override;
    void Build(const bench::FlowGraph& graph) override;
    void Commit() override { m_mgr->Commit(); }
    void Close() override { m_mgr.reset(); }
    void Reopen(const std::string& path) override;
    void Answer(const Query& query, std::vector<std::uint64_t>& handles) override;
    std::string AbsoluteName(std::uint64_t handle) override;

private:
    // The container named by the first `count` segments; null when one is missing.
    const Qmx_CorrContainer* FindContainer(const std::vector<Name>& segments,
                                           std::size_t count) const;

    std::unique_ptr<Qmx_CorrMgr> m_mgr;
};

}  // namespace lineage

#endif
