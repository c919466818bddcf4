// The Graphviz writer of corrdb export.
#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "GraphJson.h"
#include "GraphSelect.h"
#include "GraphSummary.h"
#include "GraphWalk.h"
#include "GraphWrite.h"
#include "GraphWriteShared.h"
#include "Qmx_CorrMgr.h"

namespace corrdb {

namespace {

std::string Indent(std::size_t level) { return std::string(4 * level, ' '); }

// Labels are for people: bytes that would break the quoting or are not text show as \xHH.
std::string DotText(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t at = 0; at < bytes.size();) {
        const unsigned char byte = static_cast<unsigned char>(bytes[at]);
        const std::size_t length = byte >= 0x80 ? Utf8SequenceLength(bytes, at) : 1;
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += bytes[at];
        } else if (byte < 0x20 || byte == 0x7f || length == 0) {
            out += "\\\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out.append(bytes, at, length);
        }
        at += length == 0 ? 1 : length;
    }
    return out;
}

std::string DotString(const std::string& bytes) { return "\"" + DotText(bytes) + "\""; }

bool IsBeneath(const Qmx_CorrContainer* inner, const Qmx_CorrContainer* outer) {
    for (const Qmx_CorrContainer* at = inner; at; at = at->GetParent())
        if (at == outer) return true;
    return false;
}

// label="..." with `lines` (already DOT text) one under the other; empty without lines.
std::string Label(const std::vector<std::string>& lines) {
    std::string label;
    for (const std::string& line : lines) label += (label.empty() ? "" : "\\n") + line;
    return lines.empty() ? "" : "label=\"" + label + "\"";
}

// A relationship's name, when it has one, then its properties as name=value.
std::vector<std::string> Describe(const Qmx_CorrRelationship& rel) {
    std::vector<std::string> lines;
    const std::string name = rel.GetName();
    if (!name.empty()) lines.push_back(DotText(name));
    for (const auto& property : rel.GetProperties()) {
        const Qmx_CorrPropertyValue& value = property.second;
        lines.push_back(DotText(property.first) + "=" +
                        (value.GetType() == Qmx_CorrPropertyValue::kString
                             ? DotText(value.GetString())
                             : std::to_string(value.GetINT32())));
    }
    return lines;
}

// An implicit relationship as a dashed edge from `from` to `to`, with `clip` (attributes that
// start with ", ") after its direction and the transform above its name and properties.
void WriteImplicit(std::ostream& out, const Qmx_CorrImplicitRelationship& rel,
                   const std::string& from, const std::string& to, const std::string& clip) {
    static const char* const kDir[] = {"forward", "back", "both"};
    const unsigned direction = rel.GetDirection();
    std::vector<std::string> lines;
    if (rel.GetSrcExpression())
        lines.push_back(DotText(std::string(rel.GetSrcExpression()) + " => " + rel.GetDstFormat()));
    for (const std::string& line : Describe(rel)) lines.push_back(line);
    out << "    " << from << " -> " << to
        << " [style=dashed, dir=" << kDir[direction <= 2 ? direction : 2] << clip
        << (lines.empty() ? "" : ", " + Label(lines)) << "];\n";
}

// What a picture capped by --max-nodes keeps, and the count of what it left out, told at the
// picture's end. Uncapped (a limit of 0), it keeps everything and tells nothing.
class NodeCap {
public:
    NodeCap(std::size_t limit, const char* nodes) : m_limit(limit), m_nodes(nodes) {}

    // Keeps the nodes of `kept` instead of those numbered below the limit.
    void KeepOnly(std::set<std::size_t> kept) {
        m_kept = std::move(kept);
        m_keepsListed = true;
    }

    // Each node and edge is offered once; true when it is drawn.
    bool Node(std::size_t id) { return Count(Keeps(id), m_nodeCount); }
    bool Edge(std::size_t from, std::size_t to) {
        return Count(Keeps(from) && Keeps(to), m_edgeCount);
    }

    void Note(std::ostream& out) const {
        if (m_nodeCount.cut == 0 && m_edgeCount.cut == 0) return;
        const std::string cut = std::to_string(m_nodeCount.cut) + " of " +
                                std::to_string(m_nodeCount.all) + " " + m_nodes + " and " +
                                std::to_string(m_edgeCount.cut) + " of " +
                                std::to_string(m_edgeCount.all) + " edges";
        const std::string limit = "--max-nodes " + std::to_string(m_limit);
        out << "    // " << limit << " left out " << cut << "\n"
            << "    cut [shape=note, label=\"" << limit << " left out\\n"
            << cut << "\"];\n";
    }

private:
    struct Counts {
        std::size_t all = 0;
        std::size_t cut = 0;
    };

