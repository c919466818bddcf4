// corrdb validate: the checksums of a whole database file and the library's own consistency
// checks of every object in it, opened read-only.
#include <iostream>
#include <string>
#include <vector>

#include "Cli.h"
#include "ObjectWalk.h"
#include "Qmx_CorrDb_Internal.h"
#include "Qmx_CorrMgr.h"
#include "Vesk_MsgManData.h"

namespace corrdb {

namespace {

const char* const kValidateUsage =
    "usage: corrdb validate FILE [--quick]\n"
    "  Checks every stream of the file against its checksums, where it has them, then the\n"
    "  database and every container, item and relationship in it; names each stream and\n"
    "  object that fails (the reason on stderr) and exits with status 1 if any does. The\n"
    "  records of a file whose checksums fail are not read.\n"
    "  --quick  check the checksums only\n";

class Checker {
public:
    explicit Checker(const Qmx_CorrMgr& mgr) : m_mgr(mgr) {}

    // Returns whether everything passed; names every failure on stdout.
    bool Run() {
        Check(m_mgr.DbgValidateState(), "database");
        WalkObjects(
            m_mgr, [this](const Qmx_CorrContainer& container) { CheckContainer(container); },
            [this](const Qmx_CorrItem& item) { CheckItem(&item); });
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

    void CheckContainer(const Qmx_CorrContainer& container) {
        Check(container.DbgValidateState(), "container " + container.GetAbsoluteName());
        for (const Qmx_CorrImplicitRelationship* rel : container.GetOutgoingRelationships())
            CheckImplicit(rel);
    }

    void CheckImplicit(const Qmx_CorrImplicitRelationship* rel) {
        const Qmx_CorrContainer* src = rel->GetSrcContainer();
        const Qmx_CorrContainer* dst = rel->GetDstContainer();
        Check(rel->DbgValidateState(),
              "implicit relationship " + (src ? src->GetAbsoluteName() : std::string("?")) + " " +
                  Qmx_CorrImplicitRelationship::GetDirectionText(rel->GetDirection()) + " " +
                  (dst ? dst->GetAbsoluteName() : std::string("?")));
    }

    // Every relationship has a source or a destination and is checked once, at its first
    // source, or at its first destination when it has no sources: nothing has to remember
    // the relationships already checked, whose objects a flush destroys anyway.
    void CheckItem(const Qmx_CorrItem* item) {
        const std::string name = item->GetAbsoluteName();
        Check(item->DbgValidateState(), "item " + name);
        for (const Qmx_CorrExplicitRelationship* rel : item->GetOutgoingRelationships())
            if (First(rel->GetSrcItems()) == item) CheckExplicit(rel, "from " + name);
        for (const Qmx_CorrExplicitRelationship* rel : item->GetIncomingRelationships())
            if (!First(rel->GetSrcItems()) && First(rel->GetDstItems()) == item)
                CheckExplicit(rel, "to " + name);
    }

    static const Qmx_CorrItem* First(const Qmx_SingleOptContainerT<const Qmx_CorrItem*>& ends) {
        return ends.empty() ? nullptr : ends[0];
    }

    void CheckExplicit(const Qmx_CorrExplicitRelationship* rel, const std::string& where) {
        Check(rel->DbgValidateState(), "explicit relationship " + where);
    }

    const Qmx_CorrMgr& m_mgr;
    unsigned long m_checked = 0;
    unsigned long m_failed = 0;
};

// Every stream against its checksums, each damaged one named on stdout; whether all passed.
bool CheckStreams(const std::string& file) {
    const Qmx_CorrDb_Internal db(file);
    switch (db.GetChecksums()) {
        case Qmx_CorrDb_Internal::Checksums::kNone:
            std::cout << "checksums: none\n";
            return true;
        case Qmx_CorrDb_Internal::Checksums::kStale:
            std::cout << "checksums: stale (the file was changed by a writer that does not keep "
                         "them)\n";
            return true;
        case Qmx_CorrDb_Internal::Checksums::kPresent:
            break;
    }
    const std::vector<Vesk::StringBase<char>> damaged = db.VerifyChecksums();
    for (const auto& name : damaged) std::cout << "damaged stream " << name << "\n";
    // Every stream but the record itself is described.
    const std::size_t streams = db.GetStreamNames().size() - 1;
    if (damaged.empty()) {
        std::cout << "checksums: " << streams << " streams match\n";
    } else {
        std::cout << "checksums: " << damaged.size() << " of " << streams << " streams damaged\n";
        std::cerr << "corrdb: " << file << ": streams do not match their checksums\n";
    }
    return damaged.empty();
}

}  // namespace

int Validate(const Args& args) {
    return RunCommand(args, kValidateUsage, [&] {
        bool quick = false;
        const std::vector<std::string> files = ParseOptions(args, {{"--quick", &quick}}, {});
        if (files.size() != 1) throw UsageError("expected FILE");
        const std::string& file = files[0];
        RequireFile(file);
        const bool sound = CheckStreams(file);
        if (quick || !sound) return sound ? 0 : 1;
        const Qmx_CorrMgr mgr(file, "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
        // The library gives its reasons as debug output; here they are what was asked for.
        Vesk_MsgManData::SetDebugOutput(true);
        const bool valid = Checker(mgr).Run();
        Vesk_MsgManData::SetDebugOutput(false);
        return valid ? 0 : 1;
    });
}

}  // namespace corrdb
