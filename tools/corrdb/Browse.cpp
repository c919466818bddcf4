// corrdb ls and show: the container tree of a database and single objects in it, opened
// read-only.
#include <algorithm>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "Cli.h"
#include "GraphText.h"
#include "Qmx_CorrMgr.h"

namespace corrdb {

namespace {

const char* const kLsUsage =
    "usage: corrdb ls FILE [PATH] [-R] [--item]\n"
    "  Lists the child containers (names ending in \"/\") and then the items of the\n"
    "  container at PATH (default \"/\"), one absolute name per line; with -R each child\n"
    "  container is followed by its own listing. An item's PATH lists the item. Names are\n"
    "  in natural order: runs of digits compare as numbers (op[2] before op[10]), the\n"
    "  rest byte by byte.\n"
    "  --item  PATH is an item, even where a container has that name\n";

const char* const kShowUsage =
    "usage: corrdb show FILE NAME [--item]\n"
    "  Prints the container or item NAME: its properties, its relationships and the\n"
    "  items or containers at their other ends. A NAME without a final \"/\" is the\n"
    "  container of that name when there is one, else the item.\n"
    "  --item  NAME is an item, even where a container has that name\n";

void PrintProperties(const Qmx_CorrObject& object, const std::string& indent) {
    for (const auto& entry : object.GetProperties()) {
        std::cout << indent << "property " << entry.first << " = ";
        if (entry.second.GetType() == Qmx_CorrPropertyValue::kString)
            std::cout << Quoted(entry.second.GetString()) << "\n";
        else
            std::cout << entry.second.GetINT32() << "\n";
    }
}

// Runs of digits compare by their value (leading zeros aside), everything else byte by byte;
// names that are equal so ("a01", "a1") fall back to their bytes, so the order is total.
bool NaturalLess(const std::string& a, const std::string& b) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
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
        const std::string aValue =
            aRun.substr(std::min(aRun.find_first_not_of('0'), aRun.size() - 1));
        const std::string bValue =
            bRun.substr(std::min(bRun.find_first_not_of('0'), bRun.size() - 1));
        if (aValue.size() != bValue.size()) return aValue.size() < bValue.size();
        if (aValue != bValue) return aValue < bValue;
        i += aRun.size();
        j += bRun.size();
    }
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    return a < b;
}

template <class Objects>
std::vector<std::string> NaturalNames(const Objects& objects) {
    std::vector<std::string> names;
    names.reserve(objects.size());
    for (const auto* object : objects) names.push_back(object->GetName());
    std::sort(names.begin(), names.end(), NaturalLess);
    return names;
}

void List(const Qmx_CorrContainer* container, bool recursive) {
    const std::string prefix = container->GetAbsoluteName();
    for (const std::string& name : NaturalNames(container->GetContainers())) {
        std::cout << prefix << name << "/\n";
        if (recursive) List(container->GetContainer(name), true);
    }
    for (const std::string& name : NaturalNames(container->GetItems()))
        std::cout << prefix << name << "\n";
}

// An absolute name that ends in "/" is a container; any other is a container if there is one,
// else an item.
const Qmx_CorrContainer* FindContainerOrNull(const Qmx_CorrMgr& mgr, const std::string& path) {
    try {
        return FindContainer(mgr, path);
    } catch (const Failure&) {
        if (!path.empty() && path.back() == '/') throw;
        return nullptr;
    }
}

const Qmx_CorrItem* FindItemOrFail(const Qmx_CorrMgr& mgr, const std::string& path) {
    try {
        return FindItem(mgr, path);
    } catch (const Failure&) {
        throw Failure("no such container or item: " + path);
    }
}

std::string ImplicitText(const Qmx_CorrImplicitRelationship& rel) {
    std::string text = rel.GetSrcContainer()->GetAbsoluteName() + " " +
                       Qmx_CorrImplicitRelationship::GetDirectionText(rel.GetDirection()) + " " +
                       rel.GetDstContainer()->GetAbsoluteName();
    if (rel.GetSrcExpression() != nullptr)
        text +=
            " transform " + Quoted(rel.GetSrcExpression()) + " to " + Quoted(rel.GetDstFormat());
    if (rel.CanCreateItems()) text += " creates items";
    return text;
}

