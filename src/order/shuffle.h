// The order search's own random numbers: the start orders other than the
// first are permutations drawn from a generator with a seed of its own, so a
// search gives the same result on every call and never touches the host's
// generator.  The generator (SplitMix64, Steele, Lea and Flood, OOPSLA 2014)
// and the bounded draws are written out here rather than taken from the
// standard library, whose distributions differ between implementations.
#ifndef QUILLET_ORDER_SHUFFLE_H
#define QUILLET_ORDER_SHUFFLE_H

#include <cstdint>
#include <vector>

namespace quillet {

class split_mix {
public:
    explicit split_mix(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform on 0..bound-1 (bound >= 1), without bias: draws that fall in
    // the incomplete last block of 2^64 are drawn again.
    std::uint64_t below(std::uint64_t bound) {
        const std::uint64_t limit = -bound % bound;  // 2^64 mod bound
        for (;;) {
            const std::uint64_t x = next();
            if (x >= limit) return x % bound;
        }
    }

private:
    std::uint64_t state_;
};

// The permutation of 1..p that start `start` (1-based; start 1 is the
// identity) of a search seeded by `seed` begins from: a Fisher-Yates shuffle
// driven by a generator seeded from both, so each start's order depends on
// its own number only, and a search of k starts begins the first k orders of
// a search of more.  O(p).
inline std::vector<int> start_permutation(int p, std::uint64_t seed, int start) {
    std::vector<int> perm(static_cast<std::size_t>(p > 0 ? p : 0));
    for (int i = 0; i < p; ++i) perm[static_cast<std::size_t>(i)] = i + 1;
    if (start <= 1) return perm;
    split_mix mix(seed ^ (0xd1b54a32d192ed03ULL * static_cast<std::uint64_t>(start)));
    for (int i = p - 1; i > 0; --i) {
        const auto j = static_cast<std::size_t>(mix.below(static_cast<std::uint64_t>(i) + 1));
        std::swap(perm[static_cast<std::size_t>(i)], perm[j]);
    }
    return perm;
}

// `order` with `moved` of its nodes (at least one, at most all) taken out
// and put back at positions drawn at random, in the draw order: the start
// `start` of a search seeded by `seed` that begins near an order it already
// found.  The nodes and positions come from a generator seeded from both,
// apart from start_permutation()'s.  O(p moved).
inline std::vector<int> perturbed_order(const std::vector<int>& order, int moved, std::uint64_t seed,
                                        int start) {
    std::vector<int> out = order;
    const int p = static_cast<int>(out.size());
    if (p < 2) return out;
    moved = moved < 1 ? 1 : (moved > p ? p : moved);
    split_mix mix((seed + 0x632be59bd9b4e019ULL) ^ (0x9e3779b97f4a7c15ULL * static_cast<std::uint64_t>(start)));
    for (int m = 0; m < moved; ++m) {
        const auto from = static_cast<std::ptrdiff_t>(mix.below(static_cast<std::uint64_t>(p)));
        const auto to = static_cast<std::ptrdiff_t>(mix.below(static_cast<std::uint64_t>(p)));
        const int node = out[static_cast<std::size_t>(from)];
        out.erase(out.begin() + from);
        out.insert(out.begin() + to, node);
    }
    return out;
}

}  // namespace quillet

#endif
