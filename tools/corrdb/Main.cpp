// corrdb COMMAND ARGS...: looks at, searches and builds correlation databases from the shell.
#include <iostream>
#include <string>

#include "Cli.h"
#include "Commands.h"
#include "RepositoryCopies.h"

namespace {

struct Command {
    const char* name;
    int (*run)(const corrdb::Args&);
    const char* summary;
};

const Command kCommands[] = {
    {"demo", corrdb::Demo, "build a sample three-stage flow and ask it a few questions"},
    {"info", corrdb::Info, "streams, object counts, pools and record versions of a database"},
    {"ls", corrdb::Ls, "containers and items under a path"},
    {"show", corrdb::Show, "one container or item with its properties and relationships"},
    {"sources", corrdb::Sources, "the items an item was derived from"},
    {"derived", corrdb::Derived, "the items derived from an item"},
    {"path", corrdb::Path, "the chains of lineage steps between two items"},
    {"stats", corrdb::Stats, "counts per container, fan-in and fan-out, the largest hubs"},
    {"diff", corrdb::Diff, "what one database adds, removes or changes against another"},
    {"import", corrdb::Import, "create or extend a database from a text description"},
    {"export", corrdb::Export, "write a database as Graphviz DOT, JSON or import lines"},
    {"validate", corrdb::Validate, "check every object of a database"},
    {"dump", corrdb::Dump, "every container and item of a database, as show prints them"},
};

void PrintCommands(std::ostream& out) {
    out << "usage: corrdb COMMAND [ARGS...]\n"
           "       corrdb help COMMAND | corrdb --help | corrdb --version\n\n"
           "commands:\n";
    for (const Command& command : kCommands) {
        std::string name = command.name;
        // resize pads each name to a column of ten characters; "demo" becomes "demo" plus six
        // blanks, so the summaries line up.
        name.resize(10, ' ');
        out << "  " << name << command.summary << "\n";
    }
    out << "\nEvery command answers --help with its own usage. A database FILE may be one kept\n"
           "in a repository: postgresql://HOST/DBNAME#STORAGE or repository:NAME#STORAGE\n"
           "(see the manual page).\n"
           "Exit status: 0 done; 1 failed, or validate found damage (one line on stderr says\n"
           "what); 2 a wrong command line. diff: 0 the same, 1 different, 2 trouble.\n";
}

// Matching is exact and case-sensitive. The result points into the static table, and it is nullptr
// when no name matches.
const Command* FindCommand(const std::string& name) {
    for (const Command& command : kCommands)
        if (name == command.name) return &command;
    return nullptr;
}

// Runs `command` on local copies of the databases its words name in a repository, and checks
// import's result back in. A failure to check out or in is one line and status 1 (2 for diff,
// where 1 means "different").
int RunOnCopies(const Command& command, const corrdb::Args& args) {
    // Only import is a writer: its repositories are checked out for writing and its result is
    // checked back in; every other command works on read-only copies.
    const bool writer = std::string(command.name) == "import";
    bool ran = false;
    // The check-out happens inside the callback given to RunCommand, so a failure to check out or
    // in comes back through the same status as the command's own failure.
    const int status = corrdb::RunCommand(args, "", [&] {
        // RepositoryCopies rewrites each repository word into a local path, so it needs a mutable
        // copy of the const args.
        corrdb::Args local = args;
        // The copies live until the callback returns, so the temporary directory is removed only
        // after the command and any check-in have finished.
        corrdb::RepositoryCopies copies(local, writer);
        // This is set only once every check-out has succeeded, which lets the return below tell a
        // check-out failure from the command's own status.
        ran = true;
        const int result = command.run(local);
        // A failed import is not checked in, so the repository keeps its earlier contents.
        if (result == 0 && writer) copies.CheckIn();
        return result;
    });
    // For diff, status 1 means "different", so a check-out failure is turned into 2. For example,
    // if the check-out for diff fails, ran stays false and RunCommand's 1 becomes 2. If diff
    // itself returns 1, ran is true and the 1 is kept.
    return !ran && status == 1 && std::string(command.name) == "diff" ? 2 : status;
}

int UsageError(const std::string& text) {
    std::cerr << "corrdb: " << text << "\n" << corrdb::HelpHint("");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // argv[1] must be the command word.
    if (argc < 2) return UsageError("no command given");
    const std::string name = argv[1];
    // The command word is left out, so each command sees only its own arguments.
    const corrdb::Args args(argv + 2, argv + argc);
    if (name == "--help" || name == "-h" || (name == "help" && args.empty())) {
        PrintCommands(std::cout);
        return 0;
    }
    if (name == "--version") {
        std::cout << "corrdb " << CORRDB_VERSION << "\n";
        return 0;
    }
    if (name == "help") {
        // The empty case was handled above, so from here on args holds exactly one word.
        if (args.size() > 1) return UsageError("help takes one command");
        const Command* command = FindCommand(args[0]);
        if (command == nullptr) return UsageError("no such command: " + args[0]);
        // help COMMAND runs the command with the single word --help, so the command prints its own
        // usage.
        return command->run({"--help"});
    }
    const Command* command = FindCommand(name);
    if (command == nullptr) return UsageError("no such command: " + name);
    // demo takes no database words. A request for help runs directly, so usage is printed without
    // checking anything out. Named is true for a word with a repository or server scheme and a
    // non-empty part after the last '#'.
    if (name != "demo" && corrdb::RepositoryCopies::Named(args) && !corrdb::AsksForHelp(args)) {
        return RunOnCopies(*command, args);
    }
    return command->run(args);
}
