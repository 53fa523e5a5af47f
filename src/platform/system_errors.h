#pragma once
// Names for the system's own error numbers that callers tell apart. The file
// service and the whole-file operations return these numbers unchanged, so a
// message built from one ("system error 28: No space left on device") reads as
// the system reported it; the implementation for the system being built for
// gives each name its number.
#include <string>

namespace platform {

// The system's own text for `error` ("No space left on device"), in UTF-8.
std::string system_error_text(int error);

// Something is already at the name (a dangling link included).
extern const int kErrorExists;
// Nothing is at the name.
extern const int kErrorMissing;
// A part of the path before its last name is not a folder.
extern const int kErrorNotFolder;
// The path names a folder where a file was wanted.
extern const int kErrorIsFolder;
// The path names something the operation does not take (a FIFO, a device …).
extern const int kErrorInvalid;
// Links lead round in a circle, or too deep to follow.
extern const int kErrorLinkLoop;
// A file is larger than the operation allows.
extern const int kErrorTooLarge;
// The storage device is full.
extern const int kErrorNoSpace;
// The device failed to read or write.
extern const int kErrorIo;
// The user may not reach the path (a folder without search or read permission).
extern const int kErrorAccessDenied;

}  // namespace platform
