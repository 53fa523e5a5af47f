#pragma once
// Named shared memory that another process can map by name.
//
// A region is a named object of a fixed size mapped into this process for
// reading and writing (or, for a reader, reading only). Names are global on
// the machine, so callers that want a per-user channel put the user's id into
// the name themselves; an object another user owns is never used.
//
// The object outlives its last mapping until its name is removed: a writer
// that should leave nothing behind removes the name before it goes. Where the
// system ties a name to the handles open on it (Windows), the name lasts
// until it is removed or every process that made or opened it for writing
// has ended, whichever comes first.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// How a region comes into being.
enum class SharedMemoryCreate {
    // Use the object at the name when there is one (this user's own; its mode
    // is tightened to owner-only), else make it; then size it.
    open_or_create,
    // Make a new object; when this user's object is already at the name,
    // remove the name once and try again (a stale object from an earlier run
    // under the same name). Another user's object there is refused (`owner`)
    // and left alone.
    create_new,
};

// The step that failed, and the system's error number for it.
enum class SharedMemoryStep { none, open, owner, resize, reserve, map };

struct SharedMemoryFailure {
    SharedMemoryStep step = SharedMemoryStep::none;
    int code = 0;  // the system's error number (for `owner`, kErrorNotOwner)
};

// The name of the failed step's system call, for messages ("shm_open",
// "posix_fallocate"; "CreateFileMappingW", "MapViewOfFile").
const char* shared_memory_step_name(SharedMemoryStep step);

class SharedMemoryRegion {
public:
    SharedMemoryRegion() = default;
    ~SharedMemoryRegion();
    SharedMemoryRegion(SharedMemoryRegion&& other) noexcept;
    SharedMemoryRegion& operator=(SharedMemoryRegion&& other) noexcept;
    SharedMemoryRegion(const SharedMemoryRegion&) = delete;
    SharedMemoryRegion& operator=(const SharedMemoryRegion&) = delete;

    // Creates (or opens, as `how` says) the object `name` ("/" followed by a
    // name without further slashes; on Windows without backslashes either,
    // and in the session's namespace), owner read-write only, sized to
    // `bytes`, and maps all of it for reading and writing. A fresh object
    // reads as zero; an existing one keeps its bytes (callers clear what they
    // need). Where an object's size is fixed when it is made (Windows), one
    // already there that is smaller is a `resize` failure. The storage behind
    // every byte is reserved before the mapping, so a full device is a
    // `reserve` failure here (ENOSPC, or the page file's commit limit) and
    // never a fault at the first write. On failure the region is closed, an
    // object this call made is removed again, and `failure` says where.
    bool create(const std::string& name, std::size_t bytes, SharedMemoryCreate how,
                SharedMemoryFailure& failure);

    // Maps an existing object for reading only (readers in other processes).
    // `bytes` is the size to map; an object smaller than that is refused.
    bool open_read_only(const std::string& name, std::size_t bytes, SharedMemoryFailure& failure);

    bool is_open() const { return data_ != nullptr; }
    uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    const std::string& name() const { return name_; }

    // Unmaps and closes; the object stays at its name.
    void close();
    // Removes the name (the mapping, if any, stays valid until close). True
    // when the name was removed or was already gone.
    bool remove_name();

private:
    uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    int handle_ = -1;
    std::string name_;
};

// Removes a name without mapping it (tests and clean-up). True when the name
// was removed or was already gone.
bool remove_shared_memory_name(const std::string& name);

// True when an object is at the name.
bool shared_memory_name_exists(const std::string& name);

// The system's error number for an object at the name that belongs to
// another user.
extern const int kErrorNotOwner;

}  // namespace platform
