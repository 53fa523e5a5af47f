// The SDL2 table is filled from a library found by name; these tests point
// the name at stand-in libraries. The table is process-wide, so the order of
// the cases matters: every failing case runs before the one that succeeds.
#include <gtest/gtest.h>

#include "desktop/sdl_entry_points.h"
#include "platform/dynamic_library.h"
#include "platform/sdl_library.h"

namespace {
using namespace qova::kelvane::recomp;

// The name the system's own SDL2 library is found by: the soname on Linux,
// the DLL's file name on Windows.
#ifdef _WIN32
constexpr const char* kSystemSdl2Name = "SDL2.dll";
#else
constexpr const char* kSystemSdl2Name = "libSDL2-2.0.so.0";
#endif

TEST(SdlLoader, DefaultNameIsTheSystemsOwn) {
    EXPECT_EQ(sdl2_library_name(), kSystemSdl2Name);
}

TEST(SdlLoader, Failures) {
    struct Case {
        const char* library;
        const char* error;
    } cases[] = {
        {"/nonexistent/libSDL2-2.0.so.0", "/nonexistent/libSDL2-2.0.so.0 could not be loaded"},
        {KV_SDL_STUB_MISSING, "SDL2 missing SDL_GL_GetDrawableSize"},
        // A failed call leaves the table incomplete: the same failure again.
        {KV_SDL_STUB_MISSING, "SDL2 missing SDL_GL_GetDrawableSize"},
    };
    for (const Case& c : cases) {
        set_sdl2_library_name(c.library);
        std::string error;
        EXPECT_FALSE(load_sdl2(error)) << c.library;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(sdl().module, nullptr);
        EXPECT_EQ(sdl().Init, nullptr);
    }
}

TEST(SdlLoader, CompleteLibraryFillsTheTableOnce) {
    set_sdl2_library_name(KV_SDL_STUB_FULL);
    std::string error;
    ASSERT_TRUE(load_sdl2(error)) << error;
    EXPECT_NE(sdl().Init, nullptr);
    EXPECT_NE(sdl().GL_GetDrawableSize, nullptr);
    EXPECT_EQ(sdl().Init, reinterpret_cast<decltype(sdl().Init)>(platform::find_library_symbol(sdl().module, "SDL_Init")));
    auto* loads = static_cast<int*>(platform::find_library_symbol(sdl().module, "kv_stub_loads"));
    ASSERT_NE(loads, nullptr);
    EXPECT_EQ(*loads, 1);
    // A second call does not look for the library again, even under another name.
    set_sdl2_library_name("/nonexistent/libSDL2-2.0.so.0");
    EXPECT_TRUE(load_sdl2(error));
    EXPECT_EQ(*loads, 1);
}

// Audio asks the same loader for the library: it gets the window's handle,
// and giving its use up leaves the window's table working.
TEST(SdlLoader, OtherUsersShareTheOneOpenOfTheLibrary) {
    set_sdl2_library_name(KV_SDL_STUB_FULL);
    std::string error;
    ASSERT_TRUE(load_sdl2(error)) << error;
    platform::LibraryHandle again = platform::open_sdl_library(KV_SDL_STUB_FULL);
    EXPECT_EQ(again, sdl().module);
    platform::close_sdl_library(again);
    EXPECT_EQ(platform::find_library_symbol(sdl().module, "SDL_Init"), reinterpret_cast<void*>(sdl().Init));
}

}  // namespace
