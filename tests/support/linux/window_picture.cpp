/*
 * Takes the picture through x11_test and hands it on in kvtest's own type, moving the pixels.
 */
#include "window_picture.h"

#include "x11_window.h"

namespace kvtest {

WindowPicture capture_window_picture(const std::string& title) {
    x11_test::WindowPicture x11 = x11_test::capture_window(title);
    WindowPicture picture;
    picture.width = x11.width;
    picture.height = x11.height;
    picture.rgb = std::move(x11.rgb);
    return picture;
}

}  // namespace kvtest
