#include "RepositoryCopies.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "Cli.h"
#include "Qmx_CorrRepositoryCopy.h"
#include "Vesk_File.h"

namespace corrdb {

namespace {

const char* const kRepositoryScheme = "repository:";
const char* const kServerSchemes[] = {"postgresql://", "postgres://"};

bool StartsWith(const std::string& word, const char* lead) { return word.rfind(lead, 0) == 0; }

bool IsServer(const std::string& word) {
    return std::any_of(std::begin(kServerSchemes), std::end(kServerSchemes),
                       [&](const char* scheme) { return StartsWith(word, scheme); });
}

// Where the word ends its repository name and starts its storage's; npos for a word that is
// not a repository database.
std::size_t StorageMark(const std::string& word) {
    if (!IsServer(word) && !StartsWith(word, kRepositoryScheme)) return std::string::npos;
    const std::size_t mark = word.rfind('#');
    return mark + 1 < word.size() ? mark : std::string::npos;
}

// The PostgreSQL component is installed beside the library in its own folder, so that it never
// shadows the SQLite one; corrdb points the factory there (bin/../LIBDIR/gorsk-pg).
void ChooseServerComponent() {
    if (std::getenv("QMX_COMPONENT_PATH") != nullptr) return;
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return;
    std::string dir(self, static_cast<std::size_t>(length));
    dir.erase(dir.find_last_of('/'));
    const std::string component = dir + "/../" CORRDB_LIBDIR "/gorsk-pg";
    if (Vesk::File::isdir(component.c_str())) setenv("QMX_COMPONENT_PATH", component.c_str(), 1);
}

// A file name for the local copy that keeps the storage's last part readable in messages.
std::string LocalName(const std::string& storage, std::size_t index) {
    std::string name = storage.substr(storage.find_last_of('/') + 1);
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == '\\' || c == '\0'; }, '_');
    if (name.empty()) name = "database";
    return std::to_string(index) + "-" + name + ".cpd";
}

}  // namespace

bool RepositoryCopies::Named(const Args& args) {
    return std::any_of(args.begin(), args.end(), [](const std::string& word) {
        return StorageMark(word) != std::string::npos;
    });
}

RepositoryCopies::RepositoryCopies(Args& args, bool writer) {
    for (std::string& word : args) {
        const std::size_t mark = StorageMark(word);
        if (mark == std::string::npos) continue;
        if (IsServer(word)) ChooseServerComponent();
        if (m_dir.path.empty()) {
            m_dir.path = Vesk::File::tmpnam(nullptr).c_str();
            if (m_dir.path.empty()) throw Failure("cannot make a temporary directory");
        }
        const std::size_t nameStart = IsServer(word) ? 0 : std::string(kRepositoryScheme).size();
        const std::string storage = word.substr(mark + 1);
        Copy copy{std::make_unique<Qmx_CorrRepositoryCopy>(
                      word.substr(nameStart, mark - nameStart).c_str(), storage.c_str()),
                  m_dir.path + "/" + LocalName(storage, m_copies.size())};
        if (!copy.repository->CheckOut(copy.path.c_str(), writer) && !writer) {
            throw Failure("storage '" + storage + "' holds no database");
        }
        word = copy.path;
        m_copies.push_back(std::move(copy));
    }
}

RepositoryCopies::~RepositoryCopies() = default;

RepositoryCopies::Directory::~Directory() {
    if (!path.empty()) Vesk::File::remove_r(path.c_str());
}

void RepositoryCopies::CheckIn() {
    for (const Copy& copy : m_copies) copy.repository->CheckIn(copy.path.c_str());
}

}  // namespace corrdb
