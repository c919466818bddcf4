// An answer of the lineage benchmark as a set of absolute names: their number and a hash of
// them in sorted order, so that a child process can send every answer to the parent in a few
// bytes and the engines can be compared without their handles.
#ifndef QMX_BENCH_LINEAGE_DIGEST_H
#define QMX_BENCH_LINEAGE_DIGEST_H
#include <cstdint>
#include <string>
#include <vector>

namespace lineage {

struct Digest {
    std::uint64_t hash;
    std::uint64_t size;
};

Digest DigestOf(std::vector<std::string> names);

inline bool SameDigest(const Digest& a, const Digest& b) {
    return a.hash == b.hash && a.size == b.size;
}

}  // namespace lineage

#endif
