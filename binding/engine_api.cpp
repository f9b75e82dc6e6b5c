/*
 * Sets up the script interpreter once per process and owns the memory that scripts and engine
 * share. Tables of constants and C prototypes are turned into text and fed to the interpreter,
 * with each prototype tied to a host function where one is found. RegisterEngineApi drives this in
 * a fixed order: memory first, then the interpreter and its message hook, then constants, types,
 * functions and variables, and last a snapshot of the result. Everything hangs off one
 * BindingState, whose areas keep their addresses while their sizes change. The message text
 * collects what the interpreter reports until a caller empties it.
 */
#include "binding/engine_api.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "binding/actor_variables.h"
#include "binding/builtins.h"
#include "script/driver.h"

namespace {

// One macro definition for DefineConstant, which prints the value into the text: "EVENTALL=%ld"
// with -1 becomes "EVENTALL=-1".
struct NamedValue {
  const char* text;  // "NAME=%ld"
  // Must stay a long, because the %ld in the text reads exactly that type.
  long value;
};

// Values repeat between groups, so a number has meaning only beside the functions that take its
// group. The EVENT values other than EVENTALL are separate single bits and can be combined:
// EVENTKEYDOWN | EVENTKEYUP is 256 + 512 = 768. EVENTALL is -1, which has every bit set.
constexpr NamedValue kEngineConstants[] = {
    {"BOTH_AXIS=%ld", 0},
    {"X_AXIS=%ld", 1},
    {"Y_AXIS=%ld", 2},
    {"NONE_AXIS=%ld", 3},
    {"FORWARD=%ld", 4},
    {"BACKWARD=%ld", 5},
    {"STOPPED=%ld", 6},
    {"CUSTOM=%ld", 7},
    {"NO_CHANGE=%ld", 8},
    {"DISABLE=%ld", 0},
    {"ENABLE=%ld", 1},
    {"DONT_DRAW_ONLY=%ld", 2},
    {"MOVE_EVENT_ACTOR_ONLY=%ld", 0},
    {"MOVE_COLLIDE_ACTOR_ONLY=%ld", 1},
    {"MOVE_BOTH_ACTORS=%ld", 2},
    {"USE_CALCULATED_MASS=%ld", 3},
    {"USE_SPECIFIED_MASS=%ld", 4},
    {"HIGH_PRIORITY_MUSIC=%ld", 0},
    {"MEDIUM_PRIORITY_MUSIC=%ld", 1},
    {"LOW_PRIORITY_MUSIC=%ld", 2},
    {"EVENTMOUSEBUTTONDOWN=%ld", 1},
    {"EVENTMOUSEBUTTONUP=%ld", 2},
    {"EVENTANIMATION=%ld", 8},
    {"EVENTANIMATIONFINISH=%ld", 16},
    {"EVENTPATHFINISH=%ld", 32},
    {"EVENTKEYDOWN=%ld", 256},
    {"EVENTKEYUP=%ld", 512},
    {"EVENTTIMER=%ld", 1024},
    {"EVENTCOLLISION=%ld", 4096},
    {"EVENTCOLLISIONFINISH=%ld", 131072},
    {"EVENTCREATE=%ld", 8192},
    {"EVENTDESTROYACTOR=%ld", 16384},
    {"EVENTOUTOFVISION=%ld", 32768},
    {"EVENTACTIVATIONEVENT=%ld", 65536},
    {"EVENTALL=%ld", -1},
    {"MAX_SCRIPTTEXT=%ld", 256},
    {"ACTOR_NAME=%ld", 33},
    {"CLONE_NAME=%ld", 42},
};

// The key codes of the engine's input: SDL 1.2's, and the handheld's from
// 400 on. 127, 160-255, 314 and 416 ("any key") have no name.
// clang-format off
constexpr NamedValue kKeyConstants[] = {
    {"KEY_BACKSPACE=%ld", 8},     {"KEY_TAB=%ld", 9},           {"KEY_CLEAR=%ld", 12},
    {"KEY_RETURN=%ld", 13},       {"KEY_PAUSE=%ld", 19},        {"KEY_ESCAPE=%ld", 27},
    {"KEY_SPACE=%ld", 32},        {"KEY_EXCLAIM=%ld", 33},      {"KEY_QUOTEDBL=%ld", 34},
    {"KEY_HASH=%ld", 35},         {"KEY_DOLLAR=%ld", 36},       {"KEY_AMPERSAND=%ld", 38},
    {"KEY_QUOTE=%ld", 39},        {"KEY_LEFTPAREN=%ld", 40},    {"KEY_RIGHTPAREN=%ld", 41},
    {"KEY_ASTERISK=%ld", 42},     {"KEY_PLUS=%ld", 43},         {"KEY_COMMA=%ld", 44},
    {"KEY_MINUS=%ld", 45},        {"KEY_PERIOD=%ld", 46},       {"KEY_SLASH=%ld", 47},
    {"KEY_0=%ld", 48},            {"KEY_1=%ld", 49},            {"KEY_2=%ld", 50},
    {"KEY_3=%ld", 51},            {"KEY_4=%ld", 52},            {"KEY_5=%ld", 53},
    {"KEY_6=%ld", 54},            {"KEY_7=%ld", 55},            {"KEY_8=%ld", 56},
    {"KEY_9=%ld", 57},            {"KEY_COLON=%ld", 58},        {"KEY_SEMICOLON=%ld", 59},
    {"KEY_LESS=%ld", 60},         {"KEY_EQUALS=%ld", 61},       {"KEY_GREATER=%ld", 62},
    {"KEY_QUESTION=%ld", 63},     {"KEY_AT=%ld", 64},           {"KEY_LEFTBRACKET=%ld", 91},
    {"KEY_BACKSLASH=%ld", 92},    {"KEY_RIGHTBRACKET=%ld", 93}, {"KEY_CARET=%ld", 94},
    {"KEY_UNDERSCORE=%ld", 95},   {"KEY_BACKQUOTE=%ld", 96},    {"KEY_a=%ld", 97},
    {"KEY_b=%ld", 98},            {"KEY_c=%ld", 99},            {"KEY_d=%ld", 100},
    {"KEY_e=%ld", 101},           {"KEY_f=%ld", 102},           {"KEY_g=%ld", 103},
    {"KEY_h=%ld", 104},           {"KEY_i=%ld", 105},           {"KEY_j=%ld", 106},
    {"KEY_k=%ld", 107},           {"KEY_l=%ld", 108},           {"KEY_m=%ld", 109},
    {"KEY_n=%ld", 110},           {"KEY_o=%ld", 111},           {"KEY_p=%ld", 112},
    {"KEY_q=%ld", 113},           {"KEY_r=%ld", 114},           {"KEY_s=%ld", 115},
    {"KEY_t=%ld", 116},           {"KEY_u=%ld", 117},           {"KEY_v=%ld", 118},
    {"KEY_w=%ld", 119},           {"KEY_x=%ld", 120},           {"KEY_y=%ld", 121},
    {"KEY_z=%ld", 122},           {"KEY_PAD_0=%ld", 256},       {"KEY_PAD_1=%ld", 257},
    {"KEY_PAD_2=%ld", 258},       {"KEY_PAD_3=%ld", 259},       {"KEY_PAD_4=%ld", 260},
    {"KEY_PAD_5=%ld", 261},       {"KEY_PAD_6=%ld", 262},       {"KEY_PAD_7=%ld", 263},
    {"KEY_PAD_8=%ld", 264},       {"KEY_PAD_9=%ld", 265},       {"KEY_PAD_PERIOD=%ld", 266},
    {"KEY_PAD_DIVIDE=%ld", 267},  {"KEY_PAD_MULTIPLY=%ld", 268}, {"KEY_PAD_MINUS=%ld", 269},
    {"KEY_PAD_PLUS=%ld", 270},    {"KEY_PAD_ENTER=%ld", 271},   {"KEY_PAD_EQUALS=%ld", 272},
    {"KEY_UP=%ld", 273},          {"KEY_DOWN=%ld", 274},        {"KEY_RIGHT=%ld", 275},
    {"KEY_LEFT=%ld", 276},        {"KEY_INSERT=%ld", 277},      {"KEY_HOME=%ld", 278},
    {"KEY_END=%ld", 279},         {"KEY_PAGEUP=%ld", 280},      {"KEY_PAGEDOWN=%ld", 281},
    {"KEY_F1=%ld", 282},          {"KEY_F2=%ld", 283},          {"KEY_F3=%ld", 284},
    {"KEY_F4=%ld", 285},          {"KEY_F5=%ld", 286},          {"KEY_F6=%ld", 287},
    {"KEY_F7=%ld", 288},          {"KEY_F8=%ld", 289},          {"KEY_F9=%ld", 290},
    {"KEY_F10=%ld", 291},         {"KEY_F11=%ld", 292},         {"KEY_F12=%ld", 293},
    {"KEY_F13=%ld", 294},         {"KEY_F14=%ld", 295},         {"KEY_F15=%ld", 296},
    {"KEY_NUMLOCK=%ld", 300},     {"KEY_CAPSLOCK=%ld", 301},    {"KEY_SCROLLOCK=%ld", 302},
    {"KEY_RSHIFT=%ld", 303},      {"KEY_LSHIFT=%ld", 304},      {"KEY_RCTRL=%ld", 305},
    {"KEY_LCTRL=%ld", 306},       {"KEY_RALT=%ld", 307},        {"KEY_LALT=%ld", 308},
    {"KEY_RMETA=%ld", 309},       {"KEY_LMETA=%ld", 310},       {"KEY_LWINDOWS=%ld", 311},
    {"KEY_RWINDOWS=%ld", 312},    {"KEY_ALT_GR=%ld", 313},      {"KEY_HELP=%ld", 315},
    {"KEY_PRINT=%ld", 316},       {"KEY_SYSREQ=%ld", 317},      {"KEY_BREAK=%ld", 318},
    {"KEY_MENU=%ld", 319},        {"KEY_MAC_POWER=%ld", 320},   {"KEY_EURO=%ld", 321},
    {"KEY_POCKET_UP=%ld", 400},   {"KEY_POCKET_DOWN=%ld", 401}, {"KEY_POCKET_LEFT=%ld", 402},
    {"KEY_POCKET_RIGHT=%ld", 403}, {"KEY_POCKET_A=%ld", 404},   {"KEY_POCKET_B=%ld", 405},
    {"KEY_POCKET_C=%ld", 406},    {"KEY_POCKET_START=%ld", 407}, {"KEY_POCKET_AUX1=%ld", 408},
    {"KEY_POCKET_AUX2=%ld", 409}, {"KEY_POCKET_AUX3=%ld", 410}, {"KEY_POCKET_AUX4=%ld", 411},
    {"KEY_POCKET_AUX5=%ld", 412}, {"KEY_POCKET_AUX6=%ld", 413}, {"KEY_POCKET_AUX7=%ld", 414},
    {"KEY_POCKET_AUX8=%ld", 415},
    // clang-format on
};
// Adding or dropping a key breaks the build until this count is changed too, which catches an
// entry lost from the long table.
static_assert(std::size(kKeyConstants) == 148);

// A function as scripts see it. The name must be spelled as in the prototype text, since the host
// function is looked up and registered by the one and declared by the other.
struct Prototype {
  const char* name;
  const char* text;
};

// None of these prototypes mentions the actor type, so they stay valid when that type is declared
// again and need declaring only once.
constexpr Prototype kEngineFunctions[] = {
    {"GetKeyState", "char *GetKeyState();"},
    {"getLastKey", "int getLastKey();"},
    {"getKeyText", "char *getKeyText(int key);"},
    {"remapKey", "void remapKey(int fromKey, int toKey);"},
    {"ChangeAnimation", "int ChangeAnimation(char *actorName, char *animationName, int state);"},
    {"ChangeAnimationDirection", "int ChangeAnimationDirection(char *actorName, int state);"},
    {"ChangeTransparency", "int ChangeTransparency(char *actorName, double transp);"},
    {"CollisionState", "int CollisionState(char *actorName, int state);"},
    {"VisibilityState", "int VisibilityState(char *actorName, int state);"},
    {"ChangePath", "int ChangePath(char *actorName, char *pathName, int axis);"},
    {"FollowMouse", "int FollowMouse(char *actorName, int axis);"},
    {"ChangeParent", "int ChangeParent(char *actorName, char *parentName);"},
    {"SendActivationEvent", "int SendActivationEvent(char *cloneName);"},
    {"ChangeCursor",
     "int ChangeCursor(char *actorName, char *imgName, int nFramesH, int nFramesV, int hotSpotX, "
     "int hotSpotY);"},
    {"DestroyActor", "int DestroyActor(char *actorName);"},
    {"CreateTimer", "int CreateTimer(char *actorName, char *timerName, int milliseconds);"},
    {"DestroyTimer", "int DestroyTimer(char *timerName);"},
    {"ChangeZDepth", "int ChangeZDepth(char *actorName, double zdepth);"},
    {"PlaySound", "int PlaySound(char *soundPath, double volume, int loop);"},
    {"PlaySound2", "int PlaySound2(char *soundPath, double volume, int loop, double pan);"},
    {"PlayMusic", "int PlayMusic(char *soundPath, double volume, int loop);"},
    {"PlayMusic2", "int PlayMusic2(char *soundPath, double volume, int loop, int priority);"},
    {"setPan", "void setPan(int channel, double pan);"},
    {"setVolume", "void setVolume(int channel, double volume);"},
    {"stopSound", "void stopSound(int channel);"},
    {"ToAnteriorPosition", "int ToAnteriorPosition(char *actorName);"},
    {"EventEnable", "int EventEnable(char *actorName, unsigned long event);"},
    {"EventDisable", "int EventDisable(char *actorName, unsigned long event);"},
    {"ExitGame", "int ExitGame();"},
    {"LoadGame", "int LoadGame(char *gamePath);"},
    {"ActorCount", "int ActorCount(char *actorName);"},
    {"CollisionFree", "int CollisionFree(char *actorName, int x, int y);"},
    {"MoveTo", "int MoveTo(char *actorName, double x, double y, double velocity);"},
    {"PhysicalResponse",
     "int PhysicalResponse(int moveType, int massType, double massEventActor, double "
     "massCollideActor, double eventVelocityMultiplier, double collideVelocityMultiplier);"},
};

// These return Actor *, so the type must be declared before them. They have their own table so
// that RegisterActorFunctions can repeat just these.
constexpr Prototype kActorFunctions[] = {
    {"getclone", "Actor *getclone(char *cloneName);"},
    {"getactor", "Actor *getactor(long x, long y);"},
    {"CreateActor",
     "Actor *CreateActor(char *creatorName, char *animationName, char *parentName, char "
     "*pathName, int xpos, int ypos, int absolutePosition);"},
};

// Some of these share a name with a C library function but not its signature: abs and rand take
// and return double here, where C has int abs(int) and int rand(void).
constexpr Prototype kMathAndCanvasFunctions[] = {
    {"radtodeg", "double radtodeg(double a);"},
    {"degtorad", "double degtorad(double a);"},
    {"round", "double round(double a);"},
    {"min", "double min(double a, double b);"},
    {"max", "double max(double a, double b);"},
    {"distance", "double distance(double x1, double y1, double x2, double y2);"},
    {"direction", "double direction(double x1, double y1, double x2, double y2);"},
    {"vectoradd",
     "void vectoradd(double *angle1, double *magnitude1, double angle2, double magnitude2);"},
    {"setpen", "void setpen(int r, int g, int b, double transp, int pensize);"},
    {"moveto", "void moveto(int x, int y);"},
    {"lineto", "void lineto(int x, int y);"},
    {"screen_to_actor", "void screen_to_actor(int *x, int *y);"},
    {"actor_to_screen", "void actor_to_screen(int *x, int *y);"},
    {"erase", "void erase(int r, int g, int b, double transp);"},
    {"putpixel", "void putpixel(int x, int y);"},
    {"savecanvas", "void savecanvas();"},
    {"restorecanvas", "void restorecanvas();"},
    {"abs", "double abs(double a);"},
    {"sign", "double sign(double a);"},
    {"rand", "double rand(double a);"},
};

// The largest block the user-variable record can describe: the head and
// 65,535 strings. Each shared block is reserved at that size once, so its
// address never changes.
constexpr size_t kLargestActorBlock = kActorVarsHeadSize + size_t(65535) * kMaxScriptText;

// Memory in the script region that never moves; without a usable region
// (scripts cannot run then) it comes from the host heap at full size. Its
// pages are never given back: a script may still hold a pointer that
// covers bytes of a larger size it had once.
struct FixedArea {
  Reservation reservation;
  void* base = nullptr;
  // The bytes in use now, which may be less than the memory held behind base after a shrink.
  size_t size = 0;
  // Tells the two sources of memory apart: only a reserved area asks the address space for more
  // when it grows, while a heap area has its full capacity from the start.
  bool reserved = false;

