// The GraphML writer of corrdb export.
#include <cstring>
#include <map>
#include <ostream>
#include <string>

#include "GraphJson.h"
#include "GraphSummary.h"
#include "GraphWalk.h"
#include "GraphWrite.h"
#include "GraphWriteShared.h"
#include "Qmx_CorrMgr.h"

namespace corrdb {

namespace {

void AppendByte(std::string& out, unsigned char byte) {
    static const char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
}

// U+FFFE and U+FFFF are valid UTF-8 but no XML characters.
bool IsNonCharacter(const std::string& bytes, std::size_t at) {
    return bytes.compare(at, 3, "\xef\xbf\xbe") == 0 || bytes.compare(at, 3, "\xef\xbf\xbf") == 0;
}

// XML 1.0 carries neither most control characters, nor bytes that are not UTF-8, nor U+FFFE
// and U+FFFF: each such byte becomes \xHH, and a backslash becomes \\, so that every value
// reads back to its bytes. Tab, line feed and carriage return are character references, which
// neither the normalisation of attribute values nor that of line ends touches.
std::string XmlText(const std::string& bytes) {
    std::string out;
    for (std::size_t at = 0; at < bytes.size();) {
        const unsigned char byte = static_cast<unsigned char>(bytes[at]);
        if (byte >= 0x80) {
            const std::size_t length =
                IsNonCharacter(bytes, at) ? 0 : Utf8SequenceLength(bytes, at);
            if (length == 0) AppendByte(out, byte);
            out.append(bytes, at, length);
            at += length == 0 ? 1 : length;
            continue;
        }
        switch (byte) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "&#9;";
                break;
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                if (byte < 0x20)
                    AppendByte(out, byte);
                else
                    out += static_cast<char>(byte);
        }
        ++at;
    }
    return out;
}

std::string PropertyText(const Qmx_CorrPropertyValue& value) {
    return value.GetType() == Qmx_CorrPropertyValue::kString ? std::string(value.GetString())
                                                             : std::to_string(value.GetINT32());
}

// A <data> element; an empty value is left out, as GraphML readers take an empty element for
// a missing value rather than an empty string.
std::string Data(const char* key, const std::string& text) {
    return text.empty() ? "" : std::string("<data key=\"") + key + "\">" + text + "</data>";
}

// The fixed attributes, then, in the order of their names, the properties found on nodes and
// on edges. A property name that only ever holds integers is declared int, one that holds
// strings anywhere is declared string.
class Keys {
public:
    enum Level : unsigned { kItems = 1, kContainers = 2 };

    void Add(const char* domain, const Qmx_CorrObject& object) {
        for (const auto& property : object.GetProperties())
            if (property.second.GetType() == Qmx_CorrPropertyValue::kString)
                m_strings[domain][property.first] = true;
            else
                m_strings[domain].emplace(property.first, false);
    }

    // Numbers the property keys; REQUIRES: every Add is done.
    void Declare(std::ostream& out, unsigned level) {
        struct Fixed {
            const char* id;
            const char* name;
            const char* type;
            unsigned levels;
        };
        static const Fixed kFixed[] = {
            {"node.kind", "kind", "string", kItems | kContainers},
            {"node.name", "name", "string", kItems | kContainers},
            {"node.path", "path", "string", kItems | kContainers},
            {"node.container", "container", "string", kItems | kContainers},
            {"node.items", "items", "int", kContainers},
            {"edge.kind", "kind", "string", kItems | kContainers},
            {"edge.relationship", "relationship", "long", kItems},
            {"edge.count", "count", "int", kContainers},
            {"edge.name", "name", "string", kItems},
            {"edge.direction", "direction", "string", kItems | kContainers},
            {"edge.create", "create", "boolean", kItems | kContainers},
            {"edge.expression", "expression", "string", kItems | kContainers},
            {"edge.format", "format", "string", kItems | kContainers},
        };
        for (const Fixed& key : kFixed)
            if (key.levels & level) DeclareKey(out, key.id, key.name, key.type);
        for (auto& domain : m_strings) {
            m_ids[domain.first];
            std::size_t next = 0;
            for (const auto& property : domain.second) {
                const std::string id = domain.first + ".p" + std::to_string(next++);
                m_ids[domain.first][property.first] = id;
                DeclareKey(out, id.c_str(), XmlText("prop:" + property.first).c_str(),
                           property.second ? "string" : "int");
            }
        }
    }

    // The <data> elements of `object`'s properties. REQUIRES: Declare is done and was told
    // of every property of `object`.
    std::string Properties(const std::string& domain, const Qmx_CorrObject& object) const {
        std::string out;
        const auto& ids = m_ids.at(domain);
        for (const auto& property : object.GetProperties()) {
            const std::string text = XmlText(PropertyText(property.second));
            out += Data(ids.at(property.first).c_str(), text);
        }
        return out;
    }

private:
    static void DeclareKey(std::ostream& out, const char* id, const char* name, const char* type) {
        out << "  <key id=\"" << id << "\" for=\"" << std::string(id, std::strchr(id, '.'))
            << "\" attr.name=\"" << name << "\" attr.type=\"" << type << "\"/>\n";
    }

    // By domain ("node", "edge") and property name: whether it ever holds a string.
    std::map<std::string, std::map<std::string, bool>> m_strings{{"node", {}}, {"edge", {}}};
    std::map<std::string, std::map<std::string, std::string>> m_ids;  // the same, their key ids
};

class GraphmlWriter {
public:
    GraphmlWriter(GraphWalk& walk, bool containers, std::ostream& out)
        : m_walk(walk), m_containers(containers), m_out(out) {}

