#include "GraphWrite.h"

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "Cli.h"
#include "GraphJson.h"
#include "GraphText.h"
#include "GraphWalk.h"
#include "Qmx_CorrMgr.h"

namespace corrdb {

namespace {

// A full disk must not pass for a whole export; checked as entries are written, so that a
// failed output also ends the walk early.
void CheckOutput(std::ostream& out) {
    if (!out) throw Failure("cannot write to standard output");
}

std::string Indent(std::size_t level) { return std::string(4 * level, ' '); }

const char* DirectionWord(unsigned direction) {
    switch (direction) {
        case Qmx_CorrImplicitRelationship::DIR_SRC_TO_DST:
            return "forward";
        case Qmx_CorrImplicitRelationship::DIR_DST_TO_SRC:
            return "backward";
        default:
            // Any other stored value is followed both ways, as the library does.
            return "both";
    }
}

// ---- DOT ----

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

// ---- JSON ----

std::string JsonProperties(const Qmx_CorrObject& object) {
    std::string out = "{";
    for (const auto& property : object.GetProperties()) {
        if (out.size() > 1) out += ", ";
        out += JsonString(property.first) + ": ";
        if (property.second.GetType() == Qmx_CorrPropertyValue::kString)
            out += JsonString(property.second.GetString());
        else
            out += std::to_string(property.second.GetINT32());
    }
    return out + "}";
}

std::string JsonIds(const std::vector<GraphWalk::Item>& ends) {
    std::string out = "[";
    for (const GraphWalk::Item& end : ends) {
        if (out.size() > 1) out += ", ";
        out += std::to_string(end.id);
    }
    return out + "]";
}

std::string JsonText(const char* text) { return text ? JsonString(text) : "null"; }

using JsonEntry = std::function<void(const std::string& entry)>;

// Each entry on a line of its own, so an import's error lines point at one object.
void JsonList(std::ostream& out, const char* name, bool last,
              const std::function<void(const JsonEntry&)>& entries) {
    out << "  \"" << name << "\": [";
    bool any = false;
    entries([&](const std::string& entry) {
        CheckOutput(out);
        out << (any ? ",\n    " : "\n    ") << entry;
        any = true;
    });
    out << (any ? "\n  ]" : "]") << (last ? "\n" : ",\n");
}

std::string JsonContainer(const GraphWalk& walk, const Qmx_CorrContainer* container) {
    const Qmx_CorrContainer* parent = container->GetParent();
    return "{\"id\": " + std::to_string(walk.Id(container)) +
           ", \"parent\": " + (parent ? std::to_string(walk.Id(parent)) : "null") +
           ", \"name\": " + JsonString(parent ? container->GetName() : std::string()) +
           ", \"path\": " + JsonString(container->GetAbsoluteName()) +
           ", \"properties\": " + (walk.IsChosen(container) ? JsonProperties(*container) : "{}") +
           "}";
}

std::string JsonItem(const GraphWalk& walk, const GraphWalk::Item& item) {
    return "{\"id\": " + std::to_string(item.id) +
           ", \"container\": " + std::to_string(walk.Id(item.item->GetParent())) +
           ", \"name\": " + JsonString(item.item->GetName()) +
           ", \"path\": " + JsonString(item.item->GetAbsoluteName()) +
           ", \"properties\": " + JsonProperties(*item.item) + "}";
}

std::string JsonExplicit(const GraphWalk::Explicit& rel) {
    return "{\"sources\": " + JsonIds(rel.sources) +
           ", \"destinations\": " + JsonIds(rel.destinations) +
           ", \"properties\": " + JsonProperties(*rel.rel) + "}";
}

std::string JsonImplicit(const GraphWalk& walk, const Qmx_CorrImplicitRelationship* rel) {
    return "{\"source\": " + std::to_string(walk.Id(rel->GetSrcContainer())) +
           ", \"destination\": " + std::to_string(walk.Id(rel->GetDstContainer())) +
           ", \"direction\": \"" + DirectionWord(rel->GetDirection()) +
           "\", \"create\": " + (rel->CanCreateItems() ? "true" : "false") +
           ", \"expression\": " + JsonText(rel->GetSrcExpression()) +
           ", \"format\": " + JsonText(rel->GetDstFormat()) +
           ", \"properties\": " + JsonProperties(*rel) + "}";
}

// ---- the line format ----

class TextWriter {
public:
    TextWriter(GraphWalk& walk, const Qmx_CorrMgr& mgr, std::ostream& out)
        : m_walk(walk), m_mgr(mgr), m_out(out) {}

