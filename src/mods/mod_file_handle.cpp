/*
 * Opens a zip archive or a folder and reads whole files out of it by name. The two zip openers
 * check the size, give libzip a source and wrap the resulting archive in a handle, whose
 * destructor discards it. A zip read finds the entry, bounds its declared size, fills a buffer and
 * then confirms the end; a failure at any step gives no bytes and `exists` false. The folder
 * handle keeps the same contract through the platform's file functions.
 */
#include "mods/mod_file_handle.h"

#include <zip.h>

#include "mods/zip_file_source.h"
#include "platform/file_system.h"

namespace recomp::mods {
namespace {

// open_mod_at_path casts a nonzero code straight to ModOpenResult, so these numbers must agree
// with that enum.
constexpr int kOpened = 0;
constexpr int kFileError = 3;
constexpr int kInvalidZip = 4;
// The smallest zip archive: its end-of-central-directory record.
constexpr uint64_t kZipEndRecordBytes = 22;

// Trouble getting at the bytes gives 3; everything else, such as ZIP_ER_NOZIP, falls to the
// default and gives 4.
int open_code_of(int zip_error) {
    switch (zip_error) {
        case ZIP_ER_OPEN:
        case ZIP_ER_READ:
        case ZIP_ER_SEEK:
        case ZIP_ER_MEMORY:
        case ZIP_ER_NOENT: return kFileError;
        default: return kInvalidZip;
    }
}

}  // namespace

int ZipModFileHandle::open_file(const std::filesystem::path& path, std::unique_ptr<ZipModFileHandle>& out) {
    // libzip takes an empty file for a new, empty archive: refuse anything
    // shorter than an end record before it looks.
    platform::FileStatus status;
    if (platform::file_system().status(path, true, status) != 0) return kFileError;
    if (status.kind != platform::FileKind::Regular) return kFileError;
    if (status.size < kZipEndRecordBytes) return kInvalidZip;
    int error = 0;
    zip_source_t* source = open_zip_file_source(path, error);
    if (!source) return open_code_of(error);
    zip_error_t opening;
    zip_error_init(&opening);
    // On success the archive owns the source; on failure it is still ours, hence the
    // zip_source_free below.
    zip* archive = zip_open_from_source(source, ZIP_RDONLY, &opening);
    // Copied out before zip_error_fini, since the failure branch still needs the code.
    error = zip_error_code_zip(&opening);
    zip_error_fini(&opening);
    if (!archive) {
        zip_source_free(source);
        return open_code_of(error);
    }
    out.reset(new ZipModFileHandle(archive));
    return kOpened;
}

int ZipModFileHandle::open_memory(const void* data, std::size_t size, std::unique_ptr<ZipModFileHandle>& out) {
    if (size < kZipEndRecordBytes) return kInvalidZip;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free `data`: the bytes remain the caller's and are read during
    // later calls.
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
    if (!source) {
        zip_error_fini(&error);
        return kInvalidZip;
    }
    zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(source);
        return kInvalidZip;
    }
    out.reset(new ZipModFileHandle(archive));
    return kOpened;
}

ZipModFileHandle::~ZipModFileHandle() { zip_discard(archive_); }

std::vector<uint8_t> ZipModFileHandle::read_file(const std::string& name, bool& exists) {
    exists = false;
    // Raw means the name is compared with the stored bytes, without guessing an encoding.
    const zip_int64_t index = zip_name_locate(archive_, name.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return {};
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &stat) != 0) return {};
    // Checked before the buffer is allocated: a declared 64 MiB passes, one byte more reads as
    // absent.
    if (!(stat.valid & ZIP_STAT_SIZE) || stat.size > kMaxPackageFileBytes) return {};
    zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
    if (!file) return {};
    std::vector<uint8_t> bytes(static_cast<std::size_t>(stat.size));
    std::size_t got = 0;
    bool ok = true;
    // One zip_fread may return less than asked. A 0 here means the entry ended before its declared
    // size.
    while (got < bytes.size()) {
        const zip_int64_t n = zip_fread(file, bytes.data() + got, bytes.size() - got);
        if (n <= 0) {
            ok = false;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    // libzip checks the CRC only on the read after the last byte: read on to
    // the end, where a bad CRC is an error and extra data is a size mismatch.
    if (ok) {
        uint8_t extra = 0;
        ok = zip_fread(file, &extra, 1) == 0;
    }
    zip_fclose(file);
    if (!ok) return {};
    // An empty file also returns an empty vector, so callers must test `exists`, not the size.
    exists = true;
    return bytes;
}

// Looks only at the archive's directory, so it can be true for an entry that read_file then
// reports as absent.
bool ZipModFileHandle::file_exists(const std::string& name) {
    return zip_name_locate(archive_, name.c_str(), ZIP_FL_ENC_RAW) >= 0;
}

std::vector<uint8_t> LooseModFileHandle::read_file(const std::string& name, bool& exists) {
    exists = false;
    std::vector<uint8_t> bytes;
    // Only a regular file (never a folder, FIFO or device) up to the read limit.
    if (platform::read_whole_file(folder_ / name, bytes, kMaxPackageFileBytes) != 0) return {};
    exists = true;
    return bytes;
}

bool LooseModFileHandle::file_exists(const std::string& name) {
    platform::FileStatus status;
    return platform::file_system().status(folder_ / name, true, status) == 0 &&
           status.kind == platform::FileKind::Regular;
}

}  // namespace recomp::mods
