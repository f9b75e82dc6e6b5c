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
#include "engine/program_file.h"
#include "script/driver.h"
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

// The text as one line: what follows a line break goes on after a blank.
std::string OneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  for (char& ch : text) {
    if (ch == '\n') {
      ch = ' ';
    }
  }
  return text;
}

// A start or a reload that failed: one line on the standard error that says
// what failed, from SDL's error text.
int ReportFailedLoad(SpriteEngine* engine, const char* failure) {
  std::string text = OneLine(failure != nullptr ? failure : "");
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
// made the working directory, and the file name it gives back. A name
// without a separator is the file of that name in the working directory, as
// "./name" is.
String EnterGameFileFolder(const char* argument) {
  const char* last = nullptr;
  for (const char* p = argument; *p != '\0'; ++p) {
    if (IsSeparator(*p)) {
      last = p;
    }
  }
  if (last == nullptr) {
    return String(argument);
  }
  // The game names folders with '\'; the host's separator is '/'.
  std::string hostFolder = HostFileName(std::string(argument, last).c_str());
  if (hostFolder.empty()) {
    hostFolder = "/";
  }
  ChangeWorkingDirectory(hostFolder.c_str());
  return String(last + 1);
}

// A player without a game of its own reads a game file only when it is the
// one argument.
bool NamesOneGameFile(int argc, char** argv) { return argc == 2 && argv[1] != nullptr; }

// What the player's command line held that it did not read, for the line
// that says where it looked.
std::string UnreadArguments(int argc, char** argv) {
  if (argc <= 1) {
    return "no game file is named as its one argument";
  }
  if (NamesOneGameFile(argc, argv)) {
    return std::string(argv[1]) + ", named as its argument, is not read";
  }
  return "its " + std::to_string(argc - 1) +
         " arguments are not read, as a game file is read only as the one argument";
}

// The player found no game anywhere: it shows an empty editor and says in one
// line where it looked, so that a person who meant to play something knows
// which files to put where.
void ReportNoGameToShow(const std::string& programFile, int argc, char** argv) {
  const String program(programFile.c_str());
  const String dataPath = GameDataPathFor(program);
  std::string looked;
  if (dataPath.Equals(program)) {
    looked =
        programFile + ", the player's own file, cannot be opened to find a game appended to it";
  } else {
    looked = std::string(dataPath.Text()) + ", the game of the player " + programFile +
             ", cannot be opened";
  }
  std::fprintf(stderr, "No game to show: %s\n",
               OneLine(looked + ", and " + UnreadArguments(argc, argv)).c_str());
}

// A player whose own file holds no game reads no game file from its command
// line; a person who named one there is told which player would read it.
std::string NoGameInPlayerFailure(int argc, char** argv) {
  std::string text = SDL_GetError();
  if (argc > 1) {
    text += " (" + UnreadArguments(argc, argv) +
            ": only a player without a file of its own reads one, such as a copy named "
            "NAME.vyr with no NAME.dat beside it)";
  }
  return text;
}

// A game file from the command line that failed: the failure, led by the
// name as the person gave it unless the failure names the file already.
std::string GameFileFailure(const char* argument, const String& fileName) {
  if (fileName.Length() == 0) {
    return std::string("the argument \"") + argument + "\" names no file";
  }
  const std::string failure = SDL_GetError();
  if (failure.find(fileName.Text()) != std::string::npos) {
    return failure;
  }
  return std::string(argument) + ": " + failure;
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
    if (!game->HasEmbeddedGame()) {
      return ReportFailedLoad(engine, NoGameInPlayerFailure(argc, argv).c_str());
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
    if (NamesOneGameFile(argc, argv)) {
      const String fileName = EnterGameFileFolder(argv[1]);
      game->SetMousePosition(engine->ScreenWidth() / 2, engine->ScreenHeight() / 2);
      if (!game->LoadGameFile(fileName, false)) {
        if (game->QuitRequested()) {
          return Quit(game, engine);
        }
        return ReportFailedLoad(engine, GameFileFailure(argv[1], fileName).c_str());
      }
    } else {
      ReportNoGameToShow(programFile, argc, argv);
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
