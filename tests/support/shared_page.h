#pragma once
// A value in memory that a forked child shares with its parent: what the child
// writes there, the parent reads after the child has ended.
#include <sys/mman.h>

#include <new>

namespace kvtest {

template <typename T>
class SharedPage {
public:
    SharedPage() {
        page_ = ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (page_ != MAP_FAILED) value_ = new (page_) T{};
    }
    ~SharedPage() {
        if (page_ != MAP_FAILED) ::munmap(page_, sizeof(T));
    }
    SharedPage(const SharedPage&) = delete;
    SharedPage& operator=(const SharedPage&) = delete;

    T* get() const { return value_; }  // null when no memory could be mapped
    T* operator->() const { return value_; }

private:
    void* page_ = MAP_FAILED;
    T* value_ = nullptr;
};

}  // namespace kvtest