    void Write() {
        const GraphSummary summary = m_containers ? SumUp(m_walk) : GraphSummary{};
        FindProperties();
        m_out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\" "
                 "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                 "xsi:schemaLocation=\"http://graphml.graphdrawing.org/xmlns "
                 "http://graphml.graphdrawing.org/xmlns/1.0/graphml.xsd\">\n";
        m_keys.Declare(m_out, m_containers ? Keys::kContainers : Keys::kItems);
        m_out << "  <graph id=\"corrdb\" edgedefault=\"directed\">\n";
        if (m_containers)
            Containers(summary);
        else
            Items();
        for (const Qmx_CorrImplicitRelationship* rel : m_walk.Implicit()) Implicit(*rel);
        m_out << "  </graph>\n</graphml>\n";
    }

private:
    // A walk of its own before anything is written, as the keys come before the graph; it
    // holds only the names of properties.
    void FindProperties() {
        for (const Qmx_CorrContainer* container : m_walk.Containers())
            if (m_walk.IsChosen(container)) m_keys.Add("node", *container);
        for (const Qmx_CorrImplicitRelationship* rel : m_walk.Implicit()) m_keys.Add("edge", *rel);
        if (m_containers) return;
        m_walk.Items({}, [this](const GraphWalk::Item& item) { m_keys.Add("node", *item.item); });
        m_walk.Relationships(
            [this](const GraphWalk::Explicit& rel) { m_keys.Add("edge", *rel.rel); });
    }

    void Items() {
        m_walk.Items([this](const Qmx_CorrContainer* container) { Container(container, ""); },
                     [this](const GraphWalk::Item& item) { Item(item); });
        m_walk.Relationships([this](const GraphWalk::Explicit& rel) { Explicit(rel); });
    }

    void Containers(const GraphSummary& summary) {
        for (std::size_t id = 0; id < summary.shown.size(); ++id)
            if (summary.shown[id])
                Container(m_walk.Containers()[id],
                          Data("node.items", std::to_string(summary.items[id])));
        for (const auto& link : summary.links)
            Edge("c" + std::to_string(link.first.first), "c" + std::to_string(link.first.second),
                 Data("edge.kind", "explicit") + Data("edge.count", std::to_string(link.second)));
    }

    void Container(const Qmx_CorrContainer* container, const std::string& more) {
        CheckOutput(m_out);
        const Qmx_CorrContainer* parent = container->GetParent();
        m_out << "    <node id=\"c" << m_walk.Id(container) << "\">"
              << Data("node.kind", "container")
              << Data("node.name", XmlText(parent ? container->GetName() : std::string()))
              << Data("node.path", XmlText(container->GetAbsoluteName()))
              << Data("node.container", parent ? XmlText(parent->GetAbsoluteName()) : "") << more
              << (m_walk.IsChosen(container) ? m_keys.Properties("node", *container) : "")
              << "</node>\n";
    }

    void Item(const GraphWalk::Item& item) {
        CheckOutput(m_out);
        m_out << "    <node id=\"n" << item.id << "\">" << Data("node.kind", "item")
              << Data("node.name", XmlText(item.item->GetName()))
              << Data("node.path", XmlText(item.item->GetAbsoluteName()))
              << Data("node.container", XmlText(item.item->GetParent()->GetAbsoluteName()))
              << m_keys.Properties("node", *item.item) << "</node>\n";
    }

    // One edge per source and destination; the edges of one relationship share its number.
    void Explicit(const GraphWalk::Explicit& rel) {
        CheckOutput(m_out);
        const std::string data = Data("edge.kind", "explicit") +
                                 Data("edge.relationship", std::to_string(m_relationships++)) +
                                 Data("edge.name", XmlText(rel.rel->GetName())) +
                                 m_keys.Properties("edge", *rel.rel);
        for (const GraphWalk::Item& source : rel.sources)
            for (const GraphWalk::Item& destination : rel.destinations)
                Edge("n" + std::to_string(source.id), "n" + std::to_string(destination.id), data);
    }

    void Implicit(const Qmx_CorrImplicitRelationship& rel) {
        const char* expression = rel.GetSrcExpression();
        Edge("c" + std::to_string(m_walk.Id(rel.GetSrcContainer())),
             "c" + std::to_string(m_walk.Id(rel.GetDstContainer())),
             Data("edge.kind", "implicit") +
                 Data("edge.direction", DirectionWord(rel.GetDirection())) +
                 Data("edge.create", rel.CanCreateItems() ? "true" : "false") +
                 Data("edge.expression", expression ? XmlText(expression) : "") +
                 Data("edge.format", expression ? XmlText(rel.GetDstFormat()) : "") +
                 m_keys.Properties("edge", rel));
    }

    void Edge(const std::string& source, const std::string& target, const std::string& data) {
        m_out << "    <edge id=\"e" << m_edges++ << "\" source=\"" << source << "\" target=\""
              << target << "\">" << data << "</edge>\n";
    }

    GraphWalk& m_walk;
    const bool m_containers;  // one node per container rather than per item
    std::ostream& m_out;
    Keys m_keys;
    std::size_t m_relationships = 0;  // explicit relationships written
    std::size_t m_edges = 0;
};

}  // namespace

void WriteGraphml(GraphWalk& walk, bool containers, std::ostream& out) {
    GraphmlWriter(walk, containers, out).Write();
    Finish(out);
}

}  // namespace corrdb
