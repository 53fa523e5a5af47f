/*
 * Opens the SDL2 library on demand, looks up its entry points by name into a local table, and
 * copies that table to the process-wide one only when no lookup failed. Readers go through sdl(),
 * which takes no lock, so load_sdl2 has to return true before anything calls through the result. A
 * test table, while set, wins in both functions. One mutex covers the library name, the completion
 * flag and the load itself.
 */
#include "desktop/sdl_entry_points.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/dynamic_library.h"
#include "platform/sdl_library.h"

namespace qova::kelvane::recomp {
namespace {

// The loaded library itself: SDL is opened once per process and its entry
// points are that library's, so their table is process-wide like the library,
// shared by every renderer; a test may put its own in front of it.
SdlEntryPoints g_table;
// Stored with release and loaded with acquire, so a thread that sees the pointer also sees the
// table contents written before it was set.
std::atomic<const SdlEntryPoints*> g_override{nullptr};
// Guarded by g_mutex. Once true it stays true, so g_table is written at most once.
bool g_complete = false;
std::mutex g_mutex;
// A function-local static, so the platform is asked for the name at first use and not during
// static initialization. It returns a reference, so callers hold g_mutex while they use it.
std::string& library_name() {
    static std::string name = platform::sdl_library_file_name();
    return name;
}

template <typename F>
bool resolve(platform::LibraryHandle module, F& slot, const char* name, std::string& error) {
    void* address = platform::find_library_symbol(module, name);
    if (!address) {
        error = std::string("SDL2 missing ") + name;
        return false;
    }
    // F is deduced from the table field, so the cast gives the type the SDL header declares; a
    // failed lookup leaves the slot as it was.
    slot = reinterpret_cast<F>(address);
    return true;
}

bool resolve_all(SdlEntryPoints& t, std::string& error) {
    void* m = t.module;
// The return inside the macro leaves resolve_all itself, so the order of the lines below decides
// which missing name is reported.
#define KV_SDL(field, name) \
    if (!resolve(m, t.field, name, error)) return false;
    KV_SDL(Init, "SDL_Init")
    KV_SDL(Quit, "SDL_Quit")
    KV_SDL(GetError, "SDL_GetError")
    KV_SDL(PollEvent, "SDL_PollEvent")
    KV_SDL(GetKeyboardState, "SDL_GetKeyboardState")
    KV_SDL(GetRelativeMouseState, "SDL_GetRelativeMouseState")
    KV_SDL(SetRelativeMouseMode, "SDL_SetRelativeMouseMode")
    KV_SDL(NumJoysticks, "SDL_NumJoysticks")
    KV_SDL(IsGameController, "SDL_IsGameController")
    KV_SDL(JoystickNameForIndex, "SDL_JoystickNameForIndex")
    KV_SDL(GameControllerNameForIndex, "SDL_GameControllerNameForIndex")
    KV_SDL(GameControllerOpen, "SDL_GameControllerOpen")
    KV_SDL(GameControllerClose, "SDL_GameControllerClose")
    KV_SDL(GameControllerGetAttached, "SDL_GameControllerGetAttached")
    KV_SDL(GameControllerName, "SDL_GameControllerName")
    KV_SDL(GameControllerGetJoystick, "SDL_GameControllerGetJoystick")
    KV_SDL(JoystickInstanceID, "SDL_JoystickInstanceID")
    KV_SDL(GameControllerGetButton, "SDL_GameControllerGetButton")
    KV_SDL(GameControllerGetAxis, "SDL_GameControllerGetAxis")
    KV_SDL(GameControllerUpdate, "SDL_GameControllerUpdate")
    KV_SDL(CreateSdlWindow, "SDL_CreateWindow")
    KV_SDL(SetWindowSize, "SDL_SetWindowSize")
    KV_SDL(SetWindowFullscreen, "SDL_SetWindowFullscreen")
    KV_SDL(GetWindowFlags, "SDL_GetWindowFlags")
    KV_SDL(GetWindowDisplayIndex, "SDL_GetWindowDisplayIndex")
    KV_SDL(GetCurrentDisplayMode, "SDL_GetCurrentDisplayMode")
    KV_SDL(DestroyWindow, "SDL_DestroyWindow")
    KV_SDL(GL_SetAttribute, "SDL_GL_SetAttribute")
    KV_SDL(GL_CreateContext, "SDL_GL_CreateContext")
    KV_SDL(GL_MakeCurrent, "SDL_GL_MakeCurrent")
    KV_SDL(GL_GetProcAddress, "SDL_GL_GetProcAddress")
    KV_SDL(GL_SetSwapInterval, "SDL_GL_SetSwapInterval")
    KV_SDL(GL_SwapWindow, "SDL_GL_SwapWindow")
    KV_SDL(GL_DeleteContext, "SDL_GL_DeleteContext")
    KV_SDL(GetWindowSize, "SDL_GetWindowSize")
    KV_SDL(GL_GetDrawableSize, "SDL_GL_GetDrawableSize")
#undef KV_SDL
    return true;
}

}  // namespace

const SdlEntryPoints& sdl() {
    const SdlEntryPoints* table = g_override.load(std::memory_order_acquire);
    return table ? *table : g_table;
}

void set_sdl_entry_points_for_testing(const SdlEntryPoints* table) {
    g_override.store(table, std::memory_order_release);
}

void set_sdl2_library_name(std::string name) {
    std::lock_guard lock(g_mutex);
    library_name() = std::move(name);
}

std::string sdl2_library_name() {
    std::lock_guard lock(g_mutex);
    return library_name();
}

bool load_sdl2(std::string& error) {
    if (g_override.load(std::memory_order_acquire)) return true;
    std::lock_guard lock(g_mutex);
    // A caller that waited on the mutex while another thread loaded ends here. A library name set
    // after that point no longer has an effect.
    if (g_complete) return true;
    SdlEntryPoints table;
    table.module = platform::open_sdl_library(library_name());
    if (!table.module) {
        // Reads library_name() directly: sdl2_library_name() would lock g_mutex a second time on
        // this thread, which std::mutex does not allow.
        error = library_name() + " could not be loaded";
        return false;
    }
    if (!resolve_all(table, error)) {
        // Nothing may call through a half-filled table; drop our reference so
        // a later attempt starts from the same state.
        platform::close_sdl_library(table.module);
        return false;
    }
    g_table = table;
    g_complete = true;
    return true;
}

std::string sdl_error_text() {
    const SdlEntryPoints& table = sdl();
    // GetError is still null when no load has succeeded, for example while reporting a load
    // failure.
    const char* text = table.GetError ? table.GetError() : nullptr;
    if (!text || !*text) return "SDL2 error unavailable";
    return text;
}

}  // namespace qova::kelvane::recomp
