#pragma once
// One GL texture per distinct decoded image for the whole process: an image is
// uploaded once and found again by its content, or, while replays of one
// published frame run, by the address of its record inside that frame.
//
// Lookups are indexed: a hash on the content key finds the candidates and an
// ordered index on (last-use stamp, insertion order) gives the least recently
// matched entry, so a frame with thousands of small textures costs no scan of
// the whole cache. The results are those of a scan in insertion order.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "graphics/raw_backend.h"

namespace qova::kelvane::recomp {

inline constexpr uint64_t kTextureCacheBudget = 0x4000000;  // accounted cost
inline constexpr uint64_t kTextureCacheUnstorableCost = 0x4000001;
inline constexpr uint64_t kTextureCacheLargestStoredPixelBytes = 33554431;

// Accounted cost: the pixels twice (copy kept here and the GL texture) plus a
// fixed share for the entry.
uint64_t texture_cache_cost(uint64_t pixel_bytes);

struct TextureAcquireResult {
    uint32_t name = 0;
    bool created = false;
    bool stored = false;
};

class OpenGlTextureCache {
public:
    explicit OpenGlTextureCache(uint64_t budget = kTextureCacheBudget) : budget_(budget) {}
    OpenGlTextureCache(const OpenGlTextureCache&) = delete;
    OpenGlTextureCache& operator=(const OpenGlTextureCache&) = delete;

    // Returns a GL name bound to GL_TEXTURE_2D. A name that is not stored
    // belongs to the caller, who deletes it.
    TextureAcquireResult acquire(const N64RawFast3DTexture& texture, bool address_lookups);

    // Any published frame snapshot; holding it keeps the texture record
    // addresses of the address map valid. A different reference (an empty one
    // included) empties the address map.
    void hold_snapshot(std::shared_ptr<const void> snapshot);

    // Deletes every GL texture (the context must be current) and forgets all.
    void clear();

    uint64_t hits() const { return hits_; }
    uint64_t uploads() const { return uploads_; }
    uint64_t evictions() const { return evictions_; }
    uint64_t total_cost() const { return total_cost_; }
    uint64_t use_counter() const { return use_counter_; }
    uint64_t budget() const { return budget_; }
    size_t entry_count() const { return entries_.size(); }
    size_t address_map_size() const { return address_map_.size(); }
    // GL names of the entries in insertion order.
    std::vector<uint32_t> entry_names() const;

private:
    struct Entry {
        uint64_t key = 0;
        uint8_t valid = 0;
        uint32_t wrap_s = 0, wrap_t = 0, width = 0, height = 0, format = 0, texel_size = 0;
        std::vector<uint8_t> pixels;
        uint64_t carried_key = 0;
        uint8_t carried_key_present = 0;
        uint32_t name = 0;
        uint64_t cost = 0;
        uint64_t last_use = 0;
        uint64_t order = 0;                  // insertion sequence, breaks stamp ties
        std::vector<const void*> addresses;  // address-map keys that were pointed at this entry
    };
    using EntryList = std::list<Entry>;
    using LruKey = std::pair<uint64_t, uint64_t>;

    static bool same_content(const Entry& e, uint64_t key, const N64RawFast3DTexture& t);
    void map_address(const N64RawFast3DTexture& t, Entry& e);
    void evict(EntryList::iterator it);

    uint64_t budget_;
    EntryList entries_;
    std::unordered_multimap<uint64_t, EntryList::iterator> by_key_;
    std::map<LruKey, EntryList::iterator> by_use_;
    std::shared_ptr<const void> held_snapshot_;
    std::unordered_map<const void*, uint32_t> address_map_;
    uint64_t total_cost_ = 0;
    uint64_t use_counter_ = 0;
    uint64_t hits_ = 0, uploads_ = 0, evictions_ = 0;
    uint64_t next_order_ = 0;
};

// The process-wide cache used by every OpenGL backend.
OpenGlTextureCache& process_texture_cache();

}  // namespace qova::kelvane::recomp