    bool Keeps(std::size_t id) const {
        return m_limit == 0 || (m_keepsListed ? m_kept.count(id) > 0 : id < m_limit);
    }

    static bool Count(bool kept, Counts& counts) {
        ++counts.all;
        if (!kept) ++counts.cut;
        return kept;
    }

    std::size_t m_limit;  // 0 for no cap
    const char* m_nodes;  // what the nodes are, for the note
    bool m_keepsListed = false;
    std::set<std::size_t> m_kept;
    Counts m_nodeCount;
    Counts m_edgeCount;
};

const char* const kStartStyle = ", style=\"bold,filled\", fillcolor=\"#ffe08a\"";

// Items as nodes in nested clusters for their containers.
class ItemPicture {
public:
    ItemPicture(GraphWalk& walk, const DotOptions& options, std::ostream& out)
        : m_walk(walk), m_options(options), m_out(out), m_cap(options.maxNodes, "items") {
        for (const Qmx_CorrImplicitRelationship* rel : walk.Implicit()) {
            m_anchored.insert(rel->GetSrcContainer());
            m_anchored.insert(rel->GetDstContainer());
        }
    }

    void Write() {
        m_out << "digraph corrdb {\n    compound=true;\n    rankdir=LR;\n"
                 "    node [shape=box];\n";
        KeepNearest();
        m_walk.Items([this](const Qmx_CorrContainer* container) { Open(container); },
                     [this](const GraphWalk::Item& item) { Node(item); });
        while (m_open.size() > 1) Close();
        m_walk.Relationships([this](const GraphWalk::Explicit& rel) { Edges(rel); });
        for (const Qmx_CorrImplicitRelationship* rel : m_walk.Implicit()) Implicit(rel);
        m_cap.Note(m_out);
        m_out << "}\n";
    }

private:
    // A capped lineage keeps the items nearest its start, ties in walk order, rather than the
    // first in walk order, which could leave out the start itself. A lineage holds its items
    // in memory already, so ranking them all costs little more.
    void KeepNearest() {
        const auto& steps = m_walk.GetChoice().steps;
        if (m_options.maxNodes == 0 || steps.empty()) return;
        std::vector<std::pair<unsigned, std::size_t>> ranks;
        m_walk.Items({}, [&](const GraphWalk::Item& item) {
            const auto found = steps.find(item.item);
            ranks.emplace_back(found == steps.end() ? ~0u : found->second, item.id);
        });
        std::sort(ranks.begin(), ranks.end());
        std::set<std::size_t> kept;
        for (std::size_t at = 0; at < ranks.size() && at < m_options.maxNodes; ++at)
            kept.insert(ranks[at].second);
        m_cap.KeepOnly(std::move(kept));
    }

    // Containers come in tree order, so the clusters the walk has left are closed first; the
    // top container is the graph itself. A capped picture opens a cluster only once it has
    // something to hold, so that the containers past the cap leave no empty boxes.
    void Open(const Qmx_CorrContainer* container) {
        CheckOutput(m_out);
        while (!m_open.empty() && m_open.back() != container->GetParent()) Close();
        m_open.push_back(container);
        if (m_options.maxNodes == 0 || m_anchored.count(container)) Show();
    }

    // Writes the heads of the open clusters not written yet, outermost first. A container's
    // anchor and items come before its child clusters.
    void Show() {
        for (; m_shown < m_open.size(); ++m_shown) {
            const Qmx_CorrContainer* container = m_open[m_shown];
            const std::size_t id = m_walk.Id(container);
            if (m_shown > 0)
                m_out << Indent(m_shown) << "subgraph cluster_" << id << " {\n"
                      << Indent(m_shown + 1) << "label=" << DotString(container->GetName() + "/")
                      << ";\n";
            if (m_anchored.count(container))
                m_out << Indent(m_shown + 1) << "c" << id << " [shape=point, width=0.08];\n";
        }
    }

    void Close() {
        const bool shown = m_shown == m_open.size();
        m_open.pop_back();
        if (!shown) return;
        m_shown = m_open.size();
        m_out << Indent(m_open.size()) << "}\n";
    }

    void Node(const GraphWalk::Item& item) {
        if (!m_cap.Node(item.id)) return;
        Show();
        m_out << Indent(m_open.size()) << "n" << item.id
              << " [label=" << DotString(item.item->GetName())
              << (item.item == m_options.start ? kStartStyle : "") << "];\n";
    }

