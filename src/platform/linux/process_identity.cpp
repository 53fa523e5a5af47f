/*
 * Reports the process id, the kernel's id for the calling thread, and the effective user id.
 */
#include "platform/process_identity.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

uint32_t current_process_id() { return static_cast<uint32_t>(getpid()); }

int current_thread_id() { return static_cast<int>(syscall(SYS_gettid)); }

uint32_t effective_user_id() { return static_cast<uint32_t>(geteuid()); }

}  // namespace platform