  // Claims address space for capacity bytes but makes only initialSize of them usable. It has no
  // way to report failure: it falls back to the heap, and ends the process when that fails too.
  void Make(size_t capacity, size_t initialSize) {
    AddressSpace& space = scriptAddressSpace();
    // The order of the tests matters, since Resize works on the reservation that Reserve has just
    // filled in.
    if (space.Usable() && space.Reserve(capacity, &reservation) &&
        space.Resize(reservation, initialSize)) {
      reserved = true;
      base = reservation.base;
    } else {
      // Takes the whole capacity at once, because growing a heap block later could move it and
      // leave the addresses already handed out dangling. calloc also gives the zeroed start that
      // the shared blocks rely on.
      base = std::calloc(1, capacity);
      if (base == nullptr) {
        std::abort();
      }
    }
    size = initialSize;
  }

  // Bytes a larger size adds read as 0.
  void Resize(size_t newSize) {
    // The address space is asked only when the new size exceeds what the reservation already has,
    // so shrinking, or growing back within it, does not touch it. When the request is refused, the
    // old size and contents stay as they are.
    if (reserved && newSize > reservation.size &&
        !scriptAddressSpace().Resize(reservation, newSize)) {
      return;
    }
    // Clears only the part between the old and the new size. Going from 100 bytes to 60 and then
    // to 90 zeroes bytes 60 to 89, so values left from the larger time do not reappear.
    if (newSize > size) {
      std::memset(static_cast<unsigned char*>(base) + size, 0, newSize - size);
    }
    // A smaller size only lowers this number; the bytes past it keep their contents until a later
    // growth clears them.
    size = newSize;
  }
};

// Everything the registration makes, in one object, so that the accessors below see null pointers
// until Make has run.
struct BindingState {
  bool registered = false;
  // Typed view of variableArea.base, set once right after that area is made.
  EngineVariables* variables = nullptr;
  FixedArea variableArea;
  FixedArea defaultBlock;
  FixedArea invalidBlock;
  FixedArea eventBlock;
};

// A local static is built on first use, so a CompiledScript made during another source file's
// static initialisation still finds it ready.
BindingState& State() {
  static BindingState state;
  return state;
}

String& ScriptErrorText() {
  static String text;
  return text;
}

// The buffer holds 63 characters and the terminator; a longer definition would be cut without
// notice. KEY_F1 with 282 gives "KEY_F1=282", and the longest names in the tables fit easily.
void DefineConstant(const NamedValue& constant) {
  char text[64];
  std::snprintf(text, sizeof text, constant.text, constant.value);
  defineMacroText(text);
}

// Registers the host function, if the lookup finds one, and then runs the prototype. A name
// without a host function still gets its prototype.
void DeclarePrototyped(const Prototype& function) {
  if (HostFunction host = FindBindingBuiltin(function.name)) {
    registerBuiltin(function.name, host);
  }
  runScriptText(function.text);
}

// Binds a script name to host memory, so both sides read and write the same bytes. The type in the
// declaration must match the field's: int for int32_t, double for double.
void DeclareEngineVariable(const char* declaration, const void* address) {
  declareHostVariable(declaration, address);
}

// The room the interpreter gives a long before a double, and a double
// before a long.
void MeasureStructAlignment() {
  EngineVariables* variables = State().variables;
  // Lets the interpreter lay out a struct and stores the distances between its members in s1 and
  // s2, through variables placed at those fields' addresses. The char casts make them byte counts.
  // With a 4-byte long and doubles aligned to 8, b sits at 8 and c at 16, giving s1 = 8 and s2 =
  // 8; with alignment 4, b sits at 4 and c at 12, giving s1 = 4 and s2 = 8.
  runFormattedScript(
      "long s1 @ %u;\tlong s2 @ %u;\tstruct stAlign { long a; double b; long c; };\tstruct "
      "stAlign t;\ts1 = (char *)&t.b - (char *)&t.a;\ts2 = (char *)&t.c - (char *)&t.b;",
      scriptAddress(&variables->s1), scriptAddress(&variables->s2));
  // The probe's own names would stand in the way of a game's globals.
  ForgetScriptName("t");
  // The struct goes after t, when no variable of that type is left.
  ForgetScriptName("stAlign");
}

// Keep the three steps in this order, since the table in the middle shares names with the C
// library.
void RegisterMathBuiltins() {
  registerLibrary();
  for (const Prototype& function : kMathAndCanvasFunctions) {
    DeclarePrototyped(function);
  }
  declareLibraryPrototypes();
}

}  // namespace

