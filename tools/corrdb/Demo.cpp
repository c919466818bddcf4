// corrdb demo: a sample database of a three-stage design flow, and the questions it answers.
//
// The flow: registers and operands of /rtl/ become cells of /syn/ through explicit
// relationships (fan-in: each sum cell has two or three sources; a carry chain cell in /syn/
// whose name holds "/" feeds all but the first); the enable of /rtl/ is buffered twice in
// /syn/ and the buffers reconverge on one net of /pnr/. The other cells of /pnr/ have no
// relationships of their own: two implicit relationships between /syn/ and /pnr/ stand for
// them. A name transform rewrites the name of the item a search starts from, whichever way the
// search goes, so one transform serves one direction: "_placed$" to "" leads from a placed
// cell back to its source (SRC <- DST), "$" to "_placed" from a cell forward to its placed
// copy (SRC -> DST).
#include <iostream>
#include <string>
#include <vector>

#include "Cli.h"
#include "Qmx_CorrAlgo.h"
#include "Qmx_CorrMgr.h"
#include "Vesk_File.h"

namespace corrdb {

namespace {

const char* const kUsage =
    "usage: corrdb demo [FILE] [--force]\n"
    "  Builds a sample database of a three-stage flow (/rtl/, /syn/, /pnr/) in FILE\n"
    "  (default demo.cpd), reopens it read-only and prints a few lineage answers.\n"
    "  An existing FILE is refused unless --force is given.\n";

constexpr unsigned kBits = 512;

std::string Bit(const std::string& base, unsigned bit) {
    return base + "[" + std::to_string(bit) + "]";
}

struct Stage {
    Qmx_CorrContainer* alu;
    Qmx_CorrContainer* regs;
    Qmx_CorrContainer* ctrl;
};

struct Counts {
    unsigned containers = 1;  // the top container
    unsigned items = 0;
    unsigned explicitRels = 0;
};

class Builder {
public:
    explicit Builder(const std::string& path)
        : m_mgr(path, "", Qmx_CorrMgr::DB_READ_WRITE, nullptr) {}

    Counts Build() {
        Qmx_CorrContainer* top = m_mgr.GetTopContainer();
        Qmx_CorrContainer* syn = nullptr;
        Qmx_CorrContainer* pnr = nullptr;
        const Stage rtlStage = MakeStage(top, "rtl", 1, nullptr);
        const Stage synStage = MakeStage(top, "syn", 2, &syn);
        const Stage pnrStage = MakeStage(top, "pnr", 3, &pnr);
        BuildAlu(rtlStage, synStage, pnrStage, syn);
        BuildRegs(rtlStage, synStage, pnrStage);
        BuildCtrl(rtlStage, synStage, pnrStage);
        m_mgr.CreateImplicitRelationship(
            syn, pnr, false, Qmx_CorrImplicitRelationship::DIR_DST_TO_SRC, "_placed$", "");
        m_mgr.CreateImplicitRelationship(
            syn, pnr, false, Qmx_CorrImplicitRelationship::DIR_SRC_TO_DST, "$", "_placed");
        m_mgr.Commit();
        return m_counts;
    }

private:
    Stage MakeStage(Qmx_CorrContainer* top, const char* name, int order,
                    Qmx_CorrContainer** stageOut) {
        Qmx_CorrContainer* stage = top->CreateContainer(name);
        stage->SetProperty_String("stage", name, nullptr);
        stage->SetProperty_INT32("order", order, nullptr);
        if (stageOut != nullptr) *stageOut = stage;
        Qmx_CorrContainer* core = stage->CreateContainer("u_core");
        m_counts.containers += 5;
        return {core->CreateContainer("alu"), core->CreateContainer("regs"),
                core->CreateContainer("ctrl")};
    }

    Qmx_CorrItem* Item(Qmx_CorrContainer* container, const std::string& name) {
        ++m_counts.items;
        return container->CreateItem(name);
    }

    Qmx_CorrExplicitRelationship* Derive(const std::vector<Qmx_CorrItem*>& sources,
                                         Qmx_CorrItem* dst, const char* step) {
        Qmx_CorrExplicitRelationship* rel = m_mgr.CreateExplicitRelationship(sources[0], dst);
        for (std::size_t i = 1; i < sources.size(); ++i) rel->AddSrcItem(sources[i]);
        rel->SetProperty_String("step", step, nullptr);
        ++m_counts.explicitRels;
        return rel;
    }

    void BuildAlu(const Stage& rtl, const Stage& syn, const Stage& pnr, Qmx_CorrContainer* synTop) {
        Qmx_CorrItem* carryIn = Item(rtl.alu, "carry_in");
        Qmx_CorrItem* chain = Item(synTop, "u_core/alu/carry_chain");
        Derive({carryIn}, chain, "synthesis");
        for (unsigned bit = 0; bit < kBits; ++bit) {
            Qmx_CorrItem* a = Item(rtl.alu, Bit("op_a", bit));
            Qmx_CorrItem* b = Item(rtl.alu, Bit("op_b", bit));
            Qmx_CorrItem* sum = Item(syn.alu, Bit("sum_reg", bit));
            sum->SetProperty_INT32("bit", static_cast<int>(bit), nullptr);
            Derive({a, b, bit == 0 ? carryIn : chain}, sum, "synthesis");
            Item(pnr.alu, Bit("sum_reg", bit) + "_placed");
        }
    }

