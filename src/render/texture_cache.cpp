/*
 * Finds or creates the GL texture for a decoded image, trying the record's address first, then its
 * content, then an upload. Entries live in one list; the key index and the use index hold
 * iterators into it, while the address map holds only GL names. Adding or evicting an entry must
 * therefore update all of them together with the total cost. Uploads make room by evicting the
 * entries whose content match is oldest. All GL work needs the owning context to be current.
 */
#include "render/texture_cache.h"

// GL_CLAMP_TO_EDGE and GL_MIRRORED_REPEAT are past OpenGL 1.1.
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstring>

#include "render/decoded_frame.h"

namespace qova::kelvane::recomp {

namespace {

// Only level 0 is ever uploaded, and GL's default minifying filter expects mipmaps, so without
// this a new texture would be incomplete.
void set_nearest() {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

// Any mode other than 1 or 2 clamps, so 0 and 3 give the same result.
GLint gl_wrap(uint32_t mode) {
    if (mode == 1) return GL_REPEAT;
    if (mode == 2) return GL_MIRRORED_REPEAT;
    return GL_CLAMP_TO_EDGE;
}

}  // namespace

// A 64 x 32 RGBA image has 8192 bytes and costs 16488. Under the default budget 33554380 bytes
// just fit, at a cost of exactly 67108864.
uint64_t texture_cache_cost(uint64_t pixel_bytes) {
    if (pixel_bytes > kTextureCacheLargestStoredPixelBytes) return kTextureCacheUnstorableCost;
    return 2 * pixel_bytes + 104;
}

// Equal keys are not enough: the bytes are compared too, so a hash collision cannot return the
// wrong image. The wrap modes count because they are set only at upload; the same pixels with
// another wrap need their own texture.
bool OpenGlTextureCache::same_content(const Entry& e, uint64_t key, const N64RawFast3DTexture& t) {
    return e.key == key && e.valid == t.alpha_from_next_tile && e.wrap_s == t.wrap_s && e.wrap_t == t.wrap_t &&
           e.width == t.width && e.height == t.height && e.format == t.format && e.texel_size == t.texel_size &&
           e.pixels.size() == t.pixels.size() &&
           (e.pixels.empty() || std::memcmp(e.pixels.data(), t.pixels.data(), e.pixels.size()) == 0);
}

void OpenGlTextureCache::map_address(const N64RawFast3DTexture& t, Entry& e) {
    const void* address = &t;
    address_map_[address] = e.name;
    e.addresses.push_back(address);
}

// The iterator is passed by value because the caller reads it from the use index, whose node is
// erased here. The entry itself goes last, as the earlier steps read its name, key and stamp. Its
// addresses must go too, since GL may hand the deleted name to another image.
void OpenGlTextureCache::evict(EntryList::iterator it) {
    for (const void* a : it->addresses) {
        auto found = address_map_.find(a);
        if (found != address_map_.end() && found->second == it->name) address_map_.erase(found);
    }
    GLuint name = it->name;
    glDeleteTextures(1, &name);
    total_cost_ -= it->cost;
    auto range = by_key_.equal_range(it->key);
    for (auto k = range.first; k != range.second; ++k) {
        if (k->second == it) {
            by_key_.erase(k);
            break;
        }
    }
    by_use_.erase(LruKey{it->last_use, it->order});
    entries_.erase(it);
    ++evictions_;
}

TextureAcquireResult OpenGlTextureCache::acquire(const N64RawFast3DTexture& texture, bool address_lookups) {
    if (address_lookups) {
        // A hit here compares no content and leaves the use stamp alone, so it does not protect
        // the entry from eviction.
        auto found = address_map_.find(&texture);
        if (found != address_map_.end()) {
            ++hits_;
            glBindTexture(GL_TEXTURE_2D, found->second);
            set_nearest();
            return {found->second, false, true};
        }
    }
    const uint64_t key = texture.content_hash_set ? texture.content_hash : texture_content_key(texture);
    ++use_counter_;

    // Candidates in insertion order, as a scan of all entries would meet them.
    EntryList::iterator match = entries_.end();
    auto range = by_key_.equal_range(key);
    for (auto k = range.first; k != range.second; ++k) {
        // The multimap promises no insertion order among equal keys, so the lowest order is picked
        // explicitly.
        if (same_content(*k->second, key, texture) &&
            (match == entries_.end() || k->second->order < match->order)) {
            match = k->second;
        }
    }
    if (match != entries_.end()) {
        // The old stamp is part of the index key, so the node is removed before the stamp changes.
        // With order 3, stamp 5 and counter 9, {5, 3} goes and {9, 3} is added.
        by_use_.erase(LruKey{match->last_use, match->order});
        match->last_use = use_counter_;
        by_use_.emplace(LruKey{match->last_use, match->order}, match);
        ++hits_;
        glBindTexture(GL_TEXTURE_2D, match->name);
        if (address_lookups) map_address(texture, *match);
        set_nearest();
        return {match->name, false, true};
    }

    ++uploads_;
    // An image over the budget evicts nothing, and testing that first keeps the subtraction from
    // wrapping. With budget 100000, cost 16488 and total 90000, entries go until the total is at
    // most 83512.
    const uint64_t cost = texture_cache_cost(texture.pixels.size());
    while (cost <= budget_ && (budget_ - cost) < total_cost_ && !by_use_.empty()) evict(by_use_.begin()->second);

    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    set_nearest();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, gl_wrap(texture.wrap_s));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, gl_wrap(texture.wrap_t));
    // Unpack alignment is context state that other code may have changed. At 8, a row of three
    // texels would be read as 16 bytes instead of 12.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Upload only what the pixel bytes cover; a short array must not be read
    // past its end.
    const uint64_t needed = uint64_t(texture.width) * texture.height * 4;
    if (needed && texture.pixels.size() >= needed) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(texture.width), GLsizei(texture.height), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, texture.pixels.data());
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(texture.width), GLsizei(texture.height), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
    }

    if (cost > budget_) return {name, true, false};

    Entry e;
    e.key = key;
    e.valid = texture.alpha_from_next_tile;
    e.wrap_s = texture.wrap_s;
    e.wrap_t = texture.wrap_t;
    e.width = texture.width;
    e.height = texture.height;
    e.format = texture.format;
    e.texel_size = texture.texel_size;
    e.pixels = texture.pixels;
    e.carried_key = texture.content_hash;
    e.carried_key_present = texture.content_hash_set;
    e.name = name;
    e.cost = cost;
    e.last_use = use_counter_;
    e.order = next_order_++;
    entries_.push_back(std::move(e));
    // List iterators stay valid until their own entry is erased, which lets both indexes keep this
    // one.
    auto it = std::prev(entries_.end());
    by_key_.emplace(key, it);
    by_use_.emplace(LruKey{it->last_use, it->order}, it);
    total_cost_ += cost;
    if (address_lookups) map_address(texture, *it);
    return {name, true, true};
}

// The addresses are forgotten before the old snapshot is released, because a later record could
// reuse one of them. The textures stay and are found again by content.
void OpenGlTextureCache::hold_snapshot(std::shared_ptr<const void> snapshot) {
    if (snapshot == held_snapshot_) return;
    address_map_.clear();
    for (Entry& e : entries_) e.addresses.clear();
    held_snapshot_ = std::move(snapshot);
}

void OpenGlTextureCache::clear() {
    for (Entry& e : entries_) {
        GLuint name = e.name;
        glDeleteTextures(1, &name);
    }
    entries_.clear();
    by_key_.clear();
    by_use_.clear();
    address_map_.clear();
    held_snapshot_.reset();
    total_cost_ = 0;
    // The insertion sequence and the hit, upload and eviction counts run on across a clear.
    use_counter_ = 0;
}

std::vector<uint32_t> OpenGlTextureCache::entry_names() const {
    std::vector<uint32_t> names;
    for (const Entry& e : entries_) names.push_back(e.name);
    return names;
}

// Destroying the cache deletes no GL textures; clear() does that, while the context is still
// current.
OpenGlTextureCache& process_texture_cache() {
    static OpenGlTextureCache cache;
    return cache;
}

}  // namespace qova::kelvane::recomp
