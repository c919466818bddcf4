// What every corrdb subcommand shares: usage errors, turning exceptions into exit statuses,
// and finding containers and items of an open database by absolute name.
#ifndef CORRDB_CLI_H
#define CORRDB_CLI_H
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Commands.h"

class Qmx_CorrContainer;
class Qmx_CorrItem;
class Qmx_CorrMgr;

namespace corrdb {

// Thrown for a malformed command line; RunCommand prints it and the usage, status 2.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& what) : std::runtime_error(what) {}
};

// Thrown for a failure that is not the library's (a missing path, a bad input line);
// RunCommand prints "corrdb: " and the text, status 1.
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& what) : std::runtime_error(what) {}
};

// Runs `body` and turns what it throws into the status: --help/-h anywhere in `args` prints
// `usage` (status 0) without running it; UsageError gives 2, with one line "corrdb: <text>"
// and the HelpHint of the command on stderr; Failure, every library exception and
// std::exception give 1, with one line "corrdb: <text>" on stderr. Output that could not be
// written to stdout gives 1 too, with a line saying so.
int RunCommand(const Args& args, const std::string& usage, const std::function<int()>& body);

// Whether --help or -h is among `args`.
bool AsksForHelp(const Args& args);

// "Try 'corrdb COMMAND --help' for more information.", the line after a usage error.
std::string HelpHint(const std::string& command);

// The container or item at an absolute name ("/", "/rtl/u_core", "/rtl/u_core/add_3"); a
// container path may end in "/". Throws Failure naming the path when there is none, and
// saying so when an item is asked for and the path names a container.
const Qmx_CorrContainer* FindContainer(const Qmx_CorrMgr& mgr, const std::string& path);
const Qmx_CorrItem* FindItem(const Qmx_CorrMgr& mgr, const std::string& path);

// The words of `args` that are not options. Each flag of `flags` is set when present; each
// option of `values` takes the next word as its value. Throws UsageError for an unknown
// option, a missing value or a value option given twice.
std::vector<std::string> ParseOptions(
    const Args& args, const std::vector<std::pair<const char*, bool*>>& flags,
    const std::vector<std::pair<const char*, std::optional<std::string>*>>& values);

// The value of a numeric option: a whole number of at most nine digits. Throws UsageError
// naming `option` for anything else.
unsigned WholeNumber(const std::string& option, const std::string& text);

// Throws Failure "no such file: FILE" unless `path` names an existing file; a command that
// reads a database checks first, so that it never creates one.
void RequireFile(const std::string& path);

}  // namespace corrdb

#endif