    void BuildRegs(const Stage& rtl, const Stage& syn, const Stage& pnr) {
        for (unsigned bit = 0; bit < kBits; ++bit) {
            Qmx_CorrItem* q = Item(rtl.regs, Bit("q", bit));
            Derive({q}, Item(syn.regs, Bit("q_reg", bit)), "synthesis");
            Item(pnr.regs, Bit("q_reg", bit) + "_placed");
        }
    }

    void BuildCtrl(const Stage& rtl, const Stage& syn, const Stage& pnr) {
        Qmx_CorrItem* enable = Item(rtl.ctrl, "en");
        enable->SetProperty_String("kind", "port", nullptr);
        Qmx_CorrItem* buf0 = Item(syn.ctrl, "en_buf_0");
        Qmx_CorrItem* buf1 = Item(syn.ctrl, "en_buf_1");
        Derive({enable}, buf0, "synthesis");
        Derive({enable}, buf1, "synthesis");
        Derive({buf0, buf1}, Item(pnr.ctrl, "en_net"), "routing");
    }

    Qmx_CorrMgr m_mgr;
    Counts m_counts;
};

// A private directory beside the target: the database is built there and renamed into place
// only when it is complete, so a failed run leaves nothing and --force replaces atomically.
class BuildDir {
public:
    explicit BuildDir(const std::string& target) {
        const std::size_t slash = target.rfind('/');
        m_parent = slash == std::string::npos ? "." : target.substr(0, slash + 1);
        m_path = Vesk::File::tmpnam(m_parent.c_str());
        if (m_path.empty()) throw Failure("cannot write beside " + target);
    }
    ~BuildDir() { Vesk::File::remove_r(m_path); }
    BuildDir(const BuildDir&) = delete;
    BuildDir& operator=(const BuildDir&) = delete;
    std::string DbPath() const { return m_path + "/demo.cpd"; }
    // The rename is made durable too: a finished demo survives a crash.
    void MoveTo(const std::string& target) const {
        if (!Vesk::File::rename_f(DbPath(), target)) throw Failure("cannot write: " + target);
        Vesk::File::sync_dir(m_parent);
    }

private:
    std::string m_parent;
    std::string m_path;
};

void PrintItems(const std::string& question, const std::vector<const Qmx_CorrItem*>& items) {
    std::cout << question << ":\n";
    for (const Qmx_CorrItem* item : items) std::cout << "  " << item->GetAbsoluteName() << "\n";
}

// Whether the reopened database is valid.
bool Ask(const std::string& path) {
    const Qmx_CorrMgr mgr(path, "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
    const std::string placed = "/pnr/u_core/alu/sum_reg[1]_placed";
    PrintItems("sources of " + placed + " beneath /rtl/",
               Qmx_CorrAlgo::FindSourcesBeneathContainer(FindItem(mgr, placed),
                                                         FindContainer(mgr, "/rtl/")));
    const std::string sum = "/syn/u_core/alu/sum_reg[1]";
    PrintItems("immediate sources of " + sum,
               Qmx_CorrAlgo::GetImmediateSources(FindItem(mgr, sum)));
    const std::string net = "/pnr/u_core/ctrl/en_net";
    PrintItems("sources of " + net + " in /rtl/u_core/ctrl/",
               Qmx_CorrAlgo::FindSourcesInContainer(FindItem(mgr, net),
                                                    FindContainer(mgr, "/rtl/u_core/ctrl/")));
    const std::string enable = "/rtl/u_core/ctrl/en";
    PrintItems("derived from " + enable + " beneath /pnr/",
               Qmx_CorrAlgo::FindDerivedBeneathContainer(FindItem(mgr, enable),
                                                         FindContainer(mgr, "/pnr/")));
    const std::string operand = "/rtl/u_core/alu/op_a[1]";
    PrintItems("derived from " + operand + " beneath /pnr/",
               Qmx_CorrAlgo::FindDerivedBeneathContainer(FindItem(mgr, operand),
                                                         FindContainer(mgr, "/pnr/")));
    const std::string carry = "/rtl/u_core/alu/carry_in";
    std::cout << "derived from " << carry << " beneath /syn/: "
              << Qmx_CorrAlgo::FindDerivedBeneathContainer(FindItem(mgr, carry),
                                                           FindContainer(mgr, "/syn/"))
                     .size()
              << " items\n";
    const bool valid = mgr.DbgValidateState();
    std::cout << "validation: " << (valid ? "valid" : "INVALID") << "\n";
    return valid;
}

}  // namespace

int Demo(const Args& args) {
    return RunCommand(args, kUsage, [&] {
        std::string path;
        bool force = false;
        for (const std::string& arg : args) {
            if (arg == "--force") {
                force = true;
            } else if (!arg.empty() && arg[0] == '-') {
                throw UsageError("unknown option: " + arg);
            } else if (path.empty()) {
                path = arg;
            } else {
                throw UsageError("too many arguments");
            }
        }
        if (path.empty()) path = "demo.cpd";
        if (Vesk::File::isdir(path)) throw Failure("is a directory: " + path);
        if (Vesk::File::exist(path) && !force)
            throw Failure("file exists: " + path + " (use --force to replace it)");
        const BuildDir dir(path);
        const Counts counts = Builder(dir.DbPath()).Build();
        dir.MoveTo(path);
        std::cout << "built " << path << ": " << counts.containers << " containers, "
                  << counts.items << " items, " << counts.explicitRels
                  << " explicit relationships, 2 implicit relationships\n";
        return Ask(path) ? 0 : 1;
    });
}

}  // namespace corrdb
