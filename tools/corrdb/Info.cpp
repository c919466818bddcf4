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
#include "Qmx_CorrStream.h"
#include "Vesk_ByteSource.h"
#include "Vesk_Endian.h"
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

// Gives the stream back to its database however the reading ends.
class OpenedStream {
public:
    OpenedStream(Qmx_CorrDb& db, const char* name)
        : m_db(db), m_stream(db.OpenStream(name, Qmx_CorrDb::kRead)) {}
    OpenedStream(Qmx_CorrDb& db, Qmx_CorrStream* stream) : m_db(db), m_stream(stream) {}
    ~OpenedStream() { m_db.CloseStream(m_stream); }
    OpenedStream(const OpenedStream&) = delete;
    OpenedStream& operator=(const OpenedStream&) = delete;
    Qmx_CorrStream* Get() const { return m_stream; }

private:
    Qmx_CorrDb& m_db;
    Qmx_CorrStream* m_stream;
};

[[noreturn]] void UnknownVersion(const Qmx_CorrDb& db, const char* stream) {
    const std::string reason = "stream '" + std::string(stream) + "' has an unknown version";
    QMX_CORR_THROW(InvalidDatabaseFormat, db.GetName().c_str(), reason.c_str());
}

// The pools listed as emptied (key 4294967295) in a free-pool stream.
std::set<unsigned> ReadEmptiedPools(Qmx_CorrDb& db, const std::string& name) {
    std::set<unsigned> emptied;
    Qmx_CorrStream* stream = db.OpenStream(name.c_str(), Qmx_CorrDb::kRead | Qmx_CorrDb::kPortable);
    if (stream == nullptr) return emptied;
    const OpenedStream opened(db, stream);
    if (stream->ReadUINT32() != 0) UnknownVersion(db, name.c_str());
    for (unsigned entries = stream->ReadUINT32(); entries > 0; --entries) {
        const unsigned key = stream->ReadUINT32();
        for (unsigned count = stream->ReadUINT32(); count > 0; --count) {
            const unsigned pool = stream->ReadUINT32();
            if (key == 0xFFFFFFFFu) emptied.insert(pool);
        }
    }
    return emptied;
}

// The live objects of a pool stream: the live bits of every pool that was not emptied.
unsigned long CountLive(const Qmx_CorrDb_Internal& db, Qmx_CorrDb& reader, const char* name,
                        unsigned pools) {
    const auto stored = db.GetStoredBytes(name);
    if (!stored || pools == 0) return 0;
    const std::set<unsigned> emptied = ReadEmptiedPools(reader, std::string(name) + "_Data");
    char header[8];
    stored->readat(4, header, 4);
    const std::int64_t poolSize = Vesk_Endian::DecodeUINT32LE(header);
    if (12 + poolSize * pools != stored->size() || poolSize < 16) {
        const std::string reason = "stream '" + std::string(name) + "' holds " +
                                   std::to_string(stored->size()) + " bytes, not " +
                                   std::to_string(pools) + " pools of " + std::to_string(poolSize) +
                                   " bytes after its header";
        QMX_CORR_THROW(InvalidDatabaseFormat, db.GetName().c_str(), reason.c_str());
    }
    // Read in runs of pools rather than a few bytes of each: tens of thousands of small reads
    // cost more than the bytes, and every byte read is checked against its checksum anyway.
    const unsigned run = static_cast<unsigned>(std::max<std::int64_t>(1, (256 * 1024) / poolSize));
    std::vector<unsigned char> bytes(static_cast<std::size_t>(run * poolSize));
    unsigned long live = 0;
    for (unsigned start = 0; start < pools; start += run) {
        const unsigned count = std::min(run, pools - start);
        stored->readat(12 + start * poolSize, reinterpret_cast<char*>(bytes.data()),
                       static_cast<std::size_t>(count * poolSize));
        for (unsigned pool = start; pool < start + count; ++pool) {
            if (emptied.count(pool) != 0) continue;
            const unsigned char* bits = &bytes[static_cast<std::size_t>((pool - start) * poolSize)];
            for (int i = 0; i < 16; ++i) live += static_cast<unsigned>(__builtin_popcount(bits[i]));
        }
    }
    return live;
}

// The pool count of a pool stream's header (version, pool record size, count); 0 without one.
unsigned ReadPoolCount(Qmx_CorrDb& db, const char* name) {
    const OpenedStream opened(db, name);
    Qmx_CorrStream* stream = opened.Get();
    if (stream == nullptr) return 0;
    if (stream->ReadUINT32() != 0) UnknownVersion(db, name);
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
    const unsigned itemPools = ReadPoolCount(db, "Qmx_CorrManagedItemMgr");
    const unsigned relPools = ReadPoolCount(db, "Qmx_CorrManagedExpRelMgr");
    const auto count = [&out](const char* key, unsigned long value) {
        Add(out, key, NumberValue(static_cast<long long>(value)));
    };
    // A database without "info" is empty but for its top container; the tables hold a null
    // entry first.
    count("containers", present ? header.containerTableSize - 1 : 1);
    count("items", CountLive(db, db, "Qmx_CorrManagedItemMgr", itemPools));
    count("explicit_relationships", CountLive(db, db, "Qmx_CorrManagedExpRelMgr", relPools));
    count("implicit_relationships", present ? header.impRelTableSize - 1 : 0);
    count("item_pools", itemPools);
    count("explicit_relationship_pools", relPools);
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