// The order below is part of the contract: memory comes before the declarations that take its
// addresses, and the actor type before the prototypes that return it.
void RegisterEngineApi() {
  BindingState& state = State();
  if (state.registered) {
    return;
  }
  // Set before the work starts, so a call that arrives while the registration is running returns
  // at once instead of starting it again. EngineApiRegistered therefore answers true from here on,
  // not from the end.
  state.registered = true;

  // Capacity and size are equal because this struct does not grow.
  state.variableArea.Make(sizeof(EngineVariables), sizeof(EngineVariables));
  state.variables = static_cast<EngineVariables*>(state.variableArea.base);
  // Every shared block starts zeroed: global code that runs at load reads
  // the plain names before any actor filled them.
  const size_t size = ActorVarsSize();
  // Only the current block size is in use at first; the rest of the capacity is room for
  // ResizeSharedActorBlocks to grow into without a new address.
  state.defaultBlock.Make(kLargestActorBlock, size);
  state.invalidBlock.Make(kLargestActorBlock, size);
  state.eventBlock.Make(kLargestActorBlock, size);

  // The arc tangent of 1 is a quarter of pi, which avoids M_PI, a name standard C++ does not
  // define.
  const double pi = std::atan(1.0) * 4.0;
  initInterpreter();
  // Hooked up ahead of the declarations, so that messages they cause land in the script error text
  // too.
  setOutputHook(&AppendScriptError);
  defineMacroText("true=1");
  defineMacroText("false=0");
  runFormattedScript("const double PI=%f;", pi);
  for (const NamedValue& constant : kEngineConstants) {
    DefineConstant(constant);
  }
  // Head and tail are joined first so that the interpreter gets the type as one text.
  String typedefText(ActorTypedefHead());
  typedefText.Append(kActorTypedefTail);
  runScriptText(typedefText.Text());
  for (const NamedValue& constant : kKeyConstants) {
    DefineConstant(constant);
  }
  for (const Prototype& function : kEngineFunctions) {
    DeclarePrototyped(function);
  }
  EngineVariables* variables = state.variables;
  // These addresses can be handed out for good because variableArea stays where it is. The fields
  // s1 and s2 are missing from this list, as the alignment probe declares them itself.
  DeclareEngineVariable("int frame", &variables->frame);
  DeclareEngineVariable("int real_fps", &variables->real_fps);
  DeclareEngineVariable("int xmouse", &variables->xmouse);
  DeclareEngineVariable("int ymouse", &variables->ymouse);
  DeclareEngineVariable("double musicvol", &variables->musicvol);
  DeclareEngineVariable("int conditionalResult", &variables->conditionalResult);
  // Needs the engine variables in place, since its results are written into them.
  MeasureStructAlignment();
  DeclareActorVariables();
  RegisterActorFunctions();
  RegisterMathBuiltins();
  // Must stay last: whatever is declared after this call is not in the state it records.
  snapshotCleanState();
}

