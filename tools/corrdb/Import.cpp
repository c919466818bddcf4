// corrdb import: creates or extends a database from a graph description, in one transaction:
// the result is built under a temporary name beside the database and renamed into place only
// once committed, so a refused input leaves no file behind, or the old one byte for byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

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
// What a read asks for at a time when the input's size is not known.
constexpr std::size_t kReadChunk = 1 << 20;

// Everything `fd` gives until its end, `expected` bytes or more; false on a read error.
bool ReadAll(int fd, std::string& text, std::size_t expected) {
    text.resize(std::max(expected + 1, kReadChunk));
    std::size_t size = 0;
    for (;;) {
        if (size == text.size()) text.resize(2 * size);
        const ssize_t got = read(fd, &text[size], text.size() - size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        size += static_cast<std::size_t>(got);
    }
    text.resize(size);
    return true;
}

// The input's bytes, read once into memory. They are not mapped: a file cut short by another
// process during the import must be an error, not a signal that kills it.
class Input {
public:
    // Throws Failure when the input cannot be read.
    explicit Input(const std::string& path);

    const std::string& Name() const { return m_name; }  // for messages
    std::string_view Text() const { return m_text; }
    // Gives the bytes back; the text is empty afterwards.
    void Drop() { std::string().swap(m_text); }

private:
    std::string m_name;
    std::string m_text;
};

Input::Input(const std::string& path) {
    if (path.empty() || path == "-") {
        m_name = "<stdin>";
        if (!ReadAll(STDIN_FILENO, m_text, 0)) throw Failure("cannot read standard input");
        return;
    }
    m_name = path;
    if (Vesk::File::isdir(path)) throw Failure("cannot read " + path + ": a directory");
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Failure("cannot read " + path);
    struct stat info;
    const std::size_t size =
        fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 0;
    const bool complete = ReadAll(fd, m_text, size);
    close(fd);
    if (!complete) throw Failure("cannot read " + path);
}

// A name beside `path` that no file has.
std::string FreshNameBeside(const std::string& path) {
    const std::string stem = path + ".import-" + std::to_string(getpid());
    std::string name = stem;
    for (int n = 1; Vesk::File::exist(name); ++n) name = stem + "-" + std::to_string(n);
    return name;
}

// The input's bytes are given back before the commit: the commit's own peak of memory comes on
// top of the graph's.
void Apply(Qmx_CorrMgr& mgr, Input& input) {
    const std::string_view text = input.Text();
    Progress progress(text.size() > kLargeInput && isatty(STDERR_FILENO));
    {
        GraphBuilder builder(mgr);
        try {
            if (LooksLikeJson(text))
                ImportJson(text, builder, progress);
            else
                ImportText(text, builder, progress);
        } catch (const InputError& e) {
            progress.Finish();
            throw Failure(input.Name() + ":" + std::to_string(e.Line()) + ": " + e.what());
        }
        progress.Finish();
    }
    input.Drop();
    progress.Commit([&mgr] { mgr.Commit(); });
}

// Opens the copy `building` of `file`, applies the input and commits. The library names the
// database it works on in its refusals; a user knows only `file`.
void ImportInto(const std::string& building, const std::string& file, Input& input) {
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
    Input input(args.size() > 1 ? args[1] : "-");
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
