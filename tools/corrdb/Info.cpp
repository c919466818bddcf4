// corrdb info: what a database file holds, read from the file's own streams without loading
// the graph, so that it answers at once whatever the database's size: a few records and one
// small read per pool. Each stream is opened for reading only.
#include <algorithm>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "Cli.h"
#include "Output.h"
#include "Qmx_CorrArchiveHeader.h"
#include "Qmx_CorrDb_Internal.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrPoolStreams.h"
#include "Qmx_CorrStreamCloser.h"
#include "Vesk_File.h"
#include "Vesk_IOException.h"
#include "Vesk_Stream.h"

namespace corrdb {

namespace {

constexpr const char* kSourceFile = "corrdb/Info";
constexpr const char* kRevision = "1";

const char* const kUsage =
    "usage: corrdb info FILE [--format text|json|tsv]\n"
    "  Prints the file's size and form, whether its streams have checksums (yes; none:\n"
    "  written before checksums; stale: changed since by a writer that does not keep\n"
    "  them), its streams with their sizes, the numbers of\n"
    "  containers (the top one included), items, explicit and implicit relationships\n"
    "  and pools, and the record versions, one \"key: value\" per line. Nothing is\n"
    "  loaded: the numbers of containers and implicit relationships are the sizes of\n"
    "  their tables in the \"info\" record; items and explicit relationships are the\n"
    "  live slots of their pools (pools that were emptied are left out). Use validate\n"
    "  to check the records themselves.\n";

// The pools listed as emptied (reusable by any container) in a free-pool stream.
std::set<unsigned> ReadEmptiedPools(Qmx_CorrDb& db, const std::string& name) {
    const Qmx_CorrStreamCloser stream(
        &db, db.OpenStream(name.c_str(), Qmx_CorrDb::kRead | Qmx_CorrDb::kPortable));
    if (stream.Get() == nullptr) return {};
    const std::vector<unsigned> pools = Qmx_CorrPoolStreams::ReusablePools(
        Qmx_CorrPoolStreams::ReadFreeLists(*stream.Get(), db.GetName(), name));
    return std::set<unsigned>(pools.begin(), pools.end());
}

// A pool stream's header; no pools without the stream.
Qmx_CorrPoolStreams::Header ReadPoolHeader(Qmx_CorrDb& db, const char* name) {
    const Qmx_CorrStreamCloser stream(&db, db.OpenStream(name, Qmx_CorrDb::kRead));
    if (stream.Get() == nullptr) return Qmx_CorrPoolStreams::Header{0, 0};
    return Qmx_CorrPoolStreams::ReadHeader(*stream.Get(), db.GetName(), name);
}

// The live objects of a pool stream: the live bits of every pool that was not emptied.
unsigned long CountLive(Qmx_CorrDb_Internal& db, const char* name,
                        const Qmx_CorrPoolStreams::Header& header) {
    const auto stored = db.GetStoredBytes(name);
    if (!stored || header.poolCount == 0) return 0;
    const std::set<unsigned> emptied = ReadEmptiedPools(db, std::string(name) + "_Data");
    return Qmx_CorrPoolStreams::CountLive(*stored, header, emptied, db.GetName(), name);
}

bool IsCompressed(const std::string& path) {
    Vesk::Stream* file = Vesk::File::open(path, Vesk::File::kRead, false);
    if (file == nullptr) throw Failure("cannot read: " + path);
    const bool compressed = file->iscompressed();
    Vesk::File::close(file);
    return compressed;
}

void AddFile(JsonValue& out, const std::string& path, const Qmx_CorrDb_Internal& db) {
    Add(out, "file", TextValue(path));
    Add(out, "bytes", NumberValue(static_cast<long long>(Vesk::File::getsize_noopen(path))));
    Add(out, "compressed", TextValue(IsCompressed(path) ? "yes" : "no"));
    static const char* const kChecksums[] = {"none", "stale", "yes"};
    Add(out, "checksums", TextValue(kChecksums[static_cast<int>(db.GetChecksums())]));
    JsonValue& streams = Add(out, "streams", ArrayValue());
    for (const auto& name : db.GetStreamNames()) {
        JsonValue& stream = Append(streams, ObjectValue());
        Add(stream, "name", TextValue(name));
        Add(stream, "bytes", NumberValue(static_cast<long long>(db.GetStreamSize(name))));
    }
}

void AddRecords(JsonValue& out, Qmx_CorrDb_Internal& db) {
    Qmx_CorrArchiveHeader header;
    const bool present = header.Read(db);
    const Qmx_CorrPoolStreams::Header items = ReadPoolHeader(db, "Qmx_CorrManagedItemMgr");
    const Qmx_CorrPoolStreams::Header rels = ReadPoolHeader(db, "Qmx_CorrManagedExpRelMgr");
    const auto count = [&out](const char* key, unsigned long value) {
        Add(out, key, NumberValue(static_cast<long long>(value)));
    };
    // A database without "info" is empty but for its top container; the tables hold a null
    // entry first.
    count("containers", present ? header.containerTableSize - 1 : 1);
    count("items", CountLive(db, "Qmx_CorrManagedItemMgr", items));
    count("explicit_relationships", CountLive(db, "Qmx_CorrManagedExpRelMgr", rels));
    count("implicit_relationships", present ? header.impRelTableSize - 1 : 0);
    count("item_pools", items.poolCount);
    count("explicit_relationship_pools", rels.poolCount);
    if (!present) {
        Add(out, "archive", TextValue("none"));
        return;
    }
    count("archive_format", Qmx_CorrArchiveHeader::kFormatVersion);
    count("container_record_version", header.containerVersion);
    count("item_record_version", header.itemVersion);
    count("explicit_relationship_record_version", header.expRelVersion);
    count("implicit_relationship_record_version", header.impRelVersion);
    count("object_data_record_version", header.objectDataVersion);
}

// "key: value" lines, the key's underscores read as blanks; the streams as their count and then
// one "stream: NAME BYTES" line each.
void PrintText(const JsonValue& document) {
    for (const auto& member : document.members) {
        std::string key = member.first;
        std::replace(key.begin(), key.end(), '_', ' ');
        const JsonValue& value = member.second;
        if (value.kind != JsonValue::kArray) {
            std::cout << key << ": " << value.text << "\n";
            continue;
        }
        std::cout << key << ": " << value.elements.size() << "\n";
        for (const JsonValue& stream : value.elements)
            std::cout << "stream: " << TextName(stream.Find("name")->text) << " "
                      << stream.Find("bytes")->text << "\n";
    }
}

}  // namespace

int Info(const Args& given) {
    return RunCommand(given, kUsage, [&] {
        Args args = given;
        const Format format = TakeFormat(args);
        for (const std::string& arg : args)
            if (!arg.empty() && arg[0] == '-') throw UsageError("unknown option: " + arg);
        if (args.size() != 1) throw UsageError("expected FILE");
        const std::string path = args[0];
        RequireFile(path);
        Qmx_CorrDb_Internal db(path);
        // Everything is read before anything is printed, so a failure prints only its error.
        JsonValue document = ObjectValue();
        AddFile(document, path, db);
        try {
            AddRecords(document, db);
        } catch (const Vesk::IOException&) {
            QMX_CORR_THROW(InvalidDatabaseFormat, path.c_str(), "a stream ends before its records");
        }
        if (format == Format::kText)
            PrintText(document);
        else
            WriteDocument(std::cout, format, document);
        return 0;
    });
}

}  // namespace corrdb
