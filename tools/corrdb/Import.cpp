// corrdb import: creates or extends a database from a graph description, in one transaction:
// the result is built under a temporary name beside the database and renamed into place only
// once committed, so a refused input leaves no file behind, or the old one byte for byte.
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "Cli.h"
#include "GraphBuild.h"
#include "GraphImport.h"
#include "Qmx_CorrMgr.h"
#include "Vesk_File.h"

namespace corrdb {

namespace {

const char* const kImportUsage =
    "usage: corrdb import FILE [INPUT]\n"
    "  Adds the containers, items, relationships and properties described in INPUT (a file,\n"
    "  or standard input when INPUT is absent or \"-\") to the database FILE, creating it\n"
    "  when it does not exist, and commits once at the end; on any error nothing is written.\n"
    "  INPUT is the line format of docs/import-format.md or a JSON export (first character\n"
    "  \"{\"). Existing objects are reused and existing properties overwritten.\n";

// Inputs larger than this get a progress bar when standard error is a terminal.
constexpr std::size_t kLargeInput = 1 << 20;

struct Input {
    std::string name;  // for messages
    std::string text;
};

Input ReadInput(const std::string& path) {
    Input input;
    if (path.empty() || path == "-") {
        input.name = "<stdin>";
        input.text.assign(std::istreambuf_iterator<char>(std::cin), {});
        return input;
    }
    input.name = path;
    if (Vesk::File::isdir(path)) throw Failure("cannot read " + path + ": a directory");
    std::ifstream file(path, std::ios::binary);
    if (!file) throw Failure("cannot read " + path);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    if (file.bad()) throw Failure("cannot read " + path);
    input.text = bytes.str();
    return input;
}

// A name beside `path` that no file has.
std::string FreshNameBeside(const std::string& path) {
    const std::string stem = path + ".import-" + std::to_string(getpid());
    std::string name = stem;
    for (int n = 1; Vesk::File::exist(name); ++n) name = stem + "-" + std::to_string(n);
    return name;
}

void Apply(Qmx_CorrMgr& mgr, const Input& input) {
    GraphBuilder builder(mgr);
    Progress progress(input.text.size() > kLargeInput && isatty(STDERR_FILENO));
    try {
        if (LooksLikeJson(input.text))
            ImportJson(input.text, builder, progress);
        else
            ImportText(input.text, builder, progress);
    } catch (const InputError& e) {
        progress.Finish();
        throw Failure(input.name + ":" + std::to_string(e.Line()) + ": " + e.what());
    }
    progress.Finish();
    mgr.Commit();
}

// Opens the copy `building` of `file`, applies the input and commits. The library names the
// database it works on in its refusals; a user knows only `file`.
void ImportInto(const std::string& building, const std::string& file, const Input& input) {
    try {
        Qmx_CorrMgr mgr(building, "", Qmx_CorrMgr::DB_READ_WRITE, nullptr);
        Apply(mgr, input);
    } catch (const Failure&) {
        throw;
    } catch (const std::exception& e) {
        Vesk::StringBase<char> text = e.what();
        text.Replace(building.c_str(), file.c_str());
        throw Failure(text);
    }
}

// Opening an existing database writes nothing and a commit replaces the file whole or not at
// all, so the input goes straight in: a failure leaves FILE as it was, and an input that
// changes nothing leaves it untouched, bytes and time. A new database is committed as soon as
// it is opened, so it is built beside FILE and renamed to it once the whole input has gone
// in: a failed input leaves no file behind.
int RunImport(const Args& args) {
    if (args.empty() || args.size() > 2)
        throw UsageError("import takes FILE and an optional INPUT");
    for (const std::string& arg : args)
        if (arg.size() > 1 && arg[0] == '-') throw UsageError("unknown option " + arg);
    const std::string& file = args[0];
    const Input input = ReadInput(args.size() > 1 ? args[1] : "-");
    if (Vesk::File::isdir(file)) throw Failure("not a database file: " + file);
    if (Vesk::File::getsize_noopen(file.c_str()) > 0) {
        ImportInto(file, file, input);
        return 0;
    }
    const std::string building = FreshNameBeside(file);
    try {
        ImportInto(building, file, input);
        if (!Vesk::File::rename_f(building, file)) throw Failure("cannot write " + file);
    } catch (...) {
        Vesk::File::remove_f(building);
        throw;
    }
    // The rename itself must survive a power loss, as the library's own commits do.
    const std::size_t slash = file.rfind('/');
    Vesk::File::sync_dir(slash == std::string::npos ? "." : file.substr(0, slash + 1));
    return 0;
}

}  // namespace

int Import(const Args& args) {
    return RunCommand(args, kImportUsage, [&] { return RunImport(args); });
}

}  // namespace corrdb
