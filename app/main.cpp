// The player's entry point: brings SDL, the game singleton and the sprite
// engine up, finds the game appended to its own file (or the game file named
// on the command line), runs the event loop and takes everything down.
#include <SDL.h>
#include <SDL_mixer.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "binding/script_binding.h"
#include "engine/game.h"
#include "script/machine.h"
#include "sprite/sprite_engine.h"
#include "utils/platform/platform.h"
#include "utils/string.h"

namespace {

enum ExitCode : int {
  kExitNormal = 0,
  kExitNoGame = 1,
  kExitVideoFailed = 3,
  kExitSdlTooOld = 254,
  kExitSdlInitFailed = 255,
};

constexpr Uint32 kInitFlags =
    SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE;

// Takes down whatever start-up made, in the reverse order, and gives the
// exit code back.
int Shutdown(SpriteEngine* engine, int code) {
  Game::Destroy();
  delete engine;
  SetSpriteEngine(nullptr);
  Mix_CloseAudio();
  SDL_Quit();
  return code;
}

// A start or a reload that failed: one line on the standard error that says
// what failed, from SDL's error text.
int ReportFailedLoad(SpriteEngine* engine, const char* failure) {
  std::string text = failure != nullptr ? failure : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  for (char& ch : text) {
    if (ch == '\n') {
      ch = ' ';
    }
  }
  if (text.empty()) {
    text = "the game data cannot be read";
  }
  std::fprintf(stderr, "Couldn't load the game: %s\n", text.c_str());
  return Shutdown(engine, kExitNoGame);
}

// The end of a normal run: the way a quit request ends the player.
int Quit(Game* game, SpriteEngine* engine) {
  const bool videoFailed = game->VideoFailed();
  game->SetGameMode(false, !videoFailed);
  return Shutdown(engine, videoFailed ? kExitVideoFailed : kExitNormal);
}

bool IsSeparator(char ch) { return ch == '\\' || ch == '/'; }

// Splits a command-line game file at its last separator into the folder,
// made the working directory, and the file name. False when there is no
// separator: such an argument names no game.
bool EnterGameFileFolder(const char* argument, String& fileName) {
  const char* last = nullptr;
  for (const char* p = argument; *p != '\0'; ++p) {
    if (IsSeparator(*p)) {
      last = p;
    }
  }
  if (last == nullptr) {
    return false;
  }
  String folder(argument, static_cast<int32_t>(last - argument));
  // The game names folders with '\'; the host's separator is '/'.
  String hostFolder;
  for (int32_t i = 0; i < folder.Length(); ++i) {
    hostFolder.AppendChar(folder.CharAt(i) == '\\' ? '/' : folder.CharAt(i));
  }
  if (hostFolder.Length() == 0) {
    hostFolder.Assign("/");
  }
  ChangeWorkingDirectory(hostFolder.Text());
  fileName.Assign(last + 1);
  return true;
}

int SDL_main(int argc, char** argv) {
  const SDL_version* linked = SDL_Linked_Version();
  if (linked->minor < 2) {
    std::printf("SDL version must be at least 1.2.0");
    return kExitSdlTooOld;
  }
  // Before SDL starts, which then leaves the signals to the player: a quit
  // request is noted and seen wherever the player is busy, a script run
  // looks for it when its host call returns.
  CatchQuitSignals(&askRunToLook);
  if (SDL_Init(kInitFlags) < 0) {
    std::printf("Couldn't initialize SDL: %s\n", SDL_GetError());
    return kExitSdlInitFailed;
  }
  InstallScriptBinding();
  Game* game = Game::Instance();
  SDL_Surface* screen = SDL_SetVideoMode(game->ScreenWidthSetting(), game->ScreenHeightSetting(),
                                         16, SDL_FULLSCREEN | SDL_DOUBLEBUF);
  if (screen == nullptr) {
    return Shutdown(nullptr, kExitVideoFailed);
  }
  SDL_ClearError();
  SpriteEngine* engine = new SpriteEngine(screen);
  SetSpriteEngine(engine);
  game->CreateAxis();
  game->SetFrameRate(0);

  const std::string programFile = ProgramFileName(argc > 0 ? argv[0] : nullptr);
  if (!game->OpenGame(String(programFile.c_str()))) {
    if (game->VideoFailed()) {
      return Shutdown(engine, kExitVideoFailed);
    }
    if (game->QuitRequested()) {
      return Quit(game, engine);
    }
    return ReportFailedLoad(engine, SDL_GetError());
  }
  if (game->VideoFailed()) {
    return Shutdown(engine, kExitVideoFailed);
  }
  if (!game->HasEmbeddedGame()) {
    SDL_WM_SetCaption("Ludora", nullptr);
    LoadBuiltinIcon(String("quoriconActor.gif"));
    SDL_EnableKeyRepeat(500, 30);
    String fileName;
    if (argc == 2 && argv[1] != nullptr && EnterGameFileFolder(argv[1], fileName)) {
      game->SetMousePosition(engine->ScreenWidth() / 2, engine->ScreenHeight() / 2);
      if (!game->LoadGameFile(fileName, false)) {
        if (game->QuitRequested()) {
          return Quit(game, engine);
        }
        return ReportFailedLoad(engine, SDL_GetError());
      }
    }
  }
  SeedRuntimeRand(SDL_GetTicks());

  SDL_Event event;
  while (game->WaitForEvent(event) && game->DispatchEvent(event)) {
  }
  if (game->ReloadFailed() && !game->VideoFailed()) {
    return ReportFailedLoad(engine, game->LoadFailure().Text());
  }
  return Quit(game, engine);
}

}  // namespace

// SDL 1.2 on Linux does not rename main.
int main(int argc, char** argv) { return SDL_main(argc, argv); }
