/*
 * Lets libzip read an archive through the file service, by way of a callback that libzip drives
 * with commands. The opening function puts the file, its size, the read position and the last
 * error into a heap record, which the callback receives with each command. Once the source exists,
 * the free command closes the file and deletes the record; before that, the opening function has
 * to clean up itself.
 */
#include "mods/zip_file_source.h"

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/file_system.h"
#include "platform/system_errors.h"

namespace recomp::mods {
namespace {

struct OpenArchiveFile {
    platform::FileHandle file;
    uint64_t size = 0;
    uint64_t position = 0;
    // Initialized after the file has opened, which is why the first failure path deletes the
    // record without finishing it.
    zip_error_t error;
};

zip_int64_t serve(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* source = static_cast<OpenArchiveFile*>(state);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            source->position = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            // The comparison keeps the unsigned subtraction from wrapping when the position lies
            // past the size.
            const uint64_t left = source->position < source->size ? source->size - source->position : 0;
            // The count is returned as a signed number, hence the third limit. With size 100,
            // position 90 and length 64, 10 bytes are asked for.
            const std::size_t want = static_cast<std::size_t>(
                std::min<uint64_t>({length, left, static_cast<uint64_t>(std::numeric_limits<zip_int64_t>::max())}));
            std::size_t got = 0;
            if (const int e = platform::file_system().read_at(source->file, source->position, data, want, got)) {
                zip_error_set(&source->error, ZIP_ER_READ, e);
                return -1;
            }
            source->position += got;
            return static_cast<zip_int64_t>(got);
        }
        case ZIP_SOURCE_CLOSE:
            // The file stays open, since libzip may open the same source again; the free command
            // closes it.
            return 0;
        case ZIP_SOURCE_STAT: {
            // Yields null, with the error set, when libzip's buffer is too small for the record.
            zip_stat_t* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error);
            if (!stat) return -1;
            zip_stat_init(stat);
            stat->size = source->size;
            stat->comp_size = source->size;
            stat->comp_method = ZIP_CM_STORE;
            stat->encryption_method = ZIP_EM_NONE;
            stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&source->error, data, length);
        case ZIP_SOURCE_FREE:
            platform::file_system().close(source->file);
            zip_error_fini(&source->error);
            delete source;
            return 0;
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t to =
                zip_source_seek_compute_offset(source->position, source->size, data, length, &source->error);
            // An offset outside the file is refused with the error already set, and the position
            // stays where it was.
            if (to < 0) return -1;
            source->position = static_cast<uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(source->position);
        case ZIP_SOURCE_SUPPORTS:
            // The list ends at -1. It names no write command, so libzip treats the source as
            // read-only.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                                  ZIP_SOURCE_SUPPORTS, -1);
        default:
            zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

}  // namespace

zip_source* open_zip_file_source(const std::filesystem::path& path, int& zip_error) {
    platform::FileSystem& fs = platform::file_system();
    auto* source = new OpenArchiveFile;
    if (const int e = fs.open_regular_for_read(path, source->file, source->size)) {
        delete source;
        zip_error = e == platform::kErrorMissing ? ZIP_ER_NOENT : ZIP_ER_OPEN;
        return nullptr;
    }
    zip_error_init(&source->error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* made = zip_source_function_create(serve, source, &error);
    if (!made) {
        // No source took over the record, so its file, its error and its memory are released here,
        // after the code has been copied out.
        zip_error = zip_error_code_zip(&error);
        zip_error_fini(&error);
        fs.close(source->file);
        zip_error_fini(&source->error);
        delete source;
        return nullptr;
    }
    zip_error_fini(&error);
    return made;
}

}  // namespace recomp::mods
