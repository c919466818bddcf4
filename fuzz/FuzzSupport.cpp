/*
 * Helpers for fuzzing the correlation database: they build seed databases, compress and decompress
 * zstd streams, and run a candidate database through open, walk, change and commit.
 * StreamSubstitution loads a template container once. For each input it replaces one named stream
 * with the input bytes, compressed again when the template held them compressed, writes the result
 * to a scratch file and calls OpenAndWalk. OpenAndWalk silences std::cerr and returns false when
 * the read-only open or walk throws a library exception. Structural faults the Walker finds, and a
 * committed database that will not open again, escape as std::logic_error instead.
 */
#include "FuzzSupport.h"

#include <zstd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

#include "Qmx_CorrAlgo.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrMgr.h"
#include "Vesk_File.h"

namespace qmxfuzz {
namespace {

// Holds the standard error stream while the library's checks report on it: a damaged
// database makes them talk a lot, and the fuzzer's own output must stay readable.
class QuietErrors {
public:
    // Swaps the sink's buffer into std::cerr and keeps the old one for the destructor to put back;
    // copying is deleted because a copy would put the old buffer back a second time.
    QuietErrors() : m_old(std::cerr.rdbuf(m_sink.rdbuf())) {}
    ~QuietErrors() { std::cerr.rdbuf(m_old); }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    // Declared before m_old because members are built in declaration order, and m_old's
    // initializer uses m_sink.rdbuf().
    std::ostringstream m_sink;
    std::streambuf* m_old;
};

// Everything reachable from the top container, read the way a host reads it.
class Walker {
public:
    // The tree walk comes first because it collects the items that Search later looks up; the dump
    // and the validation run on the tree as read.
    void Walk(Qmx_CorrMgr& mgr) {
        Container(*mgr.GetTopContainer());
        std::ostringstream dump;
        // The dump is thrown away; only making it matters.
        mgr.DbgDump(dump, 0);
        mgr.DbgValidateState();
        Search(mgr);
    }

private:
    // Each value is read through the getter for its type: INT32 values through GetINT32, all
    // others as strings.
    static void Properties(const Qmx_CorrObject& object) {
        for (const auto& property : object.GetProperties()) {
            if (property.second.GetType() == Qmx_CorrPropertyValue::kINT32) {
                (void)property.second.GetINT32();
            } else {
                (void)property.second.GetString().size();
            }
        }
    }

    template <class List>
    static void Ends(const List& items) {
        for (const Qmx_CorrItem* item : items) {
            // Every end must be non-null and able to give its absolute name.
            if (!item) throw std::logic_error("a relationship with a null end");
            (void)item->GetAbsoluteName();
        }
    }

    void Container(Qmx_CorrContainer& container) {
        // insert returns false for a container already seen, which catches a child listed twice or
        // a cycle and keeps the recursion finite.
        if (!m_containers.insert(&container).second) {
            throw std::logic_error("a container reached twice in the tree");
        }
        (void)container.GetAbsoluteName();
        Properties(container);
        for (Qmx_CorrManagedItem* item : container.GetItems()) {
            if (!item) throw std::logic_error("a null item in a container");
            Item(*item);
        }
        for (Qmx_CorrImplicitRelationship* rel : container.GetOutgoingRelationships()) {
            if (!rel) throw std::logic_error("a null implicit relationship");
            Implicit(*rel, container);
        }
        for (Qmx_CorrManagedContainer* child : container.GetContainers()) {
            if (!child) throw std::logic_error("a null child container");
            Container(*child);
        }
    }

