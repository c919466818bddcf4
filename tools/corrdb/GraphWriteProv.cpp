// The W3C PROV-JSON writer of corrdb export.
#include <ostream>
#include <string>

#include "GraphJson.h"
#include "GraphWalk.h"
#include "GraphWrite.h"
#include "GraphWriteShared.h"
#include "Qmx_CorrMgr.h"

namespace corrdb {

namespace {

// Builds a PROV typed literal. For example, Typed("5", "xsd:int") gives {"$": "5", "type":
// "xsd:int"}. Only the value is escaped through JsonString; the type is pasted in as it stands, so
// it must be plain literal text.
std::string Typed(const std::string& value, const char* type) {
    return "{\"$\": " + JsonString(value) + ", \"type\": \"" + type + "\"}";
}

// Starts with ", " so it can only follow a member already written. `value` must already be JSON
// text, not a raw string.
std::string Member(const std::string& name, const std::string& value) {
    return ", " + JsonString(name) + ": " + value;
}

// Properties are attributes in the prefix "prop", so that no name of theirs meets one of the
// fixed attributes; an integer keeps its type as a typed literal.
std::string Properties(const Qmx_CorrObject& object) {
    std::string out;
    // Each property becomes one member named "prop:<name>". Any value whose type is not kString is
    // read through GetINT32 and written as an xsd:int literal.
    for (const auto& property : object.GetProperties()) {
        const Qmx_CorrPropertyValue& value = property.second;
        out += Member("prop:" + std::string(property.first),
                      value.GetType() == Qmx_CorrPropertyValue::kString
                          ? JsonString(value.GetString())
                          : Typed(std::to_string(value.GetINT32()), "xsd:int"));
    }
    return out;
}

// Gives a quoted qualified name, such as "corrdb:c3" for walk id 3, that serves as a JSON key or a
// reference. The "c" here and the "i" of ItemId keep a container and an item with the same number
// apart.
std::string ContainerId(const GraphWalk& walk, const Qmx_CorrContainer* container) {
    return "\"corrdb:c" + std::to_string(walk.Id(container)) + "\"";
}

std::string ItemId(std::size_t id) { return "\"corrdb:i" + std::to_string(id) + "\""; }

// Containers are collections, so that membership is PROV's own hadMember.
std::string ContainerEntity(const GraphWalk& walk, const Qmx_CorrContainer* container) {
    // The top container has no parent, so it gets no corrdb:name. Every container gets its path,
    // but only containers the walk reports as chosen carry their properties.
    const Qmx_CorrContainer* parent = container->GetParent();
    return ContainerId(walk, container) +
           ": {\"prov:type\": " + Typed("prov:Collection", "prov:QUALIFIED_NAME") +
           (parent ? Member("corrdb:name", JsonString(container->GetName())) : "") +
           Member("corrdb:path", JsonString(container->GetAbsoluteName())) +
           (walk.IsChosen(container) ? Properties(*container) : "") + "}";
}

// Each item is taken to have a parent container, whose absolute name becomes corrdb:container. An
// item always carries its properties.
std::string ItemEntity(const GraphWalk::Item& item) {
    return ItemId(item.id) + ": {\"prov:type\": " + Typed("corrdb:item", "prov:QUALIFIED_NAME") +
           Member("corrdb:name", JsonString(item.item->GetName())) +
           Member("corrdb:path", JsonString(item.item->GetAbsoluteName())) +
           Member("corrdb:container", JsonString(item.item->GetParent()->GetAbsoluteName())) +
           Properties(*item.item) + "}";
}

// Writes the blank node "_:d<number>". `generated` is the destination and `used` is the source.
// `attributes` are Member strings, so each already begins with its own comma.
std::string Derivation(std::size_t number, const std::string& generated, const std::string& used,
                       const std::string& attributes) {
    return "\"_:d" + std::to_string(number) + "\": {\"prov:generatedEntity\": " + generated +
           ", \"prov:usedEntity\": " + used + attributes + "}";
}

std::string Membership(std::size_t number, const std::string& collection,
                       const std::string& entity) {
    return "\"_:m" + std::to_string(number) + "\": {\"prov:collection\": " + collection +
           ", \"prov:entity\": " + entity + "}";
}

// Writes one PROV-JSON document from a walk, as three top-level objects in a fixed order: entity,
// wasDerivedFrom, then hadMember. Both walk and stream are held by reference and must outlive the
// writer.
class ProvWriter {
public:
    ProvWriter(GraphWalk& walk, std::ostream& out) : m_walk(walk), m_out(out) {}