void ShowContainer(const Qmx_CorrContainer& container) {
    std::cout << "container " << container.GetAbsoluteName() << "\n";
    if (container.GetParent() != nullptr)
        std::cout << "parent " << container.GetParent()->GetAbsoluteName() << "\n";
    PrintProperties(container, "");
    std::cout << "containers " << container.GetContainers().size() << "\n";
    std::cout << "items " << container.GetItems().size() << "\n";
    for (const Qmx_CorrImplicitRelationship* rel : container.GetIncomingRelationships()) {
        std::cout << "implicit in " << ImplicitText(*rel) << "\n";
        PrintProperties(*rel, "  ");
    }
    for (const Qmx_CorrImplicitRelationship* rel : container.GetOutgoingRelationships()) {
        std::cout << "implicit out " << ImplicitText(*rel) << "\n";
        PrintProperties(*rel, "  ");
    }
}

// One explicit relationship as seen from `self`: the items on its other side, and those that
// share this side with `self`.
void ShowExplicit(const char* head, const Qmx_CorrExplicitRelationship& rel,
                  const Qmx_CorrItem& self) {
    std::cout << head;
    if (!rel.GetName().empty()) std::cout << " " << Quoted(rel.GetName());
    std::cout << "\n";
    for (const Qmx_CorrItem* src : rel.GetSrcItems())
        if (src != &self) std::cout << "  from " << src->GetAbsoluteName() << "\n";
    for (const Qmx_CorrItem* dst : rel.GetDstItems())
        if (dst != &self) std::cout << "  to " << dst->GetAbsoluteName() << "\n";
    PrintProperties(rel, "  ");
}

void ShowItem(const Qmx_CorrItem& item) {
    std::cout << "item " << item.GetAbsoluteName() << "\n";
    std::cout << "parent " << item.GetParent()->GetAbsoluteName() << "\n";
    PrintProperties(item, "");
    for (const Qmx_CorrExplicitRelationship* rel : item.GetIncomingRelationships())
        ShowExplicit("incoming relationship", *rel, item);
    for (const Qmx_CorrExplicitRelationship* rel : item.GetOutgoingRelationships())
        ShowExplicit("outgoing relationship", *rel, item);
}

}  // namespace

// The words of a command line that are not the flags `flags` (each set when present).
std::vector<std::string> Positional(const Args& args,
                                    const std::vector<std::pair<const char*, bool*>>& flags) {
    std::vector<std::string> positional;
    for (const std::string& arg : args) {
        const auto flag = std::find_if(flags.begin(), flags.end(),
                                       [&arg](const auto& known) { return arg == known.first; });
        if (flag != flags.end())
            *flag->second = true;
        else if (!arg.empty() && arg[0] == '-')
            throw UsageError("unknown option: " + arg);
        else
            positional.push_back(arg);
    }
    return positional;
}

// The container at `path`, or null for the item there: the container comes first unless
// `item` says otherwise.
const Qmx_CorrContainer* ContainerUnlessItem(const Qmx_CorrMgr& mgr, const std::string& path,
                                             bool item) {
    return item ? nullptr : FindContainerOrNull(mgr, path);
}

const Qmx_CorrItem* ItemAt(const Qmx_CorrMgr& mgr, const std::string& path, bool item) {
    return item ? FindItem(mgr, path) : FindItemOrFail(mgr, path);
}

int Ls(const Args& args) {
    return RunCommand(args, kLsUsage, [&] {
        bool recursive = false;
        bool item = false;
        const std::vector<std::string> positional =
            Positional(args, {{"-R", &recursive}, {"--item", &item}});
        if (positional.empty() || positional.size() > 2) throw UsageError("expected FILE [PATH]");
        const std::string path = positional.size() == 2 ? positional[1] : "/";
        RequireFile(positional[0]);
        const Qmx_CorrMgr mgr(positional[0], "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
        if (const Qmx_CorrContainer* container = ContainerUnlessItem(mgr, path, item))
            List(container, recursive);
        else
            std::cout << ItemAt(mgr, path, item)->GetAbsoluteName() << "\n";
        return 0;
    });
}

int Show(const Args& args) {
    return RunCommand(args, kShowUsage, [&] {
        bool item = false;
        const std::vector<std::string> positional = Positional(args, {{"--item", &item}});
        if (positional.size() != 2) throw UsageError("expected FILE and NAME");
        RequireFile(positional[0]);
        const Qmx_CorrMgr mgr(positional[0], "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
        if (const Qmx_CorrContainer* container = ContainerUnlessItem(mgr, positional[1], item))
            ShowContainer(*container);
        else
            ShowItem(*ItemAt(mgr, positional[1], item));
        return 0;
    });
}

}  // namespace corrdb
