// The system's error numbers are errno values here.
#include "platform/system_errors.h"

#include <cerrno>
#include <cstring>

namespace platform {

// FileSystem's methods return errno values, so their results can be compared directly with these
// constants.
const int kErrorExists = EEXIST;
const int kErrorMissing = ENOENT;
const int kErrorNotFolder = ENOTDIR;
const int kErrorIsFolder = EISDIR;
const int kErrorInvalid = EINVAL;
const int kErrorLinkLoop = ELOOP;
const int kErrorAccessDenied = EACCES;
const int kErrorTooLarge = EFBIG;
const int kErrorNoSpace = ENOSPC;
const int kErrorIo = EIO;

// The text is copied into a string because strerror may reuse its buffer on a later call.
std::string system_error_text(int error) { return std::strerror(error); }

}  // namespace platform
