// The whole of a database as a host sees it, one object a line, so that two states can be
// compared as text: containers depth first (children in list order) with their properties
// and implicit relationships both ways, items in list order with their properties and their
// explicit relationships both ways (both ends by absolute name, in order). A null in any list
// or a tree deeper than kMaxDepth is thrown as std::logic_error: damage must show as a
// failure, never as a crash.
#ifndef QMX_TESTS_DESCRIBE_H
#define QMX_TESTS_DESCRIBE_H
#include <stdexcept>
#include <string>
#include <vector>

#include "Qmx_CorrContainer.h"
#include "Qmx_CorrExplicitRelationship.h"
#include "Qmx_CorrImplicitRelationship.h"
#include "Qmx_CorrItem.h"
#include "Qmx_CorrManagedContainer.h"
#include "Qmx_CorrManagedItem.h"

namespace qmxtest {

constexpr int kMaxDepth = 16;

// " name=7 other='text'" in the object's order.
inline std::string PropertiesText(const Qmx_CorrObject& object) {
    std::string text;
    for (const auto& property : object.GetProperties()) {
        text += " " + property.first + "=";
        if (property.second.GetType() == Qmx_CorrPropertyValue::kINT32)
            text += std::to_string(property.second.GetINT32());
        else
            text += "'" + property.second.GetString() + "'";
    }
    return text;
}

template <class Items>
std::string AbsoluteNames(const Items& items) {
    std::string text = "[";
    for (const Qmx_CorrItem* item : items) {
        if (!item) throw std::logic_error("null item in a relationship");
        text += (text.size() > 1 ? " " : "") + item->GetAbsoluteName();
    }
    return text + "]";
}

inline std::string ExplicitText(const char* tag, const Qmx_CorrExplicitRelationship* rel) {
    if (!rel) throw std::logic_error("null explicit relationship");
    return std::string("  ") + tag + " " + AbsoluteNames(rel->GetSrcItems()) + " -> " +
           AbsoluteNames(rel->GetDstItems()) + PropertiesText(*rel);
}

// The relationship from its source's side ("->", the other end its destination) or from
// its destination's ("<-", the other end its source).
inline std::string ImplicitText(bool outgoing, const Qmx_CorrImplicitRelationship* rel) {
    const Qmx_CorrContainer* other =
        rel ? (outgoing ? rel->GetDstContainer() : rel->GetSrcContainer()) : nullptr;
    if (!other) throw std::logic_error("implicit relationship without its ends");
    const auto quoted = [](const char* text) { return text ? "'" + std::string(text) + "'" : "-"; };
    return std::string("  irel ") + (outgoing ? "-> " : "<- ") + other->GetAbsoluteName() + " " +
           Qmx_CorrImplicitRelationship::GetDirectionText(rel->GetDirection()) +
           (rel->CanCreateItems() ? " creates " : " ") + quoted(rel->GetSrcExpression()) + " " +
           quoted(rel->GetDstFormat()) + PropertiesText(*rel);
}

// The container and its items, without its child containers.
inline void DescribeOwn(const Qmx_CorrContainer& container, std::vector<std::string>& lines) {
    lines.push_back("C " + container.GetAbsoluteName() + PropertiesText(container));
    for (const Qmx_CorrImplicitRelationship* rel : container.GetOutgoingRelationships())
        lines.push_back(ImplicitText(true, rel));
    for (const Qmx_CorrImplicitRelationship* rel : container.GetIncomingRelationships())
        lines.push_back(ImplicitText(false, rel));
    for (const Qmx_CorrItem* item : container.GetItems()) {
        if (!item) throw std::logic_error("null item in a container");
        lines.push_back("I " + item->GetAbsoluteName() + PropertiesText(*item));
        for (const Qmx_CorrExplicitRelationship* rel : item->GetOutgoingRelationships())
            lines.push_back(ExplicitText("out", rel));
        for (const Qmx_CorrExplicitRelationship* rel : item->GetIncomingRelationships())
            lines.push_back(ExplicitText("in", rel));
    }
}

inline void DescribeContainer(const Qmx_CorrContainer& container, int depth,
                              std::vector<std::string>& lines) {
    if (depth > kMaxDepth) throw std::logic_error("container tree deeper than built");
    DescribeOwn(container, lines);
    for (const Qmx_CorrContainer* child : container.GetContainers()) {
        if (!child) throw std::logic_error("null child container");
        DescribeContainer(*child, depth + 1, lines);
    }
}

inline std::vector<std::string> DescribeLines(const Qmx_CorrContainer& top) {
    std::vector<std::string> lines;
    DescribeContainer(top, 0, lines);
    return lines;
}

inline std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

inline std::string DescribeText(const Qmx_CorrContainer& top) { return Joined(DescribeLines(top)); }

}  // namespace qmxtest

#endif