bool EngineApiRegistered() { return State().registered; }

// Each old declaration is forgotten before the new one is run, so that no prototype keeps
// referring to an earlier form of the actor type.
void RegisterActorFunctions() {
  for (const Prototype& function : kActorFunctions) {
    ForgetScriptName(function.name);
    DeclarePrototyped(function);
  }
}

EngineVariables* ScriptEngineVariables() { return State().variables; }

// Callers may keep these three pointers across a resize, but not the block size they knew before
// it.
stActorVars* DefaultActorBlock() { return static_cast<stActorVars*>(State().defaultBlock.base); }
stActorVars* InvalidActorBlock() { return static_cast<stActorVars*>(State().invalidBlock.base); }
stActorVars* EventActorBlock() { return static_cast<stActorVars*>(State().eventBlock.base); }

// Call it only after the registration, which sets the addresses that growth writes zeros to, and
// with a size no larger than kLargestActorBlock. Each block is resized on its own, so a refusal
// for one does not hold back the others.
void ResizeSharedActorBlocks(size_t size) {
  BindingState& state = State();
  state.defaultBlock.Resize(size);
  state.invalidBlock.Resize(size);
  state.eventBlock.Resize(size);
}

// Created on the first call, which C++ runs once even when threads race for it. SDL mutexes are
// recursive, so a thread that holds it may lock it again, provided it unlocks as often.
SDL_mutex* ScriptMutex() {
  static SDL_mutex* const mutex = SDL_CreateMutex();
  return mutex;
}

// This is the live text, not a copy: the next message or clear changes it, so copy it to keep it
// past another compile.
const String& GetScriptError() { return ScriptErrorText(); }

// Call this before a compile whose outcome is judged by the text; otherwise an earlier error would
// count against it.
void ClearScriptError() { ScriptErrorText().Clear(); }

// Messages pile up with nothing added between them, so one compile may leave several in a row.
// Null and empty texts are ignored, which keeps an empty error text a sign that no message came.
void AppendScriptError(const char* text) {
  if (text != nullptr && *text != '\0') {
    ScriptErrorText().Append(text);
  }
}