    void Edges(const GraphWalk::Explicit& rel) {
        CheckOutput(m_out);
        const std::string label = Label(Describe(*rel.rel));
        for (const GraphWalk::Item& source : rel.sources)
            for (const GraphWalk::Item& destination : rel.destinations)
                if (m_cap.Edge(source.id, destination.id))
                    m_out << "    n" << source.id << " -> n" << destination.id
                          << (label.empty() ? "" : " [" + label + "]") << ";\n";
    }

    void Implicit(const Qmx_CorrImplicitRelationship* rel) {
        const Qmx_CorrContainer* src = rel->GetSrcContainer();
        const Qmx_CorrContainer* dst = rel->GetDstContainer();
        const std::string srcId = std::to_string(m_walk.Id(src));
        const std::string dstId = std::to_string(m_walk.Id(dst));
        // Clipping at a cluster's border only works between clusters that do not nest.
        const bool clip =
            src->GetParent() && dst->GetParent() && !IsBeneath(src, dst) && !IsBeneath(dst, src);
        WriteImplicit(m_out, *rel, "c" + srcId, "c" + dstId,
                      clip ? ", ltail=cluster_" + srcId + ", lhead=cluster_" + dstId : "");
    }

    GraphWalk& m_walk;
    const DotOptions& m_options;
    std::ostream& m_out;
    NodeCap m_cap;
    std::set<const Qmx_CorrContainer*> m_anchored;  // ends of implicit relationships
    std::vector<const Qmx_CorrContainer*> m_open;   // the clusters being walked, top first
    std::size_t m_shown = 0;                        // how many of m_open have their heads written
};

// One node per container that holds chosen items or ends an implicit relationship; explicit
// relationships summed up per pair of containers.
class ContainerPicture {
public:
    ContainerPicture(GraphWalk& walk, const DotOptions& options, std::ostream& out)
        : m_walk(walk), m_options(options), m_out(out), m_cap(options.maxNodes, "containers") {}

    void Write() {
        // Before the walk, which may flush the database: the start item is held by its
        // lineage, but its container is looked up now.
        const Qmx_CorrContainer* start = StartContainer();
        const GraphSummary summary = SumUp(m_walk);
        KeepFirst(summary);
        m_out << "digraph corrdb {\n    rankdir=LR;\n    node [shape=box];\n";
        for (std::size_t id = 0; id < summary.shown.size(); ++id)
            if (summary.shown[id] && m_cap.Node(id)) Node(id, summary.items[id], start);
        for (const auto& link : summary.links) {
            CheckOutput(m_out);
            if (m_cap.Edge(link.first.first, link.first.second))
                m_out << "    c" << link.first.first << " -> c" << link.first.second << " [label=\""
                      << link.second << "\"];\n";
        }
        for (const Qmx_CorrImplicitRelationship* rel : m_walk.Implicit()) {
            const std::size_t src = m_walk.Id(rel->GetSrcContainer());
            const std::size_t dst = m_walk.Id(rel->GetDstContainer());
            if (m_cap.Edge(src, dst))
                WriteImplicit(m_out, *rel, "c" + std::to_string(src), "c" + std::to_string(dst),
                              "");
        }
        m_cap.Note(m_out);
        m_out << "}\n";
    }

private:
    const Qmx_CorrContainer* StartContainer() const {
        const Choice& choice = m_walk.GetChoice();
        return m_options.start && choice.items.count(m_options.start) ? m_options.start->GetParent()
                                                                      : nullptr;
    }

    // The first containers of the tree that the picture shows; their ids have gaps.
    void KeepFirst(const GraphSummary& summary) {
        if (m_options.maxNodes == 0) return;
        std::set<std::size_t> kept;
        for (std::size_t id = 0; id < summary.shown.size() && kept.size() < m_options.maxNodes;
             ++id)
            if (summary.shown[id]) kept.insert(id);
        m_cap.KeepOnly(std::move(kept));
    }

    void Node(std::size_t id, std::size_t items, const Qmx_CorrContainer* start) {
        const Qmx_CorrContainer* container = m_walk.Containers()[id];
        m_out << "    c" << id << " [label=\"" << DotText(container->GetAbsoluteName()) << "\\n"
              << items << (items == 1 ? " item" : " items") << "\""
              << (container == start ? kStartStyle : "") << "];\n";
    }

    GraphWalk& m_walk;
    const DotOptions& m_options;
    std::ostream& m_out;
    NodeCap m_cap;
};

}  // namespace

void WriteDot(GraphWalk& walk, const DotOptions& options, std::ostream& out) {
    if (options.containers)
        ContainerPicture(walk, options, out).Write();
    else
        ItemPicture(walk, options, out).Write();
    Finish(out);
}

}  // namespace corrdb
