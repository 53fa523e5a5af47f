// Sleeps for two minutes: the program the Windows NamedProcess copies under
// the names a test wants to see in the process list.
#include <chrono>
#include <thread>

int main() {
    std::this_thread::sleep_for(std::chrono::minutes(2));
    return 0;
}
