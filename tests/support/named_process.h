#pragma once
// A process that idles under a program name of the test's choosing (a copy
// of an idle program, named so), until the object ends it: for tests of what
// the system's own process list shows.
#include <filesystem>
#include <string>

namespace kvtest {

class NamedProcess {
public:
    // Copies the idle program to `folder`/`name` and starts it; it is in the
    // system's process list once this returns (started() says whether it ran).
    NamedProcess(const std::filesystem::path& folder, const std::string& name);
    ~NamedProcess();
    NamedProcess(const NamedProcess&) = delete;
    NamedProcess& operator=(const NamedProcess&) = delete;

    bool started() const { return id_ != 0; }
    unsigned long id() const { return id_; }

private:
    unsigned long id_ = 0;
    void* handle_ = nullptr;  // the system's handle of the process, where it has one
};

}  // namespace kvtest
