/* A stand-in for the SDL2 library: every entry point the renderer resolves,
   as do-nothing functions. Built twice, once without the last one. */
#define STUB(name) \
    int name(void) { return 0; }
STUB(SDL_Init) STUB(SDL_Quit) STUB(SDL_GetError) STUB(SDL_PollEvent) STUB(SDL_GetKeyboardState)
STUB(SDL_GetRelativeMouseState) STUB(SDL_SetRelativeMouseMode) STUB(SDL_NumJoysticks)
STUB(SDL_IsGameController) STUB(SDL_JoystickNameForIndex) STUB(SDL_GameControllerNameForIndex)
STUB(SDL_GameControllerOpen) STUB(SDL_GameControllerClose) STUB(SDL_GameControllerGetAttached)
STUB(SDL_GameControllerName) STUB(SDL_GameControllerGetJoystick) STUB(SDL_JoystickInstanceID)
STUB(SDL_GameControllerGetButton) STUB(SDL_GameControllerGetAxis) STUB(SDL_GameControllerUpdate)
STUB(SDL_CreateWindow) STUB(SDL_SetWindowSize) STUB(SDL_SetWindowFullscreen) STUB(SDL_GetWindowFlags)
STUB(SDL_GetWindowDisplayIndex) STUB(SDL_GetCurrentDisplayMode) STUB(SDL_DestroyWindow)
STUB(SDL_GL_SetAttribute) STUB(SDL_GL_CreateContext) STUB(SDL_GL_MakeCurrent) STUB(SDL_GL_GetProcAddress)
STUB(SDL_GL_SetSwapInterval) STUB(SDL_GL_SwapWindow) STUB(SDL_GL_DeleteContext) STUB(SDL_GetWindowSize)
#ifndef KV_STUB_WITHOUT_DRAWABLE_SIZE
STUB(SDL_GL_GetDrawableSize)
#endif
/* Counts how often the library was brought into the process. */
int kv_stub_loads = 0;
__attribute__((constructor)) static void kv_stub_loaded(void) { ++kv_stub_loads; }
