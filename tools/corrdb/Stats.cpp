// corrdb stats: how a database is shaped. It walks the containers one at a time and flushes
// the manager between two of them once enough items were loaded, so what it holds is a record
// per container, the histograms and the top lists, never the graph.
#include <algorithm>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Cli.h"
#include "Output.h"
#include "Qmx_CorrMgr.h"

namespace corrdb {

namespace {

const char* const kUsage =
    "usage: corrdb stats FILE [--root PATH] [--top N] [--format text|json|tsv]\n"
    "  The shape of the database at and beneath the container PATH (default \"/\"):\n"
    "  for each container (in tree order) its items, child containers and the explicit\n"
    "  relationships with an item in it; the totals; how many items have each fan-in and\n"
    "  fan-out (the distinct items one explicit step back or on; implicit relationships\n"
    "  are not counted), in buckets 0, 1, 2-3, 4-7, ...; and the N items with the largest\n"
    "  fan-out and fan-in (--top, default 10), ties by name.\n"
    "  Text gives one line per record: \"container NAME items N containers N explicit N\",\n"
    "  \"total ...\", \"fan-in BUCKET ITEMS\", \"fan-out BUCKET ITEMS\", \"top-fan-out NAME N\"\n"
    "  and \"top-fan-in NAME N\". json gives one object; tsv \"key<TAB>value\" lines.\n";

constexpr unsigned kDefaultTop = 10;
// Items loaded between two flushes, as corrdb export has it: some megabytes.
constexpr std::size_t kFlushAfterItems = 20000;

using Item = const Qmx_CorrItem*;
using Rel = const Qmx_CorrExplicitRelationship*;

// One record per visited container; m_total reuses this type with an empty name.
struct ContainerCounts {
    std::string name;
    long long items = 0;
    long long containers = 0;
    long long explicitRels = 0;
};

// The `size` largest counts with their items' names; ties go to the smaller name.
class Top {
public:
    explicit Top(std::size_t size) : m_size(size) {}
    void Offer(long long count, const Qmx_CorrItem* item) {
        // Zero counts never enter, and with --top 0 nothing does. When the list is full, a count
        // strictly below the last entry is refused early, while an equal count is added, sorted by
        // name, and the largest name is dropped. For example, with size 2 holding (5,/b),(3,/c),
        // offering (3,/a) sorts to (5,/b),(3,/a),(3,/c) and pops /c.
        if (count == 0 || m_size == 0) return;
        if (m_best.size() == m_size && count < m_best.back().first) return;
        m_best.emplace_back(count, item->GetAbsoluteName());
        std::sort(m_best.begin(), m_best.end(), [](const Entry& a, const Entry& b) {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
        if (m_best.size() > m_size) m_best.pop_back();
    }
    using Entry = std::pair<long long, std::string>;
    const std::vector<Entry>& Best() const { return m_best; }

private:
    std::size_t m_size;
    std::vector<Entry> m_best;
};

// Items by bucket: 0, 1, 2-3, 4-7, ...
class Histogram {
public:
    void Add(long long count) {
        std::size_t bucket = 0;
        // The bucket is the count's bit length, so 0→0, 1→1, 3→2 and 5 (binary 101)→3. A count of
        // 0 or below leaves the loop at once and lands in bucket 0.
        for (long long rest = count; rest > 0; rest >>= 1) ++bucket;
        // Resizing fills any skipped buckets with zeros, so every bucket up to the highest one
        // used is reported, even when it holds no items.
        if (m_items.size() <= bucket) m_items.resize(bucket + 1);
        ++m_items[bucket];
    }
    static std::string Label(std::size_t bucket) {
        if (bucket < 2) return std::to_string(bucket);
        // Bucket b covers 2^(b-1) to 2^b−1, so bucket 3 gives low 4 and the label "4-7".
        const long long low = 1LL << (bucket - 1);
        return std::to_string(low) + "-" + std::to_string(2 * low - 1);
    }
    const std::vector<long long>& Items() const { return m_items; }

private:
    std::vector<long long> m_items;
};

template <class Ends>
long long Distinct(const Qmx_SingleOptContainerT<Rel>& rels, const Ends& ends) {
    // Ends are gathered from every relationship, then sorted and de-duplicated by pointer, so an
    // item that is an end of several relationships counts once. For example, two relationships
    // sharing source X plus one with source Y give 2.
    std::vector<Item> items;
    for (Rel rel : rels)
        for (Item end : ends(rel)) items.push_back(end);
    std::sort(items.begin(), items.end());
    return std::unique(items.begin(), items.end()) - items.begin();
}

class Survey {
public:
    Survey(const Qmx_CorrMgr& mgr, std::size_t top) : m_mgr(mgr), m_topIn(top), m_topOut(top) {}

    // Scope must run before Visit, because the total's in-scope test looks at containers that
    // Visit has not reached yet.
    void Run(const Qmx_CorrContainer* root) {
        Scope(root);
        Visit(root);
    }

    JsonValue Document() const;
    void PrintText() const;

private:
    void Scope(const Qmx_CorrContainer* container) {
        m_scope.insert(container);
        for (const Qmx_CorrContainer* child : container->GetContainers()) Scope(child);
    }

    void Visit(const Qmx_CorrContainer* container) {
        ContainerCounts counts;
        counts.name = container->GetAbsoluteName();
        // Only direct children are counted here; m_total.containers instead counts every visited
        // container, the root included.
        counts.containers = static_cast<long long>(container->GetContainers().size());
        for (Item item : container->GetItems()) {
            ++counts.items;
            CountItem(item, counts);
        }
        m_total.items += counts.items;
        m_total.containers += 1;
        m_containers.push_back(std::move(counts));
        // Only between two containers: no item or relationship pointer is held here.
        if (m_loaded >= kFlushAfterItems) {
            m_mgr.FlushAll();
            m_loaded = 0;
        }
        // Children are visited after the parent's record is pushed, giving the tree order that the
        // output lists.
        for (const Qmx_CorrContainer* child : container->GetContainers()) Visit(child);
    }

    void CountItem(Item item, ContainerCounts& counts) {
        const auto incoming = item->GetIncomingRelationships();
        const auto outgoing = item->GetOutgoingRelationships();
        const long long fanIn = Distinct(incoming, [](Rel rel) { return rel->GetSrcItems(); });
        const long long fanOut = Distinct(outgoing, [](Rel rel) { return rel->GetDstItems(); });
        m_fanIn.Add(fanIn);
        m_fanOut.Add(fanOut);
        m_topIn.Offer(fanIn, item);
        m_topOut.Offer(fanOut, item);
        // This is an estimate of what was loaded: one for the item plus its distinct ends. For
        // example, fan-in 2 and fan-out 3 add 6 toward kFlushAfterItems.
        m_loaded += 1 + static_cast<std::size_t>(fanIn + fanOut);
        // The container count treats only ends sharing the item's parent as home candidates, while
        // the total accepts any end whose parent lies at or beneath the root.
        const auto inContainer = [&](Item end) { return end->GetParent() == item->GetParent(); };
        const auto inScope = [&](Item end) { return m_scope.count(end->GetParent()) > 0; };
        for (Rel rel : outgoing) {
            // A relationship is credited only at its Home end, so one with several ends in the
            // same container or scope adds 1 exactly once. The bool comparison adds 1 or 0.
            counts.explicitRels += Home(rel, inContainer) == item;
            m_total.explicitRels += Home(rel, inScope) == item;
        }
        for (Rel rel : incoming) {
            const auto sources = rel->GetSrcItems();
            // A relationship that also lists this item as a source is skipped here, so that when
            // it also appears among the item's outgoing relationships it is not weighed twice.
            if (std::find(sources.begin(), sources.end(), item) != sources.end()) continue;
            counts.explicitRels += Home(rel, inContainer) == item;
            m_total.explicitRels += Home(rel, inScope) == item;
        }
    }

    // The end at which a relationship is counted: its first end, sources before
    // destinations, that `counts` takes; each relationship is counted once that way.
    template <class Counts>
    static Item Home(Rel rel, const Counts& counts) {
        for (Item end : rel->GetSrcItems())
            if (counts(end)) return end;
        for (Item end : rel->GetDstItems())
            if (counts(end)) return end;
        // When no end qualifies, the comparison with item is false and nothing is counted.
        return nullptr;
    }

    const Qmx_CorrMgr& m_mgr;
    // These are the containers at and beneath the root, filled by Scope.
    std::set<const Qmx_CorrContainer*> m_scope;
    std::vector<ContainerCounts> m_containers;
    ContainerCounts m_total;
    Histogram m_fanIn;
    Histogram m_fanOut;
    Top m_topIn;
    Top m_topOut;
    // This tally runs since the last flush and is reset to 0 when Visit flushes.
    std::size_t m_loaded = 0;
};

// Each bucket becomes one object, zero-count buckets included, labelled as in the text output.
JsonValue HistogramValue(const Histogram& histogram) {
    JsonValue buckets = ArrayValue();
    for (std::size_t bucket = 0; bucket < histogram.Items().size(); ++bucket) {
        JsonValue& entry = Append(buckets, ObjectValue());
        Add(entry, "bucket", TextValue(Histogram::Label(bucket)));
        Add(entry, "items", NumberValue(histogram.Items()[bucket]));
    }
    return buckets;
}

// The key names the count member, "fan_out" or "fan_in", so the two top lists read differently.
JsonValue TopValue(const Top& top, const char* key) {
    JsonValue items = ArrayValue();
    for (const Top::Entry& entry : top.Best()) {
        JsonValue& item = Append(items, ObjectValue());
        Add(item, "item", TextValue(entry.second));
        Add(item, key, NumberValue(entry.first));
    }
    return items;
}

// Named is false for the total, whose empty name would say nothing.
JsonValue CountsValue(const ContainerCounts& counts, bool named) {
    JsonValue value = ObjectValue();
    if (named) Add(value, "container", TextValue(counts.name));
    Add(value, "items", NumberValue(counts.items));
    Add(value, "containers", NumberValue(counts.containers));
    Add(value, "explicit", NumberValue(counts.explicitRels));
    return value;
}

JsonValue Survey::Document() const {
    JsonValue document = ObjectValue();
    JsonValue& containers = Add(document, "containers", ArrayValue());
    for (const ContainerCounts& counts : m_containers)
        Append(containers, CountsValue(counts, true));
    Add(document, "total", CountsValue(m_total, false));
    Add(document, "fan_in", HistogramValue(m_fanIn));
    Add(document, "fan_out", HistogramValue(m_fanOut));
    Add(document, "top_fan_out", TopValue(m_topOut, "fan_out"));
    Add(document, "top_fan_in", TopValue(m_topIn, "fan_in"));
    return document;
}

void Survey::PrintText() const {
    const auto counts = [](const ContainerCounts& c) {
        return "items " + std::to_string(c.items) + " containers " + std::to_string(c.containers) +
               " explicit " + std::to_string(c.explicitRels);
    };
    for (const ContainerCounts& c : m_containers)
        std::cout << "container " << TextName(c.name) << " " << counts(c) << "\n";
    std::cout << "total " << counts(m_total) << "\n";
    // The fan-in histogram is printed before fan-out, while the top lists below are printed in the
    // opposite order, out before in.
    for (const auto& [label, histogram] : {std::pair{"fan-in", &m_fanIn}, {"fan-out", &m_fanOut}})
        for (std::size_t bucket = 0; bucket < histogram->Items().size(); ++bucket)
            std::cout << label << " " << Histogram::Label(bucket) << " "
                      << histogram->Items()[bucket] << "\n";
    for (const auto& [label, top] : {std::pair{"top-fan-out", &m_topOut}, {"top-fan-in", &m_topIn}})
        for (const Top::Entry& entry : top->Best())
            std::cout << label << " " << TextName(entry.second) << " " << entry.first << "\n";
}

int Run(Args args) {
    // The format is removed from args before ParseOptions sees the remaining arguments.
    const Format format = TakeFormat(args);
    std::optional<std::string> root, top;
    const std::vector<std::string> positional =
        ParseOptions(args, {}, {{"--root", &root}, {"--top", &top}});
    if (positional.size() != 1) throw UsageError("expected FILE");
    RequireFile(positional[0]);
    const Qmx_CorrMgr mgr(positional[0], "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
    // --top is read as a whole number, and 0 gives empty top lists because Offer accepts nothing.
    // The same size bounds both the fan-in and fan-out lists.
    Survey survey(mgr, top ? WholeNumber("--top", *top) : kDefaultTop);
    // Without --root the survey starts at the top container; the "/" default in the usage text
    // refers to this.
    survey.Run(root ? FindContainer(mgr, *root) : mgr.GetTopContainer());
    if (format == Format::kText)
        survey.PrintText();
    else
        WriteDocument(std::cout, format, survey.Document());
    return 0;
}

}  // namespace

int Stats(const Args& args) {
    return RunCommand(args, kUsage, [&] { return Run(args); });
}

}  // namespace corrdb
