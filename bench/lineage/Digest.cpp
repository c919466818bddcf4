// Digest: FNV-1a over the sorted names, each ended by a newline.
#include "Digest.h"

#include <algorithm>

namespace lineage {

Digest DigestOf(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    for (const std::string& name : names) {
        for (char c : name + '\n') hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return {hash, names.size()};
}

}  // namespace lineage
