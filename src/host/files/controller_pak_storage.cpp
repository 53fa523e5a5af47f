/*
 * Keeps the Controller Pak image in memory and in step with its file. Loading fills the image and
 * remembers the resolved path; reads are then served from memory, while each accepted write builds
 * a changed copy, sends it through a temporary file and a rename, and only then adopts it. One
 * mutex covers the image, the path and the disk work, so writes happen one after another. The free
 * functions at the end pass calls to a single process-wide storage.
 */
#include "host/files/controller_pak_storage.h"

#include <cstring>
#include <memory>

#include "host/files/host_file_io.h"
#include "platform/file_system.h"
#include "platform/system_errors.h"

namespace qova::kelvane {
namespace {

// Offset is checked first so that the subtraction cannot wrap, and offset + length is never
// formed, so huge values cannot overflow. At offset 32736 a length of 32 fits and 33 does not;
// offset 32768 is accepted only with length 0. The data pointer must be non-null even then.
bool range_ok(int32_t channel, bool present, const void* data, uint64_t offset, uint64_t length) {
    return channel == 0 && present && data != nullptr && offset <= kControllerPakSize &&
           length <= kControllerPakSize - offset;
}

// The helpers' errors are full sentences, but write puts them in parentheses inside a longer one,
// where the stop would be out of place.
std::string without_final_stop(std::string text) {
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

}  // namespace

bool write_temporary_controller_pak(const std::filesystem::path& target, const uint8_t* image,
                                    std::filesystem::path& temporary, std::string& error) {
    platform::FileSystem& fs = platform::file_system();
    platform::FileHandle handle;
    std::filesystem::path name;
    int result = platform::create_temporary_sibling(target, name, handle);
    if (result == platform::kErrorExists) {
        error = "Could not reserve a unique temporary Controller Pak filename.";
        return false;
    }
    if (result != 0) {
        error = "Could not create a temporary Controller Pak file.";
        return false;
    }
    result = fs.write_all(handle, image, kControllerPakSize);
    // The data is flushed before the file is renamed, so the pak's name never comes to point at
    // contents that were not yet written out.
    if (result == 0) result = fs.sync(handle);
    int close_result = fs.close(handle);
    // The file is closed whatever happened before, and the earliest error is the one reported. A
    // failing close alone also counts as a failed write.
    if (result == 0) result = close_result;
    if (result != 0) {
        fs.remove_file(name);
        error = "Temporary Controller Pak could not be written completely (" + platform::describe_system_error(result) +
                ").";
        return false;
    }
    temporary = name;
    return true;
}

bool install_controller_pak(const std::filesystem::path& temporary, const std::filesystem::path& target,
                            bool replace, std::string& error, bool* target_replaced) {
    platform::FileSystem& fs = platform::file_system();
    if (target_replaced) *target_replaced = false;
    // Both files have to be on the same file system for a rename, which holds because the
    // temporary file is made beside the target.
    int result = replace ? fs.rename_replace(temporary, target) : fs.rename_no_replace(temporary, target);
    if (result != 0) {
        fs.remove_file(temporary);
        error = "Could not atomically install Controller Pak (" + platform::describe_system_error(result) + ").";
        return false;
    }
    // The move is complete only once the folder entry is on disk.
    result = fs.sync_folder(parent_folder_of(target));
    if (result != 0) {
        // The temporary name is gone by now, so there is nothing to delete. The caller needs this
        // flag because the false result alone would suggest that the old file is still there.
        if (target_replaced) *target_replaced = true;
        error = "Could not atomically install Controller Pak (" + platform::describe_system_error(result) + ").";
        return false;
    }
    return true;
}

bool ControllerPakStorage::load(const std::filesystem::path& pak_path, std::string& error) {
    std::lock_guard guard(lock_);
    const char* size_error = "controller pak must be exactly 32,768 bytes";
    std::filesystem::path resolved;
    // Resolving fails for a file that does not exist, which is why a missing pak gets the size
    // message.
    if (platform::file_system().canonical_path(pak_path, resolved) != 0) {
        error = size_error;
        return false;
    }
    platform::FileSystem& fs = platform::file_system();
    platform::FileHandle handle;
    uint64_t size = 0;
    if (fs.open_regular_for_read(resolved, handle, size) != 0 || size != kControllerPakSize) {
        if (handle.valid()) fs.close(handle);
        error = size_error;
        return false;
    }
    // Read into a local image first: the members change only after a complete read, so a failed
    // load leaves the earlier state as it was.
    ControllerPakImage loaded{};
    std::size_t got = 0;
    int result = fs.read_full(handle, loaded.data(), loaded.size(), got);
    fs.close(handle);
    if (result != 0 || got != kControllerPakSize) {
        error = "controller pak could not be read";
        return false;
    }
    image_ = loaded;
    path_ = resolved;
    pak_present_ = 1;
    controller_present_ = 1;
    return true;
}

void ControllerPakStorage::use_no_pak() {
    std::lock_guard guard(lock_);
    // Clearing this flag is enough to make range_ok refuse every read and write; the image and
    // path are not touched.
    pak_present_ = 0;
    controller_present_ = 1;
}

bool ControllerPakStorage::read(int32_t channel, uint64_t offset, uint8_t* data, uint64_t length) {
    std::lock_guard guard(lock_);
    if (!range_ok(channel, pak_present_ != 0, data, offset, length)) return false;
    // A zero-length read copies nothing but still succeeds and is counted.
    if (length) std::memcpy(data, image_.data() + offset, length);
    read_count_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool ControllerPakStorage::write(int32_t channel, uint64_t offset, const uint8_t* data, uint64_t length) {
    // These outlive the locked block below. The recorder is called after the mutex is released, so
    // it may call back into this storage, for example pak_path(), without deadlocking on the
    // non-recursive mutex.
    std::string reason;
    std::filesystem::path path;
    PakFailureRecorder recorder;
    {
        std::lock_guard guard(lock_);
        // A request out of range, or with no pak, is refused without telling the recorder; only
        // failures to update the file are reported.
        if (!range_ok(channel, pak_present_ != 0, data, offset, length)) return false;
        // The change is made on a copy, so image_ still matches the file if the disk work fails.
        // Even a write of zero bytes goes on to rewrite the whole file.
        ControllerPakImage next = image_;
        if (length) std::memcpy(next.data() + offset, data, length);

        platform::FileSystem& fs = platform::file_system();
        platform::FileStatus status;
        std::string error;
        std::filesystem::path temporary;
        bool replaced = false;
        // The replacing rename would succeed even if the pak had been deleted, so the file is
        // checked first: one that has vanished or changed size is reported, not silently
        // recreated.
        if (fs.status(path_, true, status) != 0 || status.kind != platform::FileKind::Regular ||
            status.size != kControllerPakSize) {
            reason = "the file is missing or is no longer exactly 32,768 bytes";
        } else if (!write_temporary_controller_pak(path_, next.data(), temporary, error)) {
            reason = without_final_stop(error);
        } else if (!install_controller_pak(temporary, path_, true, error, &replaced)) {
            reason = without_final_stop(error);
            // The rename happened: the file holds the new bytes, so must the image.
            if (replaced) {
                image_ = next;
                write_count_.fetch_add(1, std::memory_order_relaxed);
            }
        } else {
            image_ = next;
            write_count_.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        // Copied while the lock is held, since set_failure_recorder or load could change the
        // members once it is released.
        path = path_;
        recorder = recorder_;
    }
    if (recorder) {
        recorder(kControllerPakWriteFailed, "The Controller Pak file " + path.string() + " could not be updated (" +
                                                reason + "); saves made from now on are not being kept.");
    }
    // Also returned when the rename succeeded and only the folder flush failed; the image and
    // write count have then already moved on.
    return false;
}

void ControllerPakStorage::set_failure_recorder(PakFailureRecorder recorder) {
    std::lock_guard guard(lock_);
    // An empty function is allowed and turns reporting off, because write tests the recorder
    // before calling it.
    recorder_ = std::move(recorder);
}

std::filesystem::path ControllerPakStorage::pak_path() const {
    std::lock_guard guard(lock_);
    return path_;
}

// Returns a copy made before the guard lets go of the lock, so a write running at the same time
// cannot leave it half changed.
ControllerPakImage ControllerPakStorage::image() const {
    std::lock_guard guard(lock_);
    return image_;
}

ControllerPakStorage& controller_pak_storage() {
    // Built on the first call, which the language makes safe when several threads arrive together.
    static ControllerPakStorage storage;
    return storage;
}

void reset_controller_pak_storage_for_testing() {
    // A mutex and atomics cannot be assigned: the storage is made again in place.
    ControllerPakStorage& storage = controller_pak_storage();
    // The new object takes the same address, so references obtained earlier from
    // controller_pak_storage() still refer to the storage. No other thread may be using it between
    // these two calls.
    std::destroy_at(&storage);
    std::construct_at(&storage);
}

bool read_controller_pak(int32_t channel, uint64_t offset, uint8_t* data, uint64_t length) {
    return controller_pak_storage().read(channel, offset, data, length);
}

bool write_controller_pak(int32_t channel, uint64_t offset, const uint8_t* data, uint64_t length) {
    return controller_pak_storage().write(channel, offset, data, length);
}

bool load_controller_pak_for_run(bool no_pak, const std::filesystem::path& pak_path, std::string& error) {
    ControllerPakStorage& storage = controller_pak_storage();
    // Tested before the path, so when both are given the file is not opened.
    if (no_pak) {
        storage.use_no_pak();
        return true;
    }
    if (pak_path.empty()) return true;  // neither a controller nor a pak
    return storage.load(pak_path, error);
}

}  // namespace qova::kelvane
