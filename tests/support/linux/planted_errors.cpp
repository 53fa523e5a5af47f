/*
 * Gives the planted errors their Linux errno values.
 */
#include "planted_errors.h"

#include <cerrno>

namespace kvtest {

const int kPlantedReadOnly = EROFS;
const int kPlantedCrossDevice = EXDEV;
const int kPlantedBusy = EBUSY;

}  // namespace kvtest
