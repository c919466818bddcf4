// corrdb ls, show and dump: the container tree of a database, single objects in it and all of
// them, opened read-only.
#include <algorithm>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "Cli.h"
#include "DocumentArray.h"
#include "GraphText.h"
#include "ObjectWalk.h"
#include "Output.h"
#include "Qmx_CorrMgr.h"
#include "RecordTable.h"

namespace corrdb {

namespace {

// Passed to RunCommand with the ls body below, as the other two usage texts are with theirs.
const char* const kLsUsage =
    "usage: corrdb ls FILE [PATH] [-R] [--item] [--format text|json|tsv]\n"
    "  Lists the child containers (names ending in \"/\") and then the items of the\n"
    "  container at PATH (default \"/\"), one absolute name per line; with -R each child\n"
    "  container is followed by its own listing. An item's PATH lists the item. Names are\n"
    "  in natural order: runs of digits compare as numbers (op[2] before op[10]), the\n"
    "  rest byte by byte.\n"
    "  --item  PATH is an item, even where a container has that name\n"
    "  --format json and tsv give each name with its kind (container or item)\n";

const char* const kShowUsage =
    "usage: corrdb show FILE NAME [--item] [--format text|json|tsv]\n"
    "  Prints the container or item NAME: its properties, its relationships and the\n"
    "  items or containers at their other ends. A NAME without a final \"/\" is the\n"
    "  container of that name when there is one, else the item.\n"
    "  --item  NAME is an item, even where a container has that name\n"
    "  --format json gives one object; tsv one \"key<TAB>value\" line per value, its key\n"
    "          the path of names and positions to it (incoming.0.from.1)\n";

const char* const kDumpUsage =
    "usage: corrdb dump FILE [--format text|json|tsv]\n"
    "  Prints every container and item of the database as show prints it: containers\n"
    "  depth first from the top, each followed by its items, in the order the database\n"
    "  keeps them. Pools are loaded as the walk reaches them and let go of every few\n"
    "  thousand items, so a database of any size is dumped in bounded memory.\n";

// Property values of kString become text values; every other type is read with GetINT32 and
// becomes a number. Properties keep the order GetProperties gives.
JsonValue Properties(const Qmx_CorrObject& object) {
    JsonValue properties = ObjectValue();
    for (const auto& entry : object.GetProperties())
        Add(properties, entry.first,
            entry.second.GetType() == Qmx_CorrPropertyValue::kString
                ? TextValue(entry.second.GetString())
                : NumberValue(entry.second.GetINT32()));
    return properties;
}

// String values are quoted and numbers printed bare, each on its own line behind `indent`.
void PrintProperties(const JsonValue& properties, const std::string& indent) {
    for (const auto& entry : properties.members)
        std::cout << indent << "property " << TextName(entry.first) << " = "
                  << (entry.second.kind == JsonValue::kString ? Quoted(entry.second.text)
                                                              : entry.second.text)
                  << "\n";
}

// Runs of digits compare by their value (leading zeros aside), everything else byte by byte;
// names that are equal so ("a01", "a1") fall back to their bytes, so the order is total.
bool NaturalLess(const std::string& a, const std::string& b) {
    // The walk keeps one index per name, because a run of digits may differ in length between the
    // two (leading zeros). For example, "op[2]" against "op[10]": the bytes match up to '2' and
    // '1', the runs "2" and "10" give values of length 1 and 2, so "op[2]" comes first.
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        // If either side is not a digit, the bytes decide, compared as unsigned so that bytes
        // above 127 sort after ASCII.
        if (!digit(a[i]) || !digit(b[j])) {
            if (a[i] != b[j])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
            continue;
        }
        const std::size_t aEnd = a.find_first_not_of("0123456789", i);
        const std::size_t bEnd = b.find_first_not_of("0123456789", j);
        const std::string aRun = a.substr(i, aEnd - i);
        const std::string bRun = b.substr(j, bEnd - j);
        // Leading zeros are cut, but an all-zero run keeps its last zero: "000" gives "0", because
        // npos is clamped to size()-1.
        const std::string aValue =
            aRun.substr(std::min(aRun.find_first_not_of('0'), aRun.size() - 1));
        const std::string bValue =
            bRun.substr(std::min(bRun.find_first_not_of('0'), bRun.size() - 1));
        // With no leading zeros, the longer value is the larger number. At equal length, the
        // string order is the numeric order.
        if (aValue.size() != bValue.size()) return aValue.size() < bValue.size();
        if (aValue != bValue) return aValue < bValue;
        // Both indexes move past their whole run, zeros included, so "a01" and "a1" both finish at
        // their ends here.
        i += aRun.size();
        j += bRun.size();
    }
    // If the runs compared equal, the name with less left over comes first ("a" before "ab").
    // Names with the same remainder length fall back to plain bytes, so "a01" sorts before "a1"
    // and no two distinct names compare equal.
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    return a < b;
}

// Sorts copies of the names, not the objects, so the result can be used to look children up again
// by name.
template <class Objects>
std::vector<std::string> NaturalNames(const Objects& objects) {
    std::vector<std::string> names;
    names.reserve(objects.size());
    for (const auto* object : objects) names.push_back(object->GetName());
    std::sort(names.begin(), names.end(), NaturalLess);
    return names;
}

// Writes each name as a (name, kind) row. The container's absolute name is the prefix as is. All
// child containers come before any item. With `recursive`, each child's own listing follows its
// row at once, which makes the output depth first.
void List(RecordTable& out, const Qmx_CorrContainer* container, bool recursive) {
    const std::string prefix = container->GetAbsoluteName();
    for (const std::string& name : NaturalNames(container->GetContainers())) {
        out.Write({prefix + name + "/", "container"});
        if (recursive) List(out, container->GetContainer(name), true);
    }
    for (const std::string& name : NaturalNames(container->GetItems()))
        out.Write({prefix + name, "item"});
}

// An absolute name that ends in "/" is a container; any other is a container if there is one,
// else an item.
const Qmx_CorrContainer* FindContainerOrNull(const Qmx_CorrMgr& mgr, const std::string& path) {
    // FindContainer reports a miss by throwing Failure. The miss is passed on only for a path
    // ending in "/"; otherwise null tells the caller to try an item of that name.
    try {
        return FindContainer(mgr, path);
    } catch (const Failure&) {
        if (!path.empty() && path.back() == '/') throw;
        return nullptr;
    }
}

// This is reached after the container lookup has already missed, so the message names both kinds.
const Qmx_CorrItem* FindItemOrFail(const Qmx_CorrMgr& mgr, const std::string& path) {
    try {
        return FindItem(mgr, path);
    } catch (const Failure&) {
        throw Failure("no such container or item: " + path);
    }
}

// The keys are added in the order the text and JSON forms show them. "transform" and "to" appear
// only when there is a source expression, and PrintImplicit tests just for "transform".
JsonValue Implicit(const Qmx_CorrImplicitRelationship& rel) {
    JsonValue json = ObjectValue();
    Add(json, "source", TextValue(rel.GetSrcContainer()->GetAbsoluteName()));
    Add(json, "direction",
        TextValue(Qmx_CorrImplicitRelationship::GetDirectionText(rel.GetDirection())));
    Add(json, "destination", TextValue(rel.GetDstContainer()->GetAbsoluteName()));
    if (rel.GetSrcExpression() != nullptr) {
        Add(json, "transform", TextValue(rel.GetSrcExpression()));
        Add(json, "to", TextValue(rel.GetDstFormat()));
    }
    Add(json, "creates_items", BoolValue(rel.CanCreateItems()));
    Add(json, "properties", Properties(rel));
    return json;
}

// The top container has no parent, so its record has no "parent" key. The "container" key is what
// PrintText uses to tell this record from an item record.
JsonValue ContainerRecord(const Qmx_CorrContainer& container) {
    JsonValue json = ObjectValue();
    Add(json, "container", TextValue(container.GetAbsoluteName()));
    if (container.GetParent() != nullptr)
        Add(json, "parent", TextValue(container.GetParent()->GetAbsoluteName()));
    Add(json, "properties", Properties(container));
    // Children and items are given as counts only; dump reaches them as records of their own.
    Add(json, "containers", NumberValue(static_cast<long long>(container.GetContainers().size())));
    Add(json, "items", NumberValue(static_cast<long long>(container.GetItems().size())));
    JsonValue& incoming = Add(json, "incoming", ArrayValue());
    for (const Qmx_CorrImplicitRelationship* rel : container.GetIncomingRelationships())
        Append(incoming, Implicit(*rel));
    JsonValue& outgoing = Add(json, "outgoing", ArrayValue());
    for (const Qmx_CorrImplicitRelationship* rel : container.GetOutgoingRelationships())
        Append(outgoing, Implicit(*rel));
    return json;
}

// One explicit relationship as seen from `self`: the items on its other side, and those that
// share this side with `self`.
JsonValue Explicit(const Qmx_CorrExplicitRelationship& rel, const Qmx_CorrItem& self) {
    JsonValue json = ObjectValue();
    Add(json, "name", TextValue(rel.GetName()));
    JsonValue& sources = Add(json, "from", ArrayValue());
    for (const Qmx_CorrItem* src : rel.GetSrcItems())
        if (src != &self) Append(sources, TextValue(src->GetAbsoluteName()));
    JsonValue& destinations = Add(json, "to", ArrayValue());
    for (const Qmx_CorrItem* dst : rel.GetDstItems())
        if (dst != &self) Append(destinations, TextValue(dst->GetAbsoluteName()));
    Add(json, "properties", Properties(rel));
    return json;
}

// Without a "container" key, PrintText prints the "incoming" and "outgoing" arrays through
// PrintExplicit.
JsonValue ItemRecord(const Qmx_CorrItem& item) {
    JsonValue json = ObjectValue();
    Add(json, "item", TextValue(item.GetAbsoluteName()));
    Add(json, "parent", TextValue(item.GetParent()->GetAbsoluteName()));
    Add(json, "properties", Properties(item));
    JsonValue& incoming = Add(json, "incoming", ArrayValue());
    for (const Qmx_CorrExplicitRelationship* rel : item.GetIncomingRelationships())
        Append(incoming, Explicit(*rel, item));
    JsonValue& outgoing = Add(json, "outgoing", ArrayValue());
    for (const Qmx_CorrExplicitRelationship* rel : item.GetOutgoingRelationships())
        Append(outgoing, Explicit(*rel, item));
    return json;
}

// `side` is the record key, so any key other than "incoming" prints as "out".
void PrintImplicit(const std::string& side, const JsonValue& rel) {
    std::cout << "implicit " << (side == "incoming" ? "in " : "out ")
              << TextName(rel.Find("source")->text) << " " << rel.Find("direction")->text << " "
              << TextName(rel.Find("destination")->text);
    if (const JsonValue* transform = rel.Find("transform"))
        std::cout << " transform " << Quoted(transform->text) << " to "
                  << Quoted(rel.Find("to")->text);
    if (rel.Find("creates_items")->boolean) std::cout << " creates items";
    std::cout << "\n";
}

// The key itself is printed ("incoming relationship"), and an empty name prints no name at all.
// Every "from" line comes before every "to" line.
void PrintExplicit(const std::string& side, const JsonValue& rel) {
    std::cout << side << " relationship";
    if (!rel.Find("name")->text.empty()) std::cout << " " << Quoted(rel.Find("name")->text);
    std::cout << "\n";
    for (const char* end : {"from", "to"})
        for (const JsonValue& name : rel.Find(end)->elements)
            std::cout << "  " << end << " " << TextName(name.text) << "\n";
}

// The text form of a record: "key value" lines for its names and counts, "property NAME =
// VALUE" lines, and a line for each relationship followed by its ends and properties,
// indented.
void PrintText(const JsonValue& record) {
    // Members are printed in the order they were added, so the record builders fix the line order.
    const bool container = record.Find("container") != nullptr;
    for (const auto& [key, value] : record.members) {
        if (key == "properties") {
            PrintProperties(value, "");
        } else if (value.kind == JsonValue::kString) {
            std::cout << key << " " << TextName(value.text) << "\n";
        } else if (value.kind == JsonValue::kNumber) {
            std::cout << key << " " << value.text << "\n";
        } else {
            // Only the relationship arrays reach this branch in records built here; each entry's
            // properties follow it, indented by two spaces.
            for (const JsonValue& rel : value.elements) {
                (container ? PrintImplicit : PrintExplicit)(key, rel);
                PrintProperties(*rel.Find("properties"), "  ");
            }
        }
    }
}

// Every container and item, as show prints them, in text one after the other with a blank
// line between them.
void Dump(const Qmx_CorrMgr& mgr, Format format) {
    // Text records are printed as the walk produces them. `first` puts a blank line between
    // records but not before the first or after the last.
    if (format == Format::kText) {
        bool first = true;
        const auto print = [&first](const JsonValue& record) {
            if (!first) std::cout << "\n";
            first = false;
            PrintText(record);
        };
        WalkObjects(
            mgr, [&](const Qmx_CorrContainer& container) { print(ContainerRecord(container)); },
            [&](const Qmx_CorrItem& item) { print(ItemRecord(item)); });
        return;
    }
    // The other formats hand each record to DocumentArray as it comes; Finish must run after the
    // walk to end the document.
    DocumentArray out(std::cout, format);
    WalkObjects(
        mgr, [&](const Qmx_CorrContainer& container) { out.Add(ContainerRecord(container)); },
        [&](const Qmx_CorrItem& item) { out.Add(ItemRecord(item)); });
    out.Finish();
}

}  // namespace