    void Write() {
        RefuseUnnameable();
        m_out << "# corrdb graph: containers, items, relationships, implicit relationships\n";
        for (const Qmx_CorrContainer* container : m_walk.Containers()) Container(container);
        m_walk.Items({}, [this](const GraphWalk::Item& item) { Item(item.item); });
        m_walk.Relationships([this](const GraphWalk::Explicit& rel) { Explicit(rel); });
        for (const Qmx_CorrImplicitRelationship* rel : m_walk.Implicit()) Implicit(rel);
    }

private:
    // A walk of its own, so that the refusal comes before anything is written.
    void RefuseUnnameable() {
        for (const Qmx_CorrContainer* container : m_walk.Containers())
            if (container->GetParent() && container->GetName().find('/') != std::string::npos)
                throw Failure("container " + container->GetAbsoluteName() +
                              " has \"/\" in its name; use --format json");
        m_walk.Items({}, [this](const GraphWalk::Item& item) {
            const std::string name = item.item->GetAbsoluteName();
            if (item.item->GetName().empty() || FindItem(m_mgr, name) != item.item)
                throw Failure("item " + name +
                              " cannot be named in the line format; use --format json");
        });
    }

    void Container(const Qmx_CorrContainer* container) {
        const std::string name = QuoteWord(container->GetAbsoluteName());
        if (container->GetParent()) m_out << "container " << name << "\n";
        if (m_walk.IsChosen(container)) Properties(*container, name);
    }

    void Item(const Qmx_CorrItem* item) {
        CheckOutput(m_out);
        const std::string name = item->GetName();
        const std::string reference = Reference(item);
        if (name.find('/') == std::string::npos)
            m_out << "item " << reference << "\n";
        else
            m_out << "item " << QuoteWord(item->GetParent()->GetAbsoluteName()) << " "
                  << QuoteWord(name) << "\n";
        Properties(*item, reference);
    }

    void Explicit(const GraphWalk::Explicit& rel) {
        CheckOutput(m_out);
        m_out << "rel";
        for (const GraphWalk::Item& source : rel.sources) m_out << " " << Reference(source.item);
        m_out << " ->";
        for (const GraphWalk::Item& destination : rel.destinations)
            m_out << " " << Reference(destination.item);
        m_out << "\n";
        Properties(*rel.rel, "");
    }

    void Implicit(const Qmx_CorrImplicitRelationship* rel) {
        m_out << "irel " << QuoteWord(rel->GetSrcContainer()->GetAbsoluteName()) << " "
              << QuoteWord(rel->GetDstContainer()->GetAbsoluteName()) << " "
              << DirectionWord(rel->GetDirection()) << " "
              << (rel->CanCreateItems() ? "create" : "nocreate");
        if (rel->GetSrcExpression())
            m_out << " " << QuoteWord(rel->GetSrcExpression()) << " "
                  << QuoteWord(rel->GetDstFormat());
        m_out << "\n";
        Properties(*rel, "");
    }

    // RefuseUnnameable has made sure that the absolute name leads back to the item.
    static std::string Reference(const Qmx_CorrItem* item) {
        return QuoteWord(item->GetAbsoluteName());
    }

    // On a relationship (empty `target`), relprop records that follow its own record.
    void Properties(const Qmx_CorrObject& object, const std::string& target) {
        for (const auto& property : object.GetProperties()) {
            m_out << (target.empty() ? "relprop " : "prop " + target + " ")
                  << QuoteWord(property.first) << " ";
            if (property.second.GetType() == Qmx_CorrPropertyValue::kString)
                m_out << "string " << QuoteWord(property.second.GetString()) << "\n";
            else
                m_out << "int " << property.second.GetINT32() << "\n";
        }
    }

    GraphWalk& m_walk;
    const Qmx_CorrMgr& m_mgr;
    std::ostream& m_out;
};

// The end of every format: what the stream still holds must reach the file too.
void Finish(std::ostream& out) {
    out.flush();
    CheckOutput(out);
}

}  // namespace

void WriteDot(GraphWalk& walk, std::ostream& out) {
    DotWriter(walk, out).Write();
    Finish(out);
}

void WriteJson(GraphWalk& walk, std::ostream& out) {
    out << "{\n  \"format\": \"corrdb-graph\",\n  \"version\": 1,\n";
    JsonList(out, "containers", false, [&](const JsonEntry& entry) {
        for (const Qmx_CorrContainer* container : walk.Containers())
            entry(JsonContainer(walk, container));
    });
    JsonList(out, "items", false, [&](const JsonEntry& entry) {
        walk.Items({}, [&](const GraphWalk::Item& item) { entry(JsonItem(walk, item)); });
    });
    JsonList(out, "relationships", false, [&](const JsonEntry& entry) {
        walk.Relationships([&](const GraphWalk::Explicit& rel) { entry(JsonExplicit(rel)); });
    });
    JsonList(out, "implicit", true, [&](const JsonEntry& entry) {
        for (const Qmx_CorrImplicitRelationship* rel : walk.Implicit())
            entry(JsonImplicit(walk, rel));
    });
    out << "}\n";
    Finish(out);
}

void WriteText(GraphWalk& walk, const Qmx_CorrMgr& mgr, std::ostream& out) {
    TextWriter(walk, mgr, out).Write();
    Finish(out);
}

}  // namespace corrdb
