#pragma once
// Memory for machine code made at run time. A block is first writable and not
// executable; once its code is written it is made executable and no longer
// writable. A block is never both at once.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class CodeBlock {
public:
    CodeBlock() = default;
    ~CodeBlock();
    CodeBlock(CodeBlock&& other) noexcept;
    CodeBlock& operator=(CodeBlock&& other) noexcept;
    CodeBlock(const CodeBlock&) = delete;
    CodeBlock& operator=(const CodeBlock&) = delete;

    // A fresh writable block of at least `bytes` (whole pages). False with
    // `error` filled when the system refuses.
    bool allocate(std::size_t bytes, std::string& error);
    // Makes the whole block executable and read-only. False with `error`.
    bool make_executable(std::string& error);

    uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool executable() const { return executable_; }
    void release();

private:
    uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool executable_ = false;
};

}  // namespace platform
