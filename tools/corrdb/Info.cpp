// corrdb info: what a database file holds. Object counts come from walking the graph
// read-only; what the object model does not show (streams, pools, record versions, the
// compressed form) is read from the file's own streams, each opened for reading only.
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Cli.h"
#include "Qmx_CorrDb_Internal.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrMgr.h"
#include "Qmx_CorrStream.h"
#include "Vesk_File.h"
#include "Vesk_Stream.h"

namespace corrdb {

namespace {

constexpr const char* kSourceFile = "corrdb/Info";
constexpr const char* kRevision = "1";

const char* const kUsage =
    "usage: corrdb info FILE\n"
    "  Prints the file's size and form, its streams with their sizes, the numbers of\n"
    "  containers (the top one included), items, explicit and implicit relationships\n"
    "  and pools, and the record versions, one \"key: value\" per line.\n";

struct GraphCounts {
    unsigned long containers = 0;
    unsigned long items = 0;
    unsigned long implicitRels = 0;
    std::set<const Qmx_CorrExplicitRelationship*> explicitRels;
};

void Count(const Qmx_CorrContainer& container, GraphCounts& counts) {
    ++counts.containers;
    counts.implicitRels += container.GetOutgoingRelationships().size();
    for (const Qmx_CorrItem* item : container.GetItems()) {
        ++counts.items;
        for (const Qmx_CorrExplicitRelationship* rel : item->GetOutgoingRelationships())
            counts.explicitRels.insert(rel);
        for (const Qmx_CorrExplicitRelationship* rel : item->GetIncomingRelationships())
            counts.explicitRels.insert(rel);
    }
    for (const Qmx_CorrContainer* child : container.GetContainers()) Count(*child, counts);
}

// The "info" stream: identifier, format version, the two table sizes, then these five.
struct ArchiveInfo {
    bool present = false;
    unsigned formatVersion = 0;
    unsigned versions[5] = {};  // container, item, explicit, implicit, object data
};

// Gives the stream back to its database however the reading ends.
class OpenedStream {
public:
    OpenedStream(Qmx_CorrDb& db, const char* name) : m_db(db), m_stream(db.OpenStream(name, 1)) {}
    ~OpenedStream() { m_db.CloseStream(m_stream); }
    OpenedStream(const OpenedStream&) = delete;
    OpenedStream& operator=(const OpenedStream&) = delete;
    Qmx_CorrStream* Get() const { return m_stream; }

private:
    Qmx_CorrDb& m_db;
    Qmx_CorrStream* m_stream;
};

ArchiveInfo ReadArchiveInfo(Qmx_CorrDb& db) {
    ArchiveInfo info;
    const OpenedStream opened(db, "info");
    Qmx_CorrStream* stream = opened.Get();
    if (stream == nullptr) return info;
    if (stream->ReadString() != "Qmx_Corr_Archive")
        QMX_CORR_THROW(InvalidDatabaseFormat, db.GetName().c_str());
    info.present = true;
    info.formatVersion = stream->ReadUINT32();
    stream->ReadUINT32();  // container table size
    stream->ReadUINT32();  // implicit-relationship table size
    for (unsigned& version : info.versions) version = stream->ReadUINT32();
    return info;
}

// The pool count of a pool stream's header (version, pool record size, count); 0 without one.
unsigned ReadPoolCount(Qmx_CorrDb& db, const char* name) {
    const OpenedStream opened(db, name);
    Qmx_CorrStream* stream = opened.Get();
    if (stream == nullptr) return 0;
    if (stream->ReadUINT32() != 0) QMX_CORR_THROW(InvalidDatabaseFormat, db.GetName().c_str());
    stream->ReadUINT32();
    return stream->ReadUINT32();
}

bool IsCompressed(const std::string& path) {
    Vesk::Stream* file = Vesk::File::open(path, Vesk::File::kRead, false);
    if (file == nullptr) throw Failure("cannot read: " + path);
    const bool compressed = file->iscompressed();
    Vesk::File::close(file);
    return compressed;
}

void PrintFile(std::ostream& out, const std::string& path, const Qmx_CorrDb_Internal& db) {
    out << "file: " << path << "\n";
    out << "bytes: " << Vesk::File::getsize_noopen(path) << "\n";
    out << "compressed: " << (IsCompressed(path) ? "yes" : "no") << "\n";
    const std::vector<Vesk::StringBase<char>> streams = db.GetStreamNames();
    out << "streams: " << streams.size() << "\n";
    for (const auto& name : streams)
        out << "stream: " << name << " " << db.GetStreamSize(name) << "\n";
}

void PrintGraph(std::ostream& out, const Qmx_CorrMgr& mgr) {
    GraphCounts counts;
    Count(*mgr.GetTopContainer(), counts);
    out << "containers: " << counts.containers << "\n";
    out << "items: " << counts.items << "\n";
    out << "explicit relationships: " << counts.explicitRels.size() << "\n";
    out << "implicit relationships: " << counts.implicitRels << "\n";
}

void PrintRecords(std::ostream& out, Qmx_CorrDb& db) {
    out << "item pools: " << ReadPoolCount(db, "Qmx_CorrManagedItemMgr") << "\n";
    out << "explicit relationship pools: " << ReadPoolCount(db, "Qmx_CorrManagedExpRelMgr") << "\n";
    const ArchiveInfo info = ReadArchiveInfo(db);
    if (!info.present) {
        out << "archive: none\n";
        return;
    }
    out << "archive format: " << info.formatVersion << "\n";
    static const char* const kKinds[5] = {"container", "item", "explicit relationship",
                                          "implicit relationship", "object data"};
    for (int i = 0; i < 5; ++i) out << kKinds[i] << " record version: " << info.versions[i] << "\n";
}

}  // namespace

int Info(const Args& args) {
    return RunCommand(args, kUsage, [&] {
        for (const std::string& arg : args)
            if (!arg.empty() && arg[0] == '-') throw UsageError("unknown option: " + arg);
        if (args.size() != 1) throw UsageError("expected FILE");
        const std::string path = args[0];
        RequireFile(path);
        // The manager opens and checks the whole database before anything is printed.
        const Qmx_CorrMgr mgr(path, "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
        Qmx_CorrDb_Internal db(path);
        // Everything is read before anything is printed, so a failure prints only its error.
        std::ostringstream out;
        PrintFile(out, path, db);
        PrintGraph(out, mgr);
        PrintRecords(out, db);
        std::cout << out.str();
        return 0;
    });
}

}  // namespace corrdb