// The container at `path`, or null for the item there: the container comes first unless
// `item` says otherwise.
const Qmx_CorrContainer* ContainerUnlessItem(const Qmx_CorrMgr& mgr, const std::string& path,
                                             bool item) {
    // With --item the container lookup is skipped, so an item is found even where a container has
    // the same name.
    return item ? nullptr : FindContainerOrNull(mgr, path);
}

// With --item, FindItem's own Failure passes on unchanged. Otherwise the container lookup has
// already missed, and the message names both kinds.
const Qmx_CorrItem* ItemAt(const Qmx_CorrMgr& mgr, const std::string& path, bool item) {
    return item ? FindItem(mgr, path) : FindItemOrFail(mgr, path);
}

int Ls(const Args& given) {
    // Option parsing changes the argument list, so it runs on a copy of the const `given`. The
    // format is taken out before ParseOptions sees the rest.
    return RunCommand(given, kLsUsage, [&] {
        Args args = given;
        const Format format = TakeFormat(args);
        bool recursive = false;
        bool item = false;
        const std::vector<std::string> positional =
            ParseOptions(args, {{"-R", &recursive}, {"--item", &item}}, {});
        if (positional.empty() || positional.size() > 2) throw UsageError("expected FILE [PATH]");
        // With no PATH given, the top container is listed.
        const std::string path = positional.size() == 2 ? positional[1] : "/";
        RequireFile(positional[0]);
        const Qmx_CorrMgr mgr(positional[0], "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
        RecordTable out(std::cout, format, {"name", "kind"}, 1);
        // A path that names an item writes a single row for that item, even with -R.
        if (const Qmx_CorrContainer* container = ContainerUnlessItem(mgr, path, item))
            List(out, container, recursive);
        else
            out.Write({ItemAt(mgr, path, item)->GetAbsoluteName(), "item"});
        out.Finish();
        return 0;
    });
}

int Dump(const Args& given) {
    return RunCommand(given, kDumpUsage, [&] {
        Args args = given;
        const Format format = TakeFormat(args);
        const std::vector<std::string> positional = ParseOptions(args, {}, {});
        // Dump takes exactly one positional argument, the file.
        if (positional.size() != 1) throw UsageError("expected FILE");
        RequireFile(positional[0]);
        const Qmx_CorrMgr mgr(positional[0], "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
        Dump(mgr, format);
        return 0;
    });
}

int Show(const Args& given) {
    return RunCommand(given, kShowUsage, [&] {
        Args args = given;
        const Format format = TakeFormat(args);
        bool item = false;
        const std::vector<std::string> positional = ParseOptions(args, {{"--item", &item}}, {});
        // Show needs exactly FILE and NAME.
        if (positional.size() != 2) throw UsageError("expected FILE and NAME");
        RequireFile(positional[0]);
        const Qmx_CorrMgr mgr(positional[0], "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
        const Qmx_CorrContainer* container = ContainerUnlessItem(mgr, positional[1], item);
        // One record is built whichever kind was found, and then printed as text or written as a
        // single document in the chosen format.
        const JsonValue record = container != nullptr
                                     ? ContainerRecord(*container)
                                     : ItemRecord(*ItemAt(mgr, positional[1], item));
        if (format == Format::kText)
            PrintText(record);
        else
            WriteDocument(std::cout, format, record);
        return 0;
    });
}

}  // namespace corrdb
