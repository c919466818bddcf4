/*
 * Writes a GraphWalk either as JSON or in the line format. Both write the containers from
 * Containers(), then walk the items and the explicit relationships once each, then write the
 * implicit relationships. Items must run before Relationships. JSON refers to objects by the
 * walk's ids, while the line format names them by absolute path. For that reason the line format
 * first checks, in an item walk of its own, that every name leads back to its object, and it
 * throws Failure before any output.
 */
#include "GraphWrite.h"

#include <ostream>
#include <string>
#include <vector>

#include "Cli.h"
#include "GraphJson.h"
#include "GraphText.h"
#include "GraphWalk.h"
#include "GraphWriteShared.h"
#include "Qmx_CorrMgr.h"

namespace corrdb {

namespace {

// ---- JSON ----

std::string JsonProperties(const Qmx_CorrObject& object) {
    std::string out = "{";
    for (const auto& property : object.GetProperties()) {
        // Anything beyond the opening brace means a property is already written, so a separator
        // goes first.
        if (out.size() > 1) out += ", ";
        out += JsonString(property.first) + ": ";
        // Any value not of string type is written as its INT32 number.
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

// A missing expression or format becomes JSON null, unlike an empty string.
std::string JsonText(const char* text) { return text ? JsonString(text) : "null"; }

std::string JsonContainer(const GraphWalk& walk, const Qmx_CorrContainer* container) {
    const Qmx_CorrContainer* parent = container->GetParent();
    // The top container has no parent, so its parent is null and its name is empty; a container
    // that only holds the tree gets empty properties.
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
    // Ends are given by container id, which the walk assigned when it laid out its containers.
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
        // Must come first: it throws Failure before the header line, so nothing is written to
        // `out` for a refused graph.
        RefuseUnnameable();
        m_out << "# corrdb graph: containers, items, relationships, implicit relationships\n";
        for (const Qmx_CorrContainer* container : m_walk.Containers()) Container(container);
        // Items must run before Relationships, which needs the ids that Items records.
        m_walk.Items({}, [this](const GraphWalk::Item& item) { Item(item.item); });
        m_walk.Relationships([this](const GraphWalk::Explicit& rel) { Explicit(rel); });
        for (const Qmx_CorrImplicitRelationship* rel : m_walk.Implicit()) Implicit(rel);
    }

private:
    // A walk of its own, so that the refusal comes before anything is written.
    void RefuseUnnameable() {
        // The top container is exempt, as no record line names it.
        for (const Qmx_CorrContainer* container : m_walk.Containers())
            if (container->GetParent() && container->GetName().find('/') != std::string::npos)
                throw Failure("container " + container->GetAbsoluteName() +
                              " has \"/\" in its name; use --format json");
        m_walk.Items({}, [this](const GraphWalk::Item& item) {
            const std::string name = item.item->GetAbsoluteName();
            // The item must have a name, and its absolute name must lead back to it through
            // FindItem; if that path reaches another item, this item fails.
            if (item.item->GetName().empty() || FindItem(m_mgr, name) != item.item)
                throw Failure("item " + name +
                              " cannot be named in the line format; use --format json");
        });
    }

    void Container(const Qmx_CorrContainer* container) {
        const std::string name = QuoteWord(container->GetAbsoluteName());
        // The top container writes no record line, only its properties, if it is chosen, under its
        // absolute name.
        if (container->GetParent()) m_out << "container " << name << "\n";
        if (m_walk.IsChosen(container)) Properties(*container, name);
    }

    void Item(const Qmx_CorrItem* item) {
        CheckOutput(m_out);
        const std::string name = item->GetName();
        const std::string reference = Reference(item);
        // A name holding "/" is written as its container's path and the name as two words; its
        // properties still use the absolute name as reference.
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
        // A side of a relationship with no items writes no words, as in rel a/x ->; a name equal
        // to "->" is quoted, so it never reads as the arrow.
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
        // The expression and the format go out as a pair, and only when an expression is set.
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
            // prop records name their target with the same quoted word that its own record used.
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

}  // namespace

void WriteJson(GraphWalk& walk, std::ostream& out) {
    out << "{\n  \"format\": \"corrdb-graph\",\n  \"version\": 1,\n";
    JsonList(out, "containers", "[]", false, [&](const JsonEntry& entry) {
        for (const Qmx_CorrContainer* container : walk.Containers())
            entry(JsonContainer(walk, container));
    });
    JsonList(out, "items", "[]", false, [&](const JsonEntry& entry) {
        // As in the line format, Items runs before Relationships so that the ends of relationships
        // can be given the items' ids.
        walk.Items({}, [&](const GraphWalk::Item& item) { entry(JsonItem(walk, item)); });
    });
    JsonList(out, "relationships", "[]", false, [&](const JsonEntry& entry) {
        walk.Relationships([&](const GraphWalk::Explicit& rel) { entry(JsonExplicit(rel)); });
    });
    JsonList(out, "implicit", "[]", true, [&](const JsonEntry& entry) {
        for (const Qmx_CorrImplicitRelationship* rel : walk.Implicit())
            entry(JsonImplicit(walk, rel));
    });
    out << "}\n";
    Finish(out);
}

void WriteText(GraphWalk& walk, const Qmx_CorrMgr& mgr, std::ostream& out) {
    // Items are walked twice here, once by the refusal and once to write them.
    TextWriter(walk, mgr, out).Write();
    Finish(out);
}

}  // namespace corrdb
