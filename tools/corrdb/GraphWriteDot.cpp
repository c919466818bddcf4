// The Graphviz writer of corrdb export.
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "GraphJson.h"
#include "GraphWalk.h"
#include "GraphWrite.h"
#include "GraphWriteShared.h"
#include "Qmx_CorrMgr.h"

namespace corrdb {

namespace {

std::string Indent(std::size_t level) { return std::string(4 * level, ' '); }

// Labels are for people: bytes that would break the quoting or are not text show as \xHH.
std::string DotString(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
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
    return out + "\"";
}

bool IsBeneath(const Qmx_CorrContainer* inner, const Qmx_CorrContainer* outer) {
    for (const Qmx_CorrContainer* at = inner; at; at = at->GetParent())
        if (at == outer) return true;
    return false;
}

class DotWriter {
public:
    DotWriter(GraphWalk& walk, std::ostream& out) : m_walk(walk), m_out(out) {
        for (const Qmx_CorrImplicitRelationship* rel : walk.Implicit()) {
            m_anchored.insert(rel->GetSrcContainer());
            m_anchored.insert(rel->GetDstContainer());
        }
    }

    void Write() {
        m_out << "digraph corrdb {\n    compound=true;\n    rankdir=LR;\n"
                 "    node [shape=box];\n";
        m_walk.Items([this](const Qmx_CorrContainer* container) { Open(container); },
                     [this](const GraphWalk::Item& item) { Node(item); });
        while (m_open.size() > 1) Close();
        m_walk.Relationships([this](const GraphWalk::Explicit& rel) { Edges(rel); });
        for (const Qmx_CorrImplicitRelationship* rel : m_walk.Implicit()) Implicit(rel);
        m_out << "}\n";
    }

private:
    // Containers come in tree order, so the clusters the walk has left are closed first; the
    // top container is the graph itself. A container's anchor and items come before its
    // child clusters.
    void Open(const Qmx_CorrContainer* container) {
        CheckOutput(m_out);
        while (!m_open.empty() && m_open.back() != container->GetParent()) Close();
        const std::size_t id = m_walk.Id(container);
        if (!m_open.empty())
            m_out << Indent(m_open.size()) << "subgraph cluster_" << id << " {\n"
                  << Indent(m_open.size() + 1) << "label=" << DotString(container->GetName() + "/")
                  << ";\n";
        m_open.push_back(container);
        if (m_anchored.count(container))
            m_out << Indent(m_open.size()) << "c" << id << " [shape=point, width=0.08];\n";
    }

    void Close() {
        m_open.pop_back();
        m_out << Indent(m_open.size()) << "}\n";
    }

    void Node(const GraphWalk::Item& item) {
        m_out << Indent(m_open.size()) << "n" << item.id
              << " [label=" << DotString(item.item->GetName()) << "];\n";
    }

    void Edges(const GraphWalk::Explicit& rel) {
        CheckOutput(m_out);
        for (const GraphWalk::Item& source : rel.sources)
            for (const GraphWalk::Item& destination : rel.destinations)
                m_out << "    n" << source.id << " -> n" << destination.id << ";\n";
    }

    void Implicit(const Qmx_CorrImplicitRelationship* rel) {
        const Qmx_CorrContainer* src = rel->GetSrcContainer();
        const Qmx_CorrContainer* dst = rel->GetDstContainer();
        const std::size_t srcId = m_walk.Id(src), dstId = m_walk.Id(dst);
        static const char* const kDir[] = {"forward", "back", "both"};
        const unsigned direction = rel->GetDirection();
        m_out << "    c" << srcId << " -> c" << dstId
              << " [style=dashed, dir=" << kDir[direction <= 2 ? direction : 2];
        // Clipping at a cluster's border only works between clusters that do not nest.
        if (src->GetParent() && dst->GetParent() && !IsBeneath(src, dst) && !IsBeneath(dst, src))
            m_out << ", ltail=cluster_" << srcId << ", lhead=cluster_" << dstId;
        if (rel->GetSrcExpression())
            m_out << ", label="
                  << DotString(std::string(rel->GetSrcExpression()) + " => " + rel->GetDstFormat());
        m_out << "];\n";
    }

    GraphWalk& m_walk;
    std::ostream& m_out;
    std::set<const Qmx_CorrContainer*> m_anchored;  // ends of implicit relationships
    std::vector<const Qmx_CorrContainer*> m_open;   // the clusters being written, top first
};

}  // namespace

void WriteDot(GraphWalk& walk, std::ostream& out) {
    DotWriter(walk, out).Write();
    Finish(out);
}

}  // namespace corrdb
