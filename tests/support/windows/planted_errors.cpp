#include "planted_errors.h"

#include <windows.h>

namespace kvtest {

const int kPlantedReadOnly = ERROR_WRITE_PROTECT;
const int kPlantedCrossDevice = ERROR_NOT_SAME_DEVICE;
// A file another program holds open without letting it be renamed over.
const int kPlantedBusy = ERROR_SHARING_VIOLATION;

}  // namespace kvtest
