// corrdb diff: what B holds that A does not, and the other way round. Both trees are walked
// together one container at a time, children in byte order of their names; at each container
// the sorted listings of both sides (properties, items, the explicit relationships counted
// there, the implicit relationships leaving it) are merged like two sorted files. Everything
// compared is copied into strings first, so both managers can be flushed between two
// containers, and what is held is one container's listings.
#include <algorithm>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Cli.h"
#include "GraphText.h"
#include "Output.h"
#include "Qmx_CorrMgr.h"
#include "RecordTable.h"

namespace corrdb {

namespace {

const char* const kUsage =
    "usage: corrdb diff A B [--format text|json|tsv]\n"
    "  The differences of database B against database A: containers, items, explicit\n"
    "  relationships (known by their sources, destinations and name), implicit\n"
    "  relationships and properties, added (+), removed (-) or, for a property, changed\n"
    "  (~). A container only on one side is one record; what it holds is not listed.\n"
    "  Containers are compared in tree order, children by name; an explicit relationship\n"
    "  is listed at the container of its end with the smallest name. Text gives one line\n"
    "  per difference:\n"
    "    + item /a/q\n"
    "    ~ item /a/x property width 8 -> 9\n"
    "    - explicit /a/x /a/y -> /b/z property step \"map\"\n"
    "  json and tsv give the fields change, kind, object, property, old and new.\n"
    "  Exit status, as diff(1): 0 the same, 1 they differ, 2 trouble.\n";

// Items and relationship ends loaded between two flushes of each manager.
constexpr std::size_t kFlushAfterItems = 20000;

using Properties = std::map<std::string, std::string>;  // name to value as text writes it

struct Entry {
    std::string object;  // what text writes after the kind; unique but for duplicates
    Properties properties;
    bool operator<(const Entry& other) const { return object < other.object; }
};

// The differences found, written as they are found.
class Report {
public:
    explicit Report(Format format)
        : m_format(format),
          m_table(std::cout, format, {"change", "kind", "object", "property", "old", "new"}) {}

    void Object(char change, const std::string& kind, const std::string& object) {
        Write({std::string(1, change), kind, object, "", "", ""});
    }

    void Property(char change, const std::string& kind, const std::string& object,
                  const std::string& name, const std::string& old, const std::string& now) {
        Write({std::string(1, change), kind, object, name, old, now});
    }

    bool Differ() const { return m_differ; }
    void Finish() { m_table.Finish(); }

private:
    void Write(const std::vector<std::string>& fields) {
        m_differ = true;
        if (m_format != Format::kText) {
            m_table.Write({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]});
            return;
        }
        std::cout << fields[0] << " " << fields[1] << " " << fields[2];
        if (!fields[3].empty()) {
            std::cout << " property " << TextName(fields[3]);
            if (!fields[4].empty()) std::cout << " " << fields[4];
            if (!fields[4].empty() && !fields[5].empty()) std::cout << " ->";
            if (!fields[5].empty()) std::cout << " " << fields[5];
        }
        std::cout << "\n";
    }

    Format m_format;
    RecordTable m_table;
    bool m_differ = false;
};

Properties PropertiesOf(const Qmx_CorrObject& object) {
    Properties properties;
    for (const auto& entry : object.GetProperties())
        properties[entry.first] = entry.second.GetType() == Qmx_CorrPropertyValue::kString
                                      ? Quoted(entry.second.GetString())
                                      : std::to_string(entry.second.GetINT32());
    return properties;
}

void CompareProperties(const std::string& kind, const std::string& object, const Properties& a,
                       const Properties& b, Report& report) {
    auto in = a.begin();
    auto out = b.begin();
    while (in != a.end() || out != b.end()) {
        if (out == b.end() || (in != a.end() && in->first < out->first)) {
            report.Property('-', kind, object, in->first, in->second, "");
            ++in;
        } else if (in == a.end() || out->first < in->first) {
            report.Property('+', kind, object, out->first, "", out->second);
            ++out;
        } else {
            if (in->second != out->second)
                report.Property('~', kind, object, in->first, in->second, out->second);
            ++in;
            ++out;
        }
    }
}

// Two sorted listings merged; entries of the same object are paired in order, so a
// relationship there twice on one side and once on the other is one removal.
void CompareEntries(const std::string& kind, std::vector<Entry> a, std::vector<Entry> b,
                    Report& report) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    auto in = a.begin();
    auto out = b.begin();
    while (in != a.end() || out != b.end()) {
        if (out == b.end() || (in != a.end() && *in < *out)) {
            report.Object('-', kind, (in++)->object);
        } else if (in == a.end() || *out < *in) {
            report.Object('+', kind, (out++)->object);
        } else {
            CompareProperties(kind, in->object, in->properties, out->properties, report);
            ++in;
            ++out;
        }
    }
}

template <class Ends>
std::string EndNames(const Ends& ends) {
    std::vector<std::string> names;
    for (const Qmx_CorrItem* end : ends) names.push_back(TextName(end->GetAbsoluteName()));
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names) text += name + " ";
    return text;
}

// The smallest absolute name among a relationship's ends.
std::string HomeName(const Qmx_CorrExplicitRelationship& rel) {
    std::string home;
    bool first = true;
    for (const auto& ends : {rel.GetSrcItems(), rel.GetDstItems()})
        for (const Qmx_CorrItem* end : ends) {
            const std::string name = end->GetAbsoluteName();
            if (first || name < home) home = name;
            first = false;
        }
    return home;
}

Entry ExplicitEntry(const Qmx_CorrExplicitRelationship& rel) {
    std::string object = EndNames(rel.GetSrcItems()) + "->";
    const std::string destinations = EndNames(rel.GetDstItems());
    if (!destinations.empty()) object += " " + destinations.substr(0, destinations.size() - 1);
    if (!rel.GetName().empty()) object += " named " + Quoted(rel.GetName());
    return {object, PropertiesOf(rel)};
}

