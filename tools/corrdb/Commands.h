// corrdb's subcommands. Each receives the arguments after its own name and returns the exit
// status: 0 done, 1 failed (one line on stderr: "corrdb: " and the reason, for a library error
// its exception text), 2 a usage error (one line on stderr, then the command's usage). Each
// answers --help (or -h) with its usage on stdout and status 0. diff alone follows diff(1):
// 0 the same, 1 different, 2 for a usage error or a failure. Output on stdout is stable
// from run to run and one record per line, so that scripts can read it.
#ifndef CORRDB_COMMANDS_H
#define CORRDB_COMMANDS_H
#include <string>
#include <vector>

namespace corrdb {

using Args = std::vector<std::string>;

int Demo(const Args& args);
int Info(const Args& args);
int Ls(const Args& args);
int Show(const Args& args);
int Sources(const Args& args);
int Derived(const Args& args);
int Path(const Args& args);
int Stats(const Args& args);
int Diff(const Args& args);
int Import(const Args& args);
int Export(const Args& args);
int Validate(const Args& args);
int Dump(const Args& args);

}  // namespace corrdb

#endif
