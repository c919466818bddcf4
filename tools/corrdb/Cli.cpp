/*
 * Implements the shared command-line plumbing that every corrdb subcommand uses. RunCommand wraps
 * a subcommand body and turns its result or exception into one exit status and at most one stderr
 * line. OneLine, Fail and Finished shape those lines, and CommandOf pulls the command name out of
 * the usage text for the help hint. FindContainer and FindItem resolve absolute names through
 * ExistingPrefixes, the walk down from the top container.
 */
#include "Cli.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <utility>
#include <vector>

#include "Qmx_CorrMgr.h"
#include "Vesk_File.h"

namespace corrdb {

namespace {

// Library texts end in a newline and names may hold any byte: the message must stay on one
// line, or a script reading stderr line by line sees two errors.
std::string OneLine(const std::string& text) {
    // Trailing newlines, CRs and spaces are dropped first, so "bad\nname\n" becomes "bad name",
    // not "bad name ".
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    return line;
}

int Fail(const std::string& text) {
    // Flushing stdout first keeps what was already printed ahead of the error line when both
    // streams share a terminal.
    std::cout.flush();
    std::cerr << "corrdb: " << OneLine(text) << "\n";
    return 1;
}

// Output that did not reach standard output (a full disk, a closed pipe) is a failure, not a
// success with nothing said.
int Finished(int status) {
    std::cout.flush();
    // A write that failed sets the stream's error state, which the flush above brings to light.
    if (std::cout) return status;
    std::cerr << "corrdb: cannot write to standard output\n";
    return 1;
}

// "usage: corrdb NAME ..." gives NAME.
std::string CommandOf(const std::string& usage) {
    const std::string lead = "usage: corrdb ";
    // Without the expected lead the name is empty, and HelpHint then gives the plain "corrdb
    // --help".
    if (usage.compare(0, lead.size(), lead) != 0) return std::string();
    const std::size_t end = usage.find_first_of(" \n", lead.size());
    // When nothing follows the name, find_first_of gives npos and substr takes the rest of the
    // text.
    return usage.substr(lead.size(), end - lead.size());
}

// The containers along `path` from the top, each with the offset just past its "/" in
// `path`, as far as they exist.
std::vector<std::pair<const Qmx_CorrContainer*, std::size_t>> ExistingPrefixes(
    const Qmx_CorrMgr& mgr, const std::string& path) {
    std::vector<std::pair<const Qmx_CorrContainer*, std::size_t>> chain;
    const Qmx_CorrContainer* current = mgr.GetTopContainer();
    // Offsets start past the leading "/": for "/rtl/u_core/" the chain is (top,1), (rtl,5),
    // (u_core,12). The text after the last "/" is never looked up as a container.
    std::size_t start = 1;
    chain.emplace_back(current, start);
    for (std::size_t slash = path.find('/', start); slash != std::string::npos;
         slash = path.find('/', start)) {
        if (slash == start) break;  // "//" names no container
        current = current->GetContainer(path.substr(start, slash - start));
        if (current == nullptr) break;
        start = slash + 1;
        chain.emplace_back(current, start);
    }
    return chain;
}

}  // namespace

bool AsksForHelp(const Args& args) {
    return std::any_of(args.begin(), args.end(),
                       [](const std::string& arg) { return arg == "--help" || arg == "-h"; });
}

std::string HelpHint(const std::string& command) {
    return "Try 'corrdb " + (command.empty() ? std::string() : command + " ") +
           "--help' for more information.\n";
}

int RunCommand(const Args& args, const std::string& usage, const std::function<int()>& body) {
    if (AsksForHelp(args)) {
        std::cout << usage;
        return 0;
    }
    try {
        // Finished may still turn a success into 1 if stdout could not be written.
        return Finished(body());
    } catch (const UsageError& e) {
        std::cout.flush();
        std::cerr << "corrdb: " << OneLine(e.what()) << "\n" << HelpHint(CommandOf(usage));
        return 2;
    } catch (const std::exception& e) {
        // The library's exceptions derive from std::exception through Vesk::Exception.
        return Fail(e.what());
    } catch (...) {
        return Fail("unexpected error");
    }
}

const Qmx_CorrContainer* FindContainer(const Qmx_CorrMgr& mgr, const std::string& path) {
    if (path.empty() || path[0] != '/') throw Failure("no such container: " + path);
    std::string inner = path;
    // The trailing "/" makes the last word a container name; for "/" the chain is just (top,1),
    // which matches size 1.
    if (inner.size() > 1 && inner.back() != '/') inner += '/';
    const auto chain = ExistingPrefixes(mgr, inner);
    if (chain.back().second != inner.size()) throw Failure("no such container: " + path);
    return chain.back().first;
}

const Qmx_CorrItem* FindItem(const Qmx_CorrMgr& mgr, const std::string& path) {
    if (path.empty() || path[0] != '/') throw Failure("no such item: " + path);
    if (path.back() != '/') {
        const auto chain = ExistingPrefixes(mgr, path);
        // The deepest container is tried first, so item names holding "/" still resolve:
        // "/syn/u_core/alu/carry_chain" is looked up in alu, then in u_core as "alu/carry_chain",
        // then in syn as "u_core/alu/carry_chain".
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const Qmx_CorrItem* item = it->first->GetItem(path.substr(it->second));
            if (item != nullptr) return item;
        }
    }
    const std::string inner = path.back() == '/' ? path : path + "/";
    // A full container chain means the path names a container, which gets a message of its own.
    if (ExistingPrefixes(mgr, inner).back().second == inner.size())
        throw Failure(path + " is a container, not an item");
    throw Failure("no such item: " + path);
}

std::vector<std::string> ParseOptions(
    const Args& args, const std::vector<std::pair<const char*, bool*>>& flags,
    const std::vector<std::pair<const char*, std::optional<std::string>*>>& values) {
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto named = [&arg](const auto& option) { return arg == option.first; };
        // A word found among the flags is never treated as a value option.
        const auto flag = std::find_if(flags.begin(), flags.end(), named);
        const auto value = std::find_if(values.begin(), values.end(), named);
        if (flag != flags.end()) {
            *flag->second = true;
        } else if (value != values.end()) {
            if (i + 1 == args.size()) throw UsageError(arg + " needs a value");
            if (value->second->has_value()) throw UsageError(arg + " given twice");
            *value->second = args[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            throw UsageError("unknown option: " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    return positional;
}

unsigned WholeNumber(const std::string& option, const std::string& text) {
    // Nine digits at most keeps the value under one billion, so stoul never reports out_of_range
    // for it.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError(option + " needs a whole number, not " + text);
    return static_cast<unsigned>(std::stoul(text));
}

void RequireFile(const std::string& path) {
    // A directory is refused as well, since it exists but cannot be opened as a database.
    if (path.empty() || !Vesk::File::exist(path) || Vesk::File::isdir(path))
        throw Failure("no such file: " + path);
}

}  // namespace corrdb
