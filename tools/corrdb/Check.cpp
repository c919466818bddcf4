// corrdb validate and dump: the library's own consistency checks and debug dump of a whole
// database, opened read-only.
#include <iostream>
#include <set>
#include <string>

#include "Cli.h"
#include "Qmx_CorrMgr.h"
#include "Vesk_MsgManData.h"

namespace corrdb {

namespace {

const char* const kValidateUsage =
    "usage: corrdb validate FILE\n"
    "  Checks the database and every container, item and relationship in it; names each\n"
    "  object that fails (the reason on stderr) and exits with status 1 if any does.\n";

const char* const kDumpUsage =
    "usage: corrdb dump FILE\n"
    "  Prints the library's debug dump of the whole database.\n";

std::string OnlyFile(const Args& args) {
    for (const std::string& arg : args)
        if (!arg.empty() && arg[0] == '-') throw UsageError("unknown option: " + arg);
    if (args.size() != 1) throw UsageError("expected FILE");
    return args[0];
}

class Checker {
public:
    // Returns whether everything passed; names every failure on stdout.
    bool Run(const Qmx_CorrMgr& mgr) {
        Check(mgr.DbgValidateState(), "database");
        CheckContainer(mgr.GetTopContainer());
        std::cout << "checked " << m_checked << " objects: ";
        if (m_failed == 0)
            std::cout << "all valid\n";
        else
            std::cout << m_failed << " invalid\n";
        return m_failed == 0;
    }

private:
    void Check(bool valid, const std::string& what) {
        ++m_checked;
        if (valid) return;
        ++m_failed;
        std::cout << "invalid " << what << "\n";
    }

    void CheckContainer(const Qmx_CorrContainer* container) {
        Check(container->DbgValidateState(), "container " + container->GetAbsoluteName());
        for (const Qmx_CorrImplicitRelationship* rel : container->GetOutgoingRelationships())
            CheckImplicit(rel);
        for (const Qmx_CorrItem* item : container->GetItems()) CheckItem(item);
        for (const Qmx_CorrContainer* child : container->GetContainers()) CheckContainer(child);
    }

    void CheckImplicit(const Qmx_CorrImplicitRelationship* rel) {
        const Qmx_CorrContainer* src = rel->GetSrcContainer();
        const Qmx_CorrContainer* dst = rel->GetDstContainer();
        Check(rel->DbgValidateState(),
              "implicit relationship " + (src ? src->GetAbsoluteName() : std::string("?")) + " " +
                  Qmx_CorrImplicitRelationship::GetDirectionText(rel->GetDirection()) + " " +
                  (dst ? dst->GetAbsoluteName() : std::string("?")));
    }

    void CheckItem(const Qmx_CorrItem* item) {
        const std::string name = item->GetAbsoluteName();
        Check(item->DbgValidateState(), "item " + name);
        // Every relationship has a source or a destination, so it is met at one of them;
        // the first meeting checks it.
        for (const Qmx_CorrExplicitRelationship* rel : item->GetOutgoingRelationships())
            CheckExplicit(rel, "from " + name);
        for (const Qmx_CorrExplicitRelationship* rel : item->GetIncomingRelationships())
            CheckExplicit(rel, "to " + name);
    }

    void CheckExplicit(const Qmx_CorrExplicitRelationship* rel, const std::string& where) {
        if (!m_seen.insert(rel).second) return;
        Check(rel->DbgValidateState(), "explicit relationship " + where);
    }

    std::set<const Qmx_CorrExplicitRelationship*> m_seen;
    unsigned long m_checked = 0;
    unsigned long m_failed = 0;
};

}  // namespace

int Validate(const Args& args) {
    return RunCommand(args, kValidateUsage, [&] {
        const std::string file = OnlyFile(args);
        RequireFile(file);
        const Qmx_CorrMgr mgr(file, "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
        // The library gives its reasons as debug output; here they are what was asked for.
        Vesk_MsgManData::SetDebugOutput(true);
        const bool valid = Checker().Run(mgr);
        Vesk_MsgManData::SetDebugOutput(false);
        return valid ? 0 : 1;
    });
}

int Dump(const Args& args) {
    return RunCommand(args, kDumpUsage, [&] {
        const std::string file = OnlyFile(args);
        RequireFile(file);
        const Qmx_CorrMgr mgr(file, "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
        mgr.DbgDump(std::cout, 0);
        return 0;
    });
}

}  // namespace corrdb
