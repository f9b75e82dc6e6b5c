// Writes the demo game: a copy of the player with the demo appended to it,
// built with the game-data writer (see tools/demo_game.h for the game).
//
//   ludora_make_demo <player> <output>
#include <cstdio>
#include <exception>

#include "tools/demo_game.h"
#include "tools/program_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <player> <output>\n", argc > 0 ? argv[0] : "ludora_make_demo");
    return 2;
  }
  try {
    WriteWholeFile(argv[2], demo::DemoProgram(ReadWholeFile(argv[1])), true);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s: %s\n", argv[0], failure.what());
    return 1;
  }
  return 0;
}
