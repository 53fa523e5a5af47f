#pragma once
// The renderer's SDL2 entry points, resolved at run time from the SDL2 shared
// library by name. The program does not link against SDL2: a machine without
// it still starts, and the game window's failure says what is missing. Window,
// input and OpenGL code calls SDL only through this table; audio output keeps
// a table of its own, resolved from the same process-wide open of the library
// (platform/sdl_library.h).
#include <SDL2/SDL.h>

#include <string>

namespace qova::kelvane::recomp {

// One pointer per entry point, in the order the loader resolves them. All are
// null until the first successful load; after it they stay valid for the rest
// of the process (the library is never unloaded).
struct SdlEntryPoints {
    void* module = nullptr;
    decltype(&::SDL_Init) Init = nullptr;
    decltype(&::SDL_Quit) Quit = nullptr;
    decltype(&::SDL_GetError) GetError = nullptr;
    decltype(&::SDL_PollEvent) PollEvent = nullptr;
    decltype(&::SDL_GetKeyboardState) GetKeyboardState = nullptr;
    decltype(&::SDL_GetRelativeMouseState) GetRelativeMouseState = nullptr;
    decltype(&::SDL_SetRelativeMouseMode) SetRelativeMouseMode = nullptr;
    decltype(&::SDL_NumJoysticks) NumJoysticks = nullptr;
    decltype(&::SDL_IsGameController) IsGameController = nullptr;
    decltype(&::SDL_JoystickNameForIndex) JoystickNameForIndex = nullptr;
    decltype(&::SDL_GameControllerNameForIndex) GameControllerNameForIndex = nullptr;
    decltype(&::SDL_GameControllerOpen) GameControllerOpen = nullptr;
    decltype(&::SDL_GameControllerClose) GameControllerClose = nullptr;
    decltype(&::SDL_GameControllerGetAttached) GameControllerGetAttached = nullptr;
    decltype(&::SDL_GameControllerName) GameControllerName = nullptr;
    decltype(&::SDL_GameControllerGetJoystick) GameControllerGetJoystick = nullptr;
    decltype(&::SDL_JoystickInstanceID) JoystickInstanceID = nullptr;
    decltype(&::SDL_GameControllerGetButton) GameControllerGetButton = nullptr;
    decltype(&::SDL_GameControllerGetAxis) GameControllerGetAxis = nullptr;
    decltype(&::SDL_GameControllerUpdate) GameControllerUpdate = nullptr;
    decltype(&::SDL_CreateWindow) CreateSdlWindow = nullptr;  // CreateWindow is a system header's macro
    decltype(&::SDL_SetWindowSize) SetWindowSize = nullptr;
    decltype(&::SDL_SetWindowFullscreen) SetWindowFullscreen = nullptr;
    decltype(&::SDL_GetWindowFlags) GetWindowFlags = nullptr;
    decltype(&::SDL_GetWindowDisplayIndex) GetWindowDisplayIndex = nullptr;
    decltype(&::SDL_GetCurrentDisplayMode) GetCurrentDisplayMode = nullptr;
    decltype(&::SDL_DestroyWindow) DestroyWindow = nullptr;
    decltype(&::SDL_GL_SetAttribute) GL_SetAttribute = nullptr;
    decltype(&::SDL_GL_CreateContext) GL_CreateContext = nullptr;
    decltype(&::SDL_GL_MakeCurrent) GL_MakeCurrent = nullptr;
    decltype(&::SDL_GL_GetProcAddress) GL_GetProcAddress = nullptr;
    decltype(&::SDL_GL_SetSwapInterval) GL_SetSwapInterval = nullptr;
    decltype(&::SDL_GL_SwapWindow) GL_SwapWindow = nullptr;
    decltype(&::SDL_GL_DeleteContext) GL_DeleteContext = nullptr;
    decltype(&::SDL_GetWindowSize) GetWindowSize = nullptr;
    decltype(&::SDL_GL_GetDrawableSize) GL_GetDrawableSize = nullptr;
};

// The process-wide table. Read it only after `load_sdl2` returned true.
const SdlEntryPoints& sdl();

// Test seam: while a table is set, sdl() answers it and load_sdl2 succeeds
// at once without touching the library, so the window and input code runs
// against a stand-in. Null returns to the loaded table. The table must
// outlive its use.
void set_sdl_entry_points_for_testing(const SdlEntryPoints* table);

// The file name the loader opens: the system's SDL2 file name
// (platform::sdl_library_file_name()), found the system's usual way. Tests
// point it at a stand-in library before the first load.
void set_sdl2_library_name(std::string name);
std::string sdl2_library_name();

// Fills the table. True when every entry point is present (at once when the
// table is already complete). False with "<library> could not be loaded" or
// "SDL2 missing <entry point>" (the first one missing; later ones are not
// looked up). A failed call leaves the table incomplete and unloads the
// library again, so a later call tries afresh.
bool load_sdl2(std::string& error);

// SDL's own error text, or "SDL2 error unavailable" when none can be had.
std::string sdl_error_text();

}  // namespace qova::kelvane::recomp
