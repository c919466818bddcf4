#include "GraphWrite.h"

#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

#include "Cli.h"
#include "GraphJson.h"
#include "GraphSelect.h"
#include "GraphText.h"
#include "Qmx_CorrMgr.h"

namespace corrdb {

namespace {

using ContainerIds = std::map<const Qmx_CorrContainer*, std::size_t>;
using ItemIds = std::map<const Qmx_CorrItem*, std::size_t>;

ContainerIds NumberContainers(const Selection& selection) {
    ContainerIds ids;
    for (const Qmx_CorrContainer* container : selection.containers)
        ids.emplace(container, ids.size());
    return ids;
}

ItemIds NumberItems(const Selection& selection) {
    ItemIds ids;
    for (const Qmx_CorrItem* item : selection.items) ids.emplace(item, ids.size());
    return ids;
}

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
    DotWriter(const Selection& selection, std::ostream& out)
        : m_selection(selection),
          m_out(out),
          m_containers(NumberContainers(selection)),
          m_items(NumberItems(selection)) {
        for (const Qmx_CorrContainer* container : selection.containers)
            if (container->GetParent()) m_children[container->GetParent()].push_back(container);
        for (const Qmx_CorrItem* item : selection.items) m_held[item->GetParent()].push_back(item);
        for (const Qmx_CorrImplicitRelationship* rel : selection.implicit) {
            m_anchored.insert(rel->GetSrcContainer());
            m_anchored.insert(rel->GetDstContainer());
        }
    }

    void Write() {
        m_out << "digraph corrdb {\n    compound=true;\n    rankdir=LR;\n"
                 "    node [shape=box];\n";
        Body(m_selection.containers.front(), "    ");
        for (const ExplicitEnds& ends : m_selection.relationships)
            for (const Qmx_CorrItem* source : ends.sources)
                for (const Qmx_CorrItem* destination : ends.destinations)
                    m_out << "    n" << m_items.at(source) << " -> n" << m_items.at(destination)
                          << ";\n";
        for (const Qmx_CorrImplicitRelationship* rel : m_selection.implicit) Implicit(rel);
        m_out << "}\n";
    }

private:
    // A container's anchor node, items and child clusters; the top container is the graph.
    void Body(const Qmx_CorrContainer* container, const std::string& indent) {
        const std::size_t id = m_containers.at(container);
        if (m_anchored.count(container))
            m_out << indent << "c" << id << " [shape=point, width=0.08];\n";
        for (const Qmx_CorrItem* item : m_held[container])
            m_out << indent << "n" << m_items.at(item) << " [label=" << DotString(item->GetName())
                  << "];\n";
        for (const Qmx_CorrContainer* child : m_children[container]) {
            m_out << indent << "subgraph cluster_" << m_containers.at(child) << " {\n"
                  << indent << "    label=" << DotString(child->GetName() + "/") << ";\n";
            Body(child, indent + "    ");
            m_out << indent << "}\n";
        }
    }

