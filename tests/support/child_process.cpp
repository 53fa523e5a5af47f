#include "child_process.h"

#include "platform/process_exit.h"
#include "run_time_limit.h"

int run_in_child_for(unsigned seconds, const std::function<int()>& body) {
    return run_in_child([&] {
        kvtest::end_process_after(seconds);
        const int status = body();
        platform::quick_exit_process(status == 0 && ::testing::Test::HasFailure() ? 1 : status);
    });
}
