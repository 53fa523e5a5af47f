#pragma once
// A value in memory that a child process shares with its parent: what the child
// writes there, the parent reads after the child has ended (or while it runs,
// for a value made to be read so, like an atomic).
//
// The page is a named shared-memory object, so it works for every kind of
// child (child_process.h, child_case.h): a copy of this process has it mapped
// already, and a child that runs the case again from its start opens its
// parent's page when it makes the page at the same point of the case (the
// name tells the case's first process and how many pages the case made
// before). The parent makes it fresh (`T{}`) and removes it when it goes; a
// child only maps it.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "child_case.h"
#include "platform/shared_memory.h"

namespace kvtest {

// The name of the next page the running case makes ("/" and a name of its
// own, per case, in the case's first process and in its children alike).
std::string next_shared_page_name();

template <typename T>
class SharedPage {
public:
    SharedPage() {
        const std::string name = next_shared_page_name();
        owner_ = !is_child_case();
        platform::SharedMemoryFailure failure;
        const auto how = owner_ ? platform::SharedMemoryCreate::create_new : platform::SharedMemoryCreate::open_or_create;
        if (!region_.create(name, sizeof(T), how, failure)) {
            ADD_FAILURE() << "no shared page " << name << ": " << platform::shared_memory_step_name(failure.step)
                          << " failed (" << failure.code << ")";
            owner_ = false;
            return;
        }
        value_ = owner_ ? new (region_.data()) T{} : std::launder(reinterpret_cast<T*>(region_.data()));
    }
    ~SharedPage() {
        if (owner_) region_.remove_name();
    }
    SharedPage(const SharedPage&) = delete;
    SharedPage& operator=(const SharedPage&) = delete;

    T* get() const { return value_; }  // null when no memory could be mapped
    T* operator->() const { return value_; }
    T& operator*() const { return *value_; }

private:
    platform::SharedMemoryRegion region_;
    T* value_ = nullptr;
    bool owner_ = false;
};

}  // namespace kvtest
