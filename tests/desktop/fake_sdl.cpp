/*
 * Answers SDL calls from plain fields in place of a real window system, so that a test can script
 * input and then look at what was asked for. The free functions below read and change the one
 * FakeSdl that fake_sdl() holds, and table() gathers them into an SdlEntryPoints, which install()
 * passes on. Pads travel through the SDL types as disguised FakePad pointers. A test sets fields
 * or queues events, runs the code under test, then reads the recorded calls and counters; nothing
 * here resets them between uses.
 */
#include "fake_sdl.h"

#include <algorithm>

namespace qova::kelvane::recomp::testing {
namespace {

// Only the addresses of these two matter: they serve as non-null window and context handles, and
// no function here reads through them.
int g_window_object = 0;
int g_context_object = 0;

FakeSdl& f() { return fake_sdl(); }
// Valid only for handles that fake_controller_open gave out, since those are FakePad addresses. A
// null handle would be dereferenced by the callers below.
FakePad* pad_of(SDL_GameController* c) { return reinterpret_cast<FakePad*>(c); }

int fake_init(Uint32) { return 0; }
void fake_quit() {}
const char* fake_get_error() { return "fake SDL error"; }

int fake_poll_event(SDL_Event* event) {
    if (f().events.empty()) return 0;
    // A null event is a peek, as in SDL: the answer is 1 and the queue stays as it was.
    if (event) {
        *event = f().events.front();
        f().events.pop_front();
    }
    return 1;
}

// Hands out the live array, so a key that a test sets later shows through a pointer fetched
// earlier. The reported count is a separate field and may be set below the array's size.
const Uint8* fake_keyboard_state(int* count) {
    if (count) *count = f().key_count;
    return f().keys.data();
}

Uint32 fake_relative_mouse_state(int* x, int* y) {
    if (x) *x = f().pending_dx;
    if (y) *y = f().pending_dy;
    // Reading uses up the motion, even for an axis whose pointer was null. With pending_dx at 5,
    // one read gives 5 and the next gives 0.
    f().pending_dx = f().pending_dy = 0;
    ++f().relative_reads;
    return f().mouse_buttons;
}

int fake_set_relative(SDL_bool on) {
    // Recorded before the refusal is looked at, so a refused request still appears in the list
    // while the mode keeps its former value.
    f().relative_calls.push_back(on == SDL_TRUE);
    if (f().refuse_relative) return -1;
    f().relative = on == SDL_TRUE;
    return 0;
}

int fake_num_joysticks() { return static_cast<int>(f().plugged.size()); }
FakePad* at(int index) {
    // Negative indices are turned away before the cast to size_t, which would make them huge.
    if (index < 0 || index >= static_cast<int>(f().plugged.size())) return nullptr;
    return f().plugged[static_cast<std::size_t>(index)];
}
SDL_bool fake_is_game_controller(int index) {
    FakePad* p = at(index);
    return p && p->mapping ? SDL_TRUE : SDL_FALSE;
}
// A pad without a mapping still has a joystick name; fake_controller_name_for_index gives null for
// it.
const char* fake_joystick_name_for_index(int index) {
    FakePad* p = at(index);
    return p ? p->name.c_str() : nullptr;
}
const char* fake_controller_name_for_index(int index) {
    FakePad* p = at(index);
    return p && p->mapping ? p->name.c_str() : nullptr;
}
SDL_GameController* fake_controller_open(int index) {
    FakePad* p = at(index);
    if (!p || !p->mapping) return nullptr;
    // Opening the same pad twice returns the same handle, so the count is what tells the two
    // apart.
    ++p->opens;
    return reinterpret_cast<SDL_GameController*>(p);
}
// Closing only counts. The pad lives on in all_pads, so a test can compare opens with closes
// afterwards.
void fake_controller_close(SDL_GameController* c) { ++pad_of(c)->closes; }
SDL_bool fake_attached(SDL_GameController* c) { return pad_of(c)->attached ? SDL_TRUE : SDL_FALSE; }
const char* fake_controller_name(SDL_GameController* c) { return pad_of(c)->name.c_str(); }
// The joystick is the same FakePad address under another type, which fake_instance_id casts back.
SDL_Joystick* fake_get_joystick(SDL_GameController* c) { return reinterpret_cast<SDL_Joystick*>(c); }
SDL_JoystickID fake_instance_id(SDL_Joystick* j) { return reinterpret_cast<FakePad*>(j)->instance; }
Uint8 fake_get_button(SDL_GameController* c, SDL_GameControllerButton b) {
    // SDL's invalid button is -1, so the range check covers it and it reads as released.
    return b >= 0 && b < SDL_CONTROLLER_BUTTON_MAX ? pad_of(c)->buttons[static_cast<std::size_t>(b)] : 0;
}
Sint16 fake_get_axis(SDL_GameController* c, SDL_GameControllerAxis a) {
    return a >= 0 && a < SDL_CONTROLLER_AXIS_MAX ? pad_of(c)->axes[static_cast<std::size_t>(a)] : 0;
}
void fake_controller_update() {}

SDL_Window* fake_create_window(const char*, int, int, int, int, Uint32) {
    return reinterpret_cast<SDL_Window*>(&g_window_object);
}
// Recorded only: fake_window_size goes on answering 960 by 720.
void fake_set_window_size(SDL_Window*, int w, int h) { f().size_calls.emplace_back(w, h); }
int fake_set_fullscreen(SDL_Window*, Uint32 flags) {
    f().fullscreen_calls.push_back(flags);
    // The desktop mask contains the plain fullscreen bit too, so flags of 0 leave either kind of
    // fullscreen while the other window flags stay.
    f().window_flags = (f().window_flags & ~static_cast<Uint32>(SDL_WINDOW_FULLSCREEN_DESKTOP)) | flags;
    return 0;
}
Uint32 fake_window_flags(SDL_Window*) { return f().window_flags; }
int fake_display_index(SDL_Window*) { return 0; }
int fake_current_display_mode(int, SDL_DisplayMode* mode) {
    if (mode) *mode = SDL_DisplayMode{SDL_PIXELFORMAT_RGB888, 960, 720, 60, nullptr};
    return 0;
}
void fake_destroy_window(SDL_Window*) {}
int fake_gl_set_attribute(SDL_GLattr, int) { return 0; }
SDL_GLContext fake_gl_create_context(SDL_Window*) { return &g_context_object; }
int fake_gl_make_current(SDL_Window*, SDL_GLContext) { return 0; }
void* fake_gl_proc_address(const char*) { return nullptr; }
int fake_gl_swap_interval(int) { return 0; }
void fake_gl_swap(SDL_Window*) {}
void fake_gl_delete_context(SDL_GLContext) {}
void fake_window_size(SDL_Window*, int* w, int* h) {
    if (w) *w = 960;
    if (h) *h = 720;
}

}  // namespace

FakeSdl& fake_sdl() {
    static FakeSdl instance;
    return instance;
}

FakePad& FakeSdl::plug(bool mapping, std::string name, bool queue_event) {
    // Each pad has its own allocation, so the returned reference and open handles survive growth
    // of the vector and a later unplug.
    all_pads.push_back(std::make_unique<FakePad>());
    FakePad& p = *all_pads.back();
    p.mapping = mapping;
    p.name = std::move(name);
    p.instance = next_instance++;
    plugged.push_back(&p);
    if (queue_event && mapping) {
        SDL_Event e{};
        e.type = SDL_CONTROLLERDEVICEADDED;
        // SDL's added event carries a device index, while the removed event carries an instance
        // id. The first pad plugged has index 0 and instance 10, so mixing them up shows.
        e.cdevice.which = static_cast<Sint32>(plugged.size() - 1);
        events.push_back(e);
    }
    return p;
}

void FakeSdl::unplug(FakePad& pad, bool queue_event) {
    pad.attached = false;
    // Later pads move down one index, but their instance ids stay the same.
    plugged.erase(std::remove(plugged.begin(), plugged.end(), &pad), plugged.end());
    if (queue_event && pad.mapping) {
        SDL_Event e{};
        e.type = SDL_CONTROLLERDEVICEREMOVED;
        e.cdevice.which = pad.instance;
        events.push_back(e);
    }
}

SdlEntryPoints FakeSdl::table() const {
    SdlEntryPoints t;
    t.module = nullptr;
    t.Init = fake_init;
    t.Quit = fake_quit;
    t.GetError = fake_get_error;
    t.PollEvent = fake_poll_event;
    t.GetKeyboardState = fake_keyboard_state;
    t.GetRelativeMouseState = fake_relative_mouse_state;
    t.SetRelativeMouseMode = fake_set_relative;
    t.NumJoysticks = fake_num_joysticks;
    t.IsGameController = fake_is_game_controller;
    t.JoystickNameForIndex = fake_joystick_name_for_index;
    t.GameControllerNameForIndex = fake_controller_name_for_index;
    t.GameControllerOpen = fake_controller_open;
    t.GameControllerClose = fake_controller_close;
    t.GameControllerGetAttached = fake_attached;
    t.GameControllerName = fake_controller_name;
    t.GameControllerGetJoystick = fake_get_joystick;
    t.JoystickInstanceID = fake_instance_id;
    t.GameControllerGetButton = fake_get_button;
    t.GameControllerGetAxis = fake_get_axis;
    t.GameControllerUpdate = fake_controller_update;
    t.CreateSdlWindow = fake_create_window;
    t.SetWindowSize = fake_set_window_size;
    t.SetWindowFullscreen = fake_set_fullscreen;
    t.GetWindowFlags = fake_window_flags;
    t.GetWindowDisplayIndex = fake_display_index;
    t.GetCurrentDisplayMode = fake_current_display_mode;
    t.DestroyWindow = fake_destroy_window;
    t.GL_SetAttribute = fake_gl_set_attribute;
    t.GL_CreateContext = fake_gl_create_context;
    t.GL_MakeCurrent = fake_gl_make_current;
    t.GL_GetProcAddress = fake_gl_proc_address;
    t.GL_SetSwapInterval = fake_gl_swap_interval;
    t.GL_SwapWindow = fake_gl_swap;
    t.GL_DeleteContext = fake_gl_delete_context;
    t.GetWindowSize = fake_window_size;
    t.GL_GetDrawableSize = fake_window_size;
    return t;
}

void FakeSdl::install() {
    // Static, so that the address handed over stays valid after the return. A second install()
    // refills the same object.
    static SdlEntryPoints installed;
    installed = table();
    set_sdl_entry_points_for_testing(&installed);
}

SDL_Event key_event(Uint32 type, SDL_Scancode scancode, SDL_Keycode sym, bool repeat) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = sym;
    e.key.repeat = repeat ? 1 : 0;
    // Any type other than SDL_KEYDOWN is marked as released.
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    return e;
}

SDL_Event window_event(Uint8 which) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = which;
    return e;
}

SDL_Event simple_event(Uint32 type) {
    SDL_Event e{};
    e.type = type;
    return e;
}

}  // namespace qova::kelvane::recomp::testing
