// The player's entry point. Start-up, the main loop and shutdown grow here as
// the engine lands; for now the player only checks its SDL and exits.
#include <SDL.h>
#include <cstdio>

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    const SDL_version* linked = SDL_Linked_Version();
    if (linked->minor < 2) {
        std::printf("SDL version must be at least 1.2.0");
        return 254;
    }
    return 0;
}
