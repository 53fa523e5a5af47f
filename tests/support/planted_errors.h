#pragma once
// System errors that tests plant in a file operation (through a faulty file
// service) to fake a failure, named once for every system. Each is the
// number the system being built for gives that failure, so what the program
// makes of it (a message "system error N: <the system's text>", a choice
// between the errors it tells apart) is what it makes of a real one. The
// errors the program itself tells apart are named in platform/system_errors.h;
// these are the ones only a test needs a name for.

namespace kvtest {

// The storage is read-only (a folder cannot be made, a file cannot be written).
extern const int kPlantedReadOnly;
// A rename between two volumes.
extern const int kPlantedCrossDevice;
// The file is in use by someone else (a rename over it is refused).
extern const int kPlantedBusy;

}  // namespace kvtest