Entry ImplicitEntry(const Qmx_CorrImplicitRelationship& rel) {
    std::string object = TextName(rel.GetSrcContainer()->GetAbsoluteName()) + " " +
                         Qmx_CorrImplicitRelationship::GetDirectionText(rel.GetDirection()) + " " +
                         TextName(rel.GetDstContainer()->GetAbsoluteName());
    if (rel.GetSrcExpression() != nullptr)
        object += std::string(" transform ") + Quoted(rel.GetSrcExpression()) + " to " +
                  Quoted(rel.GetDstFormat());
    if (rel.CanCreateItems()) object += " creates items";
    return {object, PropertiesOf(rel)};
}

// One side's listings of one container.
struct Listing {
    Properties properties;
    std::vector<Entry> items;
    std::vector<Entry> explicitRels;
    std::vector<Entry> implicitRels;
    std::size_t loaded = 0;  // items and relationship ends met
};

Listing List(const Qmx_CorrContainer& container) {
    Listing listing;
    listing.properties = PropertiesOf(container);
    for (const Qmx_CorrItem* item : container.GetItems()) {
        const std::string name = item->GetAbsoluteName();
        listing.items.push_back({TextName(name), PropertiesOf(*item)});
        ++listing.loaded;
        // A relationship is in the lists of each of its ends: it is taken at the end with the
        // smallest name, from its outgoing list where that end is on both sides.
        for (const Qmx_CorrExplicitRelationship* rel : item->GetOutgoingRelationships())
            if (HomeName(*rel) == name) listing.explicitRels.push_back(ExplicitEntry(*rel));
        for (const Qmx_CorrExplicitRelationship* rel : item->GetIncomingRelationships()) {
            const auto sources = rel->GetSrcItems();
            if (HomeName(*rel) == name &&
                std::find(sources.begin(), sources.end(), item) == sources.end())
                listing.explicitRels.push_back(ExplicitEntry(*rel));
        }
        listing.loaded +=
            item->GetOutgoingRelationships().size() + item->GetIncomingRelationships().size();
    }
    for (const Qmx_CorrImplicitRelationship* rel : container.GetOutgoingRelationships())
        listing.implicitRels.push_back(ImplicitEntry(*rel));
    return listing;
}

std::vector<std::pair<std::string, const Qmx_CorrContainer*>> Children(
    const Qmx_CorrContainer& container) {
    std::vector<std::pair<std::string, const Qmx_CorrContainer*>> children;
    for (const Qmx_CorrContainer* child : container.GetContainers())
        children.emplace_back(child->GetName(), child);
    std::sort(children.begin(), children.end());
    return children;
}

class TreeDiff {
public:
    TreeDiff(const Qmx_CorrMgr& a, const Qmx_CorrMgr& b, Report& report)
        : m_a(a), m_b(b), m_report(report) {}

    void Compare(const Qmx_CorrContainer& a, const Qmx_CorrContainer& b) {
        const std::string name = TextName(a.GetAbsoluteName());
        {
            Listing inA = List(a);
            Listing inB = List(b);
            CompareProperties("container", name, inA.properties, inB.properties, m_report);
            CompareEntries("item", std::move(inA.items), std::move(inB.items), m_report);
            CompareEntries("explicit", std::move(inA.explicitRels), std::move(inB.explicitRels),
                           m_report);
            CompareEntries("implicit", std::move(inA.implicitRels), std::move(inB.implicitRels),
                           m_report);
            m_loaded += inA.loaded + inB.loaded;
        }
        FlushIfDue();
        CompareChildren(a, b);
    }

private:
    void CompareChildren(const Qmx_CorrContainer& a, const Qmx_CorrContainer& b) {
        const auto inA = Children(a);
        const auto inB = Children(b);
        auto in = inA.begin();
        auto out = inB.begin();
        while (in != inA.end() || out != inB.end()) {
            if (out == inB.end() || (in != inA.end() && in->first < out->first)) {
                m_report.Object('-', "container", TextName((in++)->second->GetAbsoluteName()));
            } else if (in == inA.end() || out->first < in->first) {
                m_report.Object('+', "container", TextName((out++)->second->GetAbsoluteName()));
            } else {
                Compare(*(in++)->second, *(out++)->second);
            }
        }
    }

    // Between two containers only: the listings hold strings, no pointer into either file.
    void FlushIfDue() {
        if (m_loaded < kFlushAfterItems) return;
        m_a.FlushAll();
        m_b.FlushAll();
        m_loaded = 0;
    }

    const Qmx_CorrMgr& m_a;
    const Qmx_CorrMgr& m_b;
    Report& m_report;
    std::size_t m_loaded = 0;
};

int Run(Args args, bool& differ) {
    const Format format = TakeFormat(args);
    const std::vector<std::string> positional = ParseOptions(args, {}, {});
    if (positional.size() != 2) throw UsageError("expected A and B");
    RequireFile(positional[0]);
    RequireFile(positional[1]);
    const Qmx_CorrMgr a(positional[0], "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
    const Qmx_CorrMgr b(positional[1], "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
    Report report(format);
    TreeDiff(a, b, report).Compare(*a.GetTopContainer(), *b.GetTopContainer());
    report.Finish();
    differ = report.Differ();
    return differ ? 1 : 0;
}

}  // namespace

int Diff(const Args& args) {
    bool differ = false;
    const int status = RunCommand(args, kUsage, [&] { return Run(args, differ); });
    // Status 1 of RunCommand is a failure; a failure is diff(1)'s trouble.
    return status == 1 && (!differ || !std::cout) ? 2 : status;
}

}  // namespace corrdb
