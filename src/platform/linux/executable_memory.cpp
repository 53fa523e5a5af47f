// Run-time code blocks: anonymous mappings, read-write, then read-execute.
#include "platform/executable_memory.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace platform {

CodeBlock::~CodeBlock() { release(); }

CodeBlock::CodeBlock(CodeBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      executable_(std::exchange(other.executable_, false)) {}

CodeBlock& CodeBlock::operator=(CodeBlock&& other) noexcept {
    if (this != &other) {
        // The block held so far is unmapped before data_ is overwritten, since data_ is the only
        // record of its address.
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        executable_ = std::exchange(other.executable_, false);
    }
    return *this;
}

bool CodeBlock::allocate(std::size_t bytes, std::string& error) {
    // Any earlier block goes first, so a failed mmap leaves the object empty rather than holding
    // old code.
    release();
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages and counts 0 as 1, because mmap refuses a length of 0. With
    // 4096-byte pages, 0 gives 4096 and 4097 gives 8192.
    const std::size_t size = ((bytes == 0 ? 1 : bytes) + page - 1) / page * page;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        error = std::string("mmap failed: ") + std::strerror(errno);
        return false;
    }
    data_ = static_cast<uint8_t*>(p);
    size_ = size;
    executable_ = false;
    return true;
}

bool CodeBlock::make_executable(std::string& error) {
    if (data_ == nullptr) {
        error = "no code block";
        return false;
    }
    // Write access ends as execute access begins, so the code must be in place before this call; a
    // later write through data_ would fault.
    if (::mprotect(data_, size_, PROT_READ | PROT_EXEC) != 0) {
        error = std::string("mprotect failed: ") + std::strerror(errno);
        return false;
    }
    executable_ = true;
    return true;
}

void CodeBlock::release() {
    if (data_ != nullptr) ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
    executable_ = false;
}

}  // namespace platform
