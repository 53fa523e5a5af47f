// The error box helper: shows one SDL error box, its caption and message the
// two arguments, and ends when the box is closed: status 0 when it was shown
// and closed, 1 when it could not be shown, 2 on a wrong call.
#include "desktop/sdl_message_box.h"
#include "platform/child_processes.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    // SDL draws the box in a child process of its own: it ends with this one,
    // which the game ends when the player quits.
    platform::end_children_with_their_parent();
    return qova::kelvane::recomp::show_sdl_error_box(argv[1], argv[2]) ? 0 : 1;
}