    void Item(Qmx_CorrItem& item) {
        (void)item.GetAbsoluteName();
        Properties(item);
        // At most kSearchedItems items are kept, in walk order, so the searches stay bounded on a
        // large database.
        if (m_items.size() < kSearchedItems) m_items.push_back(&item);
        for (Qmx_CorrExplicitRelationship* rel : item.GetOutgoingRelationships()) {
            if (!rel) throw std::logic_error("a null outgoing relationship");
            Properties(*rel);
            Ends(rel->GetSrcItems());
            Ends(rel->GetDstItems());
        }
        // Incoming relationships are only checked for null; their ends are walked from the source
        // item's outgoing list.
        for (Qmx_CorrExplicitRelationship* rel : item.GetIncomingRelationships()) {
            if (!rel) throw std::logic_error("a null incoming relationship");
        }
    }

    static void Implicit(Qmx_CorrImplicitRelationship& rel, Qmx_CorrContainer& src) {
        // A relationship must start at the container that lists it and must have a destination.
        if (rel.GetSrcContainer() != &src || !rel.GetDstContainer()) {
            throw std::logic_error("an implicit relationship with wrong ends");
        }
        Properties(rel);
        (void)Qmx_CorrImplicitRelationship::GetDirectionText(rel.GetDirection());
        // Counterparts only of items already there: one that creates items would change the
        // list being walked.
        const std::vector<Qmx_CorrManagedItem*> items = src.GetItems();
        for (std::size_t i = 0; i < items.size() && i < kSearchedItems; ++i) {
            // Relationships that can create items are skipped, as the comment above explains.
            if (!rel.CanCreateItems()) (void)rel.GetDstItem(items[i]);
        }
    }

    void Search(Qmx_CorrMgr& mgr) const {
        const Qmx_CorrContainer* top = mgr.GetTopContainer();
        for (const Qmx_CorrItem* item : m_items) {
            // Each search result goes through Ends, so a null item in any result throws.
            Ends(Qmx_CorrAlgo::FindSourcesBeneathContainer(item, top));
            Ends(Qmx_CorrAlgo::FindDerivedBeneathContainer(item, top));
            Ends(Qmx_CorrAlgo::FindSourcesInContainer(item, item->GetParent()));
            Ends(Qmx_CorrAlgo::GetImmediateSources(item));
        }
    }