    void Write() {
        // Declares the "corrdb" and "prop" prefixes that every qualified name written below relies
        // on.
        m_out << "{\n  \"prefix\": {\"corrdb\": \"urn:corrdb:\", \"prop\": "
                 "\"urn:corrdb:property:\"},\n";
        // Containers and items go into the same "entity" object, in the order the walk yields
        // them.
        JsonList(m_out, "entity", "{}", false, [this](const JsonEntry& entry) {
            m_walk.Items(
                [&](const Qmx_CorrContainer* container) {
                    entry(ContainerEntity(m_walk, container));
                },
                [&](const GraphWalk::Item& item) { entry(ItemEntity(item)); });
        });
        JsonList(m_out, "wasDerivedFrom", "{}", false,
                 [this](const JsonEntry& entry) { Derivations(entry); });
        // The last list, so no comma follows its closing brace.
        JsonList(m_out, "hadMember", "{}", true,
                 [this](const JsonEntry& entry) { Memberships(entry); });
        m_out << "}\n";
    }

private:
    // One derivation per source and destination of an explicit relationship, carrying the
    // relationship's number; one per implicit relationship, between the two collections.
    void Derivations(const JsonEntry& entry) {
        // `next` numbers derivations across explicit and implicit relationships alike, so every
        // "_:d" id is unique. `relationship` counts explicit relationships only.
        std::size_t next = 0, relationship = 0;
        m_walk.Relationships([&](const GraphWalk::Explicit& rel) {
            const std::string name = rel.rel->GetName();
            // Built once per relationship and shared by all of its pairs. A relationship with 2
            // sources and 3 destinations yields 6 derivations, all carrying the same
            // corrdb:relationship number.
            const std::string attributes =
                Member("corrdb:kind", "\"explicit\"") +
                Member("corrdb:relationship", Typed(std::to_string(relationship++), "xsd:long")) +
                (name.empty() ? "" : Member("corrdb:name", JsonString(name))) +
                Properties(*rel.rel);
            // A relationship with no sources or no destinations writes no derivation at all.
            for (const GraphWalk::Item& source : rel.sources)
                for (const GraphWalk::Item& destination : rel.destinations)
                    entry(
                        Derivation(next++, ItemId(destination.id), ItemId(source.id), attributes));
        });
        for (const Qmx_CorrImplicitRelationship* rel : m_walk.Implicit()) {
            // With no source expression, both corrdb:expression and corrdb:format are left out.
            const char* expression = rel->GetSrcExpression();
            entry(Derivation(
                next++, ContainerId(m_walk, rel->GetDstContainer()),
                ContainerId(m_walk, rel->GetSrcContainer()),
                Member("corrdb:kind", "\"implicit\"") +
                    Member("corrdb:direction",
                           std::string("\"") + DirectionWord(rel->GetDirection()) + "\"") +
                    Member("corrdb:create", rel->CanCreateItems() ? "true" : "false") +
                    (expression ? Member("corrdb:expression", JsonString(expression)) +
                                      Member("corrdb:format", JsonString(rel->GetDstFormat()))
                                : "") +
                    Properties(*rel)));
        }
    }

    // Each container has its child containers and its items as members: first those of the
    // containers, then those of the items.
    void Memberships(const JsonEntry& entry) {
        // Counts through both loops, so the "_:m" ids stay unique across container and item
        // memberships.
        std::size_t next = 0;
        // The top container has no parent and so is a member of nothing.
        for (const Qmx_CorrContainer* container : m_walk.Containers())
            if (container->GetParent())
                entry(Membership(next++, ContainerId(m_walk, container->GetParent()),
                                 ContainerId(m_walk, container)));
        // The empty container callback means only items are visited here.
        m_walk.Items({}, [&](const GraphWalk::Item& item) {
            entry(Membership(next++, ContainerId(m_walk, item.item->GetParent()), ItemId(item.id)));
        });
    }

    GraphWalk& m_walk;
    std::ostream& m_out;
};

}  // namespace

void WriteProv(GraphWalk& walk, std::ostream& out) {
    ProvWriter(walk, out).Write();
    // Flushes, and throws Failure if any of the writing failed.
    Finish(out);
}

}  // namespace corrdb
