// A host program built against an installed qmxcorr: it records a small three-stage flow,
// commits it, reopens the file read-only and asks lineage questions; then it stores a stream
// in a project repository, which loads the repository component from the installed library
// directory.
//
//   corr_consumer DIR      (writes DIR/flow.cpd and DIR/flow.repo)
#include <iostream>
#include <vector>

#include "Qmx_CorrAlgo.h"
#include "Qmx_CorrDb_Gorsk.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrMgr.h"
#include "Qmx_CorrStream.h"

namespace {

// /rtl/ holds the source registers, /syn/ the gates made from them, /pnr/ the placed cells.
void Build(const Vesk::StringBase<char>& path) {
    Qmx_CorrMgr mgr(path, "", Qmx_CorrMgr::DB_READ_WRITE, nullptr);
    Qmx_CorrContainer* top = mgr.GetTopContainer();
    Qmx_CorrContainer* rtl = top->CreateContainer("rtl");
    Qmx_CorrContainer* syn = top->CreateContainer("syn");
    Qmx_CorrContainer* pnr = top->CreateContainer("pnr");

    Qmx_CorrItem* a = rtl->CreateItem("a");
    Qmx_CorrItem* b = rtl->CreateItem("b");
    rtl->CreateItem("c");
    Qmx_CorrItem* g1 = syn->CreateItem("g1");
    Qmx_CorrItem* g2 = syn->CreateItem("g2");
    syn->CreateItem("c_reg");
    Qmx_CorrItem* p1 = pnr->CreateItem("p1");

    // g1 was made from a and b, g2 from b; p1 from both gates (b reconverges there).
    Qmx_CorrExplicitRelationship* toG1 = mgr.CreateExplicitRelationship(a, g1);
    toG1->AddSrcItem(b);
    mgr.CreateExplicitRelationship(b, g2);
    Qmx_CorrExplicitRelationship* toP1 = mgr.CreateExplicitRelationship(g1, p1);
    toP1->AddSrcItem(g2);

    // Items of /syn/ without relationships of their own came from the item of /rtl/ whose
    // name they carry without "_reg".
    mgr.CreateImplicitRelationship(rtl, syn, false, Qmx_CorrImplicitRelationship::DIR_DST_TO_SRC,
                                   "_reg$", "");

    p1->SetProperty_INT32("x", 120, nullptr);
    p1->SetProperty_String("cell", "NAND2_X1", nullptr);
    mgr.Commit();
}

void PrintNames(const char* label, const std::vector<const Qmx_CorrItem*>& items) {
    std::cout << label << ":";
    for (const Qmx_CorrItem* item : items) std::cout << " " << item->GetAbsoluteName();
    std::cout << "\n";
}

void Ask(const Vesk::StringBase<char>& path) {
    const Qmx_CorrMgr mgr(path, "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
    const Qmx_CorrContainer* top = mgr.GetTopContainer();
    const Qmx_CorrContainer* rtl = top->GetContainer("rtl");
    const Qmx_CorrContainer* pnr = top->GetContainer("pnr");
    const Qmx_CorrItem* p1 = pnr->GetItem("p1");
    const Qmx_CorrItem* a = rtl->GetItem("a");
    const Qmx_CorrItem* cReg = top->GetContainer("syn")->GetItem("c_reg");

    PrintNames("immediate sources of /pnr/p1", Qmx_CorrAlgo::GetImmediateSources(p1));
    PrintNames("sources of /pnr/p1 in /rtl/", Qmx_CorrAlgo::FindSourcesInContainer(p1, rtl));
    PrintNames("sources of /pnr/p1 beneath /", Qmx_CorrAlgo::FindSourcesBeneathContainer(p1, top));
    PrintNames("derived from /rtl/a beneath /pnr/",
               Qmx_CorrAlgo::FindDerivedBeneathContainer(a, pnr));
    PrintNames("sources of /syn/c_reg in /rtl/", Qmx_CorrAlgo::FindSourcesInContainer(cReg, rtl));
    std::cout << "/pnr/p1: x=" << p1->GetProperty_INT32("x", nullptr)
              << " cell=" << p1->GetProperty_String("cell", nullptr) << "\n";
    std::cout << "modified: " << (mgr.IsModified() ? "yes" : "no")
              << ", can commit: " << (mgr.CanCommit() ? "yes" : "no")
              << ", valid: " << (mgr.DbgValidateState() ? "yes" : "no") << "\n";
    try {
        mgr.Commit();
    } catch (const Qmx_CorrException::DatabaseIsReadonly&) {
        std::cout << "commit refused: read-only\n";
    }
}

// A repository-backed database: the library loads libGorsk_Repository.so through its
// component factory, from its own directory when QMX_COMPONENT_PATH does not name another.
void UseRepository(const Vesk::StringBase<char>& path) {
    {
        Qmx_CorrDb_Gorsk db(path, "flow");
        Qmx_CorrStream* stream = db.OpenStream("notes", Qmx_CorrDb::kWrite | Qmx_CorrDb::kTruncate);
        if (!stream) throw Qmx_CorrException::CannotWriteDatabase("host", "main", "1", __LINE__);
        stream->WriteString("placed after synthesis");
        db.CloseStream(stream);
    }
    Qmx_CorrDb_Gorsk db(path, "flow");
    Qmx_CorrStream* stream = db.OpenStream("notes", Qmx_CorrDb::kRead);
    if (!stream) throw Qmx_CorrException::CannotReadDatabase("host", "main", "1", __LINE__);
    std::cout << "repository note: " << stream->ReadString() << "\n";
    db.CloseStream(stream);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: corr_consumer DIR\n";
        return 2;
    }
    const Vesk::StringBase<char> dir = argv[1];
    try {
        Build(dir + "/flow.cpd");
        Ask(dir + "/flow.cpd");
        UseRepository(dir + "/flow.repo");
        return 0;
    } catch (const Vesk::Exception& e) {
        std::cerr << "corr_consumer: " << e.what() << "\n";
        return 1;
    }
}