    void Implicit(const Qmx_CorrImplicitRelationship* rel) {
        const Qmx_CorrContainer* src = rel->GetSrcContainer();
        const Qmx_CorrContainer* dst = rel->GetDstContainer();
        const std::size_t srcId = m_containers.at(src), dstId = m_containers.at(dst);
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

    const Selection& m_selection;
    std::ostream& m_out;
    const ContainerIds m_containers;
    const ItemIds m_items;
    std::map<const Qmx_CorrContainer*, std::vector<const Qmx_CorrContainer*>> m_children;
    std::map<const Qmx_CorrContainer*, std::vector<const Qmx_CorrItem*>> m_held;
    std::set<const Qmx_CorrContainer*> m_anchored;  // ends of implicit relationships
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

template <class Ends>
std::string JsonIds(const Ends& ends, const ItemIds& ids) {
    std::string out = "[";
    for (const Qmx_CorrItem* end : ends) {
        if (out.size() > 1) out += ", ";
        out += std::to_string(ids.at(end));
    }
    return out + "]";
}

std::string JsonText(const char* text) { return text ? JsonString(text) : "null"; }

// Each entry on a line of its own, so an import's error lines point at one object.
void JsonList(std::ostream& out, const char* name, const std::vector<std::string>& entries,
              bool last) {
    out << "  \"" << name << "\": [";
    for (std::size_t i = 0; i < entries.size(); ++i)
        out << (i ? ",\n    " : "\n    ") << entries[i];
    out << (entries.empty() ? "]" : "\n  ]") << (last ? "\n" : ",\n");
}

std::vector<std::string> JsonContainers(const Selection& selection, const ContainerIds& ids) {
    std::vector<std::string> entries;
    for (const Qmx_CorrContainer* container : selection.containers) {
        const Qmx_CorrContainer* parent = container->GetParent();
        entries.push_back(
            "{\"id\": " + std::to_string(ids.at(container)) +
            ", \"parent\": " + (parent ? std::to_string(ids.at(parent)) : "null") +
            ", \"name\": " + JsonString(parent ? container->GetName() : std::string()) +
            ", \"path\": " + JsonString(container->GetAbsoluteName()) + ", \"properties\": " +
            (selection.withProperties.count(container) ? JsonProperties(*container) : "{}") + "}");
    }
    return entries;
}

std::vector<std::string> JsonItems(const Selection& selection, const ContainerIds& containers,
                                   const ItemIds& ids) {
    std::vector<std::string> entries;
    for (const Qmx_CorrItem* item : selection.items)
        entries.push_back("{\"id\": " + std::to_string(ids.at(item)) +
                          ", \"container\": " + std::to_string(containers.at(item->GetParent())) +
                          ", \"name\": " + JsonString(item->GetName()) +
                          ", \"path\": " + JsonString(item->GetAbsoluteName()) +
                          ", \"properties\": " + JsonProperties(*item) + "}");
    return entries;
}

std::vector<std::string> JsonImplicit(const Selection& selection, const ContainerIds& ids) {
    std::vector<std::string> entries;
    for (const Qmx_CorrImplicitRelationship* rel : selection.implicit)
        entries.push_back("{\"source\": " + std::to_string(ids.at(rel->GetSrcContainer())) +
                          ", \"destination\": " + std::to_string(ids.at(rel->GetDstContainer())) +
                          ", \"direction\": \"" + DirectionWord(rel->GetDirection()) +
                          "\", \"create\": " + (rel->CanCreateItems() ? "true" : "false") +
                          ", \"expression\": " + JsonText(rel->GetSrcExpression()) +
                          ", \"format\": " + JsonText(rel->GetDstFormat()) +
                          ", \"properties\": " + JsonProperties(*rel) + "}");
    return entries;
}

// ---- the line format ----

class TextWriter {
public:
    TextWriter(const Qmx_CorrMgr& mgr, std::ostream& out) : m_mgr(mgr), m_out(out) {}

    void Container(const Qmx_CorrContainer* container, bool withProperties) {
        if (container->GetParent()) {
            if (container->GetName().find('/') != std::string::npos)
                throw Failure("container " + container->GetAbsoluteName() +
                              " has \"/\" in its name; use --format json");
            m_out << "container " << QuoteWord(container->GetAbsoluteName()) << "\n";
        }
        if (withProperties) Properties(*container, QuoteWord(container->GetAbsoluteName()));
    }

    void Item(const Qmx_CorrItem* item) {
        const std::string name = item->GetName();
        const std::string reference = Reference(item);
        if (name.find('/') == std::string::npos)
            m_out << "item " << reference << "\n";
        else
            m_out << "item " << QuoteWord(item->GetParent()->GetAbsoluteName()) << " "
                  << QuoteWord(name) << "\n";
        Properties(*item, reference);
    }

    void Explicit(const ExplicitEnds& ends) {
        m_out << "rel";
        for (const Qmx_CorrItem* source : ends.sources) m_out << " " << Reference(source);
        m_out << " ->";
        for (const Qmx_CorrItem* destination : ends.destinations)
            m_out << " " << Reference(destination);
        m_out << "\n";
        Properties(*ends.rel, "");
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

private:
    // The absolute name, when it leads back to the item.
    std::string Reference(const Qmx_CorrItem* item) const {
        const std::string name = item->GetAbsoluteName();
        if (item->GetName().empty() || FindItem(m_mgr, name) != item)
            throw Failure("item " + name +
                          " cannot be named in the line format; use --format json");
        return QuoteWord(name);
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

    const Qmx_CorrMgr& m_mgr;
    std::ostream& m_out;
};

}  // namespace

void WriteDot(const Selection& selection, std::ostream& out) { DotWriter(selection, out).Write(); }

void WriteJson(const Selection& selection, std::ostream& out) {
    const ContainerIds containers = NumberContainers(selection);
    const ItemIds items = NumberItems(selection);
    std::vector<std::string> relationships;
    for (const ExplicitEnds& ends : selection.relationships)
        relationships.push_back("{\"sources\": " + JsonIds(ends.sources, items) +
                                ", \"destinations\": " + JsonIds(ends.destinations, items) +
                                ", \"properties\": " + JsonProperties(*ends.rel) + "}");
    out << "{\n  \"format\": \"corrdb-graph\",\n  \"version\": 1,\n";
    JsonList(out, "containers", JsonContainers(selection, containers), false);
    JsonList(out, "items", JsonItems(selection, containers, items), false);
    JsonList(out, "relationships", relationships, false);
    JsonList(out, "implicit", JsonImplicit(selection, containers), true);
    out << "}\n";
}

void WriteText(const Selection& selection, const Qmx_CorrMgr& mgr, std::ostream& out) {
    std::ostringstream text;
    text << "# corrdb graph: containers, items, relationships, implicit relationships\n";
    TextWriter writer(mgr, text);
    for (const Qmx_CorrContainer* container : selection.containers)
        writer.Container(container, selection.withProperties.count(container) > 0);
    for (const Qmx_CorrItem* item : selection.items) writer.Item(item);
    for (const ExplicitEnds& ends : selection.relationships) writer.Explicit(ends);
    for (const Qmx_CorrImplicitRelationship* rel : selection.implicit) writer.Implicit(rel);
    out << text.str();
}

}  // namespace corrdb
