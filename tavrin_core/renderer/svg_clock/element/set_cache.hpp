#pragma once
// The glyph sets one preparation pass shares among its glyph renderers, by frame prefix.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tavrin_core::renderer::svg_clock::element {

// The rasterised glyphs of one frame prefix, shared by the glyph renderers of one
// preparation pass (defined with the glyph renderer).
struct GlyphSet;

// A map from a frame prefix to the shared set built for it, behind one lock. One
// empty cache serves each preparation pass, so a set never outlives the renderers
// that hold it. A glyph renderer holds the lock from the lookup of its prefix until
// its set is built and inserted, so two renderers of one pass never build the same
// set twice.
template <class Set>
class LockedSetCache {
public:
    class Lock {
    public:
        std::shared_ptr<Set> find(std::string_view prefix) const {
            auto found = cache_->sets_.find(prefix);
            return found == cache_->sets_.end() ? nullptr : found->second;
        }
        void insert(std::string prefix, std::shared_ptr<Set> set) { cache_->sets_[std::move(prefix)] = std::move(set); }

    private:
        friend class LockedSetCache;
        explicit Lock(LockedSetCache& cache) : cache_(&cache), lock_(cache.mutex_) {}
        LockedSetCache* cache_;
        std::unique_lock<std::mutex> lock_;
    };

    // Blocks while another preparation holds the cache.
    Lock lock() { return Lock(*this); }

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Set>, std::less<>> sets_;
};

using GlyphSetCache = LockedSetCache<GlyphSet>;

}  // namespace tavrin_core::renderer::svg_clock::element