    static constexpr std::size_t kSearchedItems = 8;
    std::set<const Qmx_CorrContainer*> m_containers;
    std::vector<const Qmx_CorrItem*> m_items;
};

bool WalkReadOnly(const std::string& path) {
    try {
        Qmx_CorrMgr mgr(path, "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
        Walker().Walk(mgr);
        return true;
    } catch (const Qmx_CorrException::Base&) {
        // A library exception means the database was refused; any other exception passes on to the
        // caller.
        return false;
    }
}

// A database that opened must also take changes and write itself back whole.
void ChangeAndCommit(const std::string& path) {
    try {
        Qmx_CorrMgr mgr(path, "", Qmx_CorrMgr::DB_READ_WRITE, nullptr);
        mgr.FlushAll();
        Qmx_CorrContainer* top = mgr.GetTopContainer();
        top->SetProperty_INT32("fuzzed", 1, nullptr);
        // The two items are found or created by name and joined, so the commit has both a new item
        // and a new relationship to write.
        mgr.CreateExplicitRelationship(top->FindOrCreateItem("fuzz_src"),
                                       top->FindOrCreateItem("fuzz_dst"));
        mgr.Commit();
    } catch (const Qmx_CorrException::Base&) {
        // Refusing to change what it read is allowed; what it commits is checked below.
        return;
    }
    try {
        // The committed file is opened read-only and walked in full, just as the input was.
        Qmx_CorrMgr mgr(path, "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
        Walker().Walk(mgr);
    } catch (const Qmx_CorrException::Base& e) {
        throw std::logic_error(
            std::string("a database the library committed cannot be opened again: ") + e.what());
    }
}

}  // namespace

// compare sees fewer than four bytes in a shorter string, so such inputs never count as frames.
bool IsZstdFrame(const std::string& bytes) { return bytes.compare(0, 4, "\x28\xB5\x2F\xFD") == 0; }

std::string Compress(const std::string& plain) {
    // ZSTD_compressBound gives the worst-case size, so one call at level 1 always fits, and the
    // string is then cut to what was written.
    std::string frame(ZSTD_compressBound(plain.size()), '\0');
    const std::size_t size =
        ZSTD_compress(frame.data(), frame.size(), plain.data(), plain.size(), 1);
    if (ZSTD_isError(size)) throw std::runtime_error(ZSTD_getErrorName(size));
    frame.resize(size);
    return frame;
}

std::string Decompress(const std::string& frame) {
    // The deleter frees the decoder on every way out, including the throws below.
    const std::unique_ptr<ZSTD_DStream, std::size_t (*)(ZSTD_DStream*)> stream(ZSTD_createDStream(),
                                                                               ZSTD_freeDStream);
    std::string plain;
    ZSTD_inBuffer in{frame.data(), frame.size(), 0};
    std::string buffer(ZSTD_DStreamOutSize(), '\0');
    // pending starts nonzero, so the loop runs at least once and an empty input goes through the
    // same checks as any other.
    std::size_t pending = 1;
    // The loop goes on while input remains or the decoder reports an unfinished frame; a return of
    // 0 means a frame has ended.
    while (in.pos < in.size || pending != 0) {
        ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
        pending = ZSTD_decompressStream(stream.get(), &out, &in);
        if (ZSTD_isError(pending)) throw std::runtime_error(ZSTD_getErrorName(pending));
        plain.append(buffer.data(), out.pos);
        // No output, no input left and a frame still unfinished means the input stops mid-frame;
        // without this check the loop would never end.
        if (out.pos == 0 && in.pos == in.size && pending != 0) {
            throw std::runtime_error("truncated zstd frame");
        }
    }
    return plain;
}

void BuildSeedDatabase(const std::string& path, int variant) {
    // Any old file is removed first, so the database is built from nothing.
    Vesk::File::remove_f(path);
    Qmx_CorrMgr mgr(path, "", Qmx_CorrMgr::DB_READ_WRITE, nullptr);
    Qmx_CorrContainer* top = mgr.GetTopContainer();
    if (variant == 3) {  // an empty database: only the top container
        mgr.Commit();
        return;
    }
    top->SetProperty_String("origin", "seed", nullptr);
    Qmx_CorrContainer* src = top->CreateContainer("src");
    Qmx_CorrContainer* srcSub = src->CreateContainer("sub");
    Qmx_CorrContainer* dst = top->CreateContainer("dst");
    Qmx_CorrContainer* dstSub = dst->CreateContainer("sub");
    src->SetProperty_INT32("level", 1, nullptr);
    std::vector<Qmx_CorrItem*> inputs;
    // There are 6 inputs for variant 0, 26 for variant 1 and 46 for variant 2.
    for (int i = 0; i < 6 + 20 * variant; ++i) {
        inputs.push_back(src->CreateItem("in_" + std::to_string(i)));
    }
    inputs[0]->SetProperty_String("kind", "input", nullptr);
    Qmx_CorrItem* x = srcSub->CreateItem("x");
    Qmx_CorrItem* aOut = dst->CreateItem("in_0.out");
    Qmx_CorrItem* bOut = dst->CreateItem("in_1.out");
    Qmx_CorrItem* xOut = dstSub->CreateItem("x.out");
    // A relationship with one source and three destinations; fanIn below has three sources and one
    // destination.
    Qmx_CorrExplicitRelationship* fanOut = mgr.CreateExplicitRelationship(inputs[0], aOut);
    fanOut->AddDstItem(bOut);
    fanOut->AddDstItem(xOut);
    fanOut->SetProperty_INT32("weight", 3, nullptr);
    Qmx_CorrExplicitRelationship* fanIn = mgr.CreateExplicitRelationship(inputs[0], bOut);
    fanIn->AddSrcItem(inputs[1]);
    fanIn->AddSrcItem(inputs[2]);
    mgr.CreateExplicitRelationship(inputs[1], x);
    mgr.CreateExplicitRelationship(x, xOut);
    // A chain from in_3 on: variant 0 links in_3 to in_4 and in_4 to in_5.
    for (std::size_t i = 3; i + 1 < inputs.size(); ++i) {
        mgr.CreateExplicitRelationship(inputs[i], inputs[i + 1]);
    }
    mgr.CreateImplicitRelationship(src, dst, false, Qmx_CorrImplicitRelationship::DIR_BOTH, "(.+)",
                                   "$1.out")
        ->SetProperty_String("note", "outputs", nullptr);
    // Only variant 1 passes true as the third argument.
    mgr.CreateImplicitRelationship(srcSub, dstSub, variant == 1,
                                   Qmx_CorrImplicitRelationship::DIR_SRC_TO_DST);
    if (variant >= 1) {
        // Holes in the pools and the tables: what deletion leaves for the next commit.
        mgr.Commit();
        // in_4 exists because every variant that reaches this point has at least 26 inputs.
        inputs[4]->Delete(1);
        top->CreateContainer("gone")->CreateItem("soon")->SetProperty_INT32("n", 7, nullptr);
        // The container is created and deleted before the next commit.
        top->GetContainer("gone")->Delete(1);
    }
    mgr.Commit();
}

const std::string& ScratchDir() {
    // Never destroyed: the removal at exit may run after static objects are gone.
    static const std::string* const dir = [] {
        // An empty result means no directory was made.
        const std::string made = Vesk::File::tmpnam(nullptr);
        if (made.empty()) throw std::runtime_error("no scratch directory");
        // The handler runs at exit, after dir has been set, so its call to ScratchDir returns the
        // stored path.
        std::atexit([] { Vesk::File::remove_r(ScratchDir()); });
        // The trailing slash lets callers append a file name directly.
        return new std::string(made + "/");
    }();
    return *dir;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed write leaves the stream failed, so this one check covers both the write and the
    // flush.
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    // istreambuf_iterator reads raw bytes and skips nothing, so the whole file comes back as
    // stored.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool OpenAndWalk(const std::string& path) {
    // Stays in force for the commit as well, and std::cerr is restored on return or throw.
    QuietErrors quiet;
    if (!WalkReadOnly(path)) return false;
    // Only a database that opened and walked read-only is changed.
    ChangeAndCommit(path);
    return true;
}

StreamSubstitution::StreamSubstitution(const std::string& templatePath, std::string name)
    : m_name(std::move(name)), m_template(UnpackCpd(ReadFile(templatePath))) {
    bool found = false;
    // There is no break: every stream with the name is matched, and the last one decides whether
    // inputs are compressed.
    for (const auto& stream : m_template) {
        if (stream.first != m_name) continue;
        found = true;
        m_compressed = IsZstdFrame(stream.second);
    }
    if (!found) throw std::runtime_error("the template database has no stream " + m_name);
}

bool StreamSubstitution::Run(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // Each run works on a copy, so the template stays unchanged across inputs.
    Streams streams = m_template;
    for (auto& stream : streams) {
        if (stream.first == m_name) stream.second = m_compressed ? Compress(bytes) : bytes;
    }
    // Every run writes to the same scratch file and overwrites the one before.
    const std::string path = ScratchDir() + "stream.cpd";
    WriteFile(path, PackCpd(streams));
    return OpenAndWalk(path);
}

Streams PlainStreams(const std::string& templatePath) {
    Streams streams = UnpackCpd(ReadFile(templatePath));
    for (auto& stream : streams) {
        // Only streams that start as zstd frames are decompressed; the others are returned
        // unchanged.
        if (IsZstdFrame(stream.second)) stream.second = Decompress(stream.second);
    }
    return streams;
}

}  // namespace qmxfuzz
