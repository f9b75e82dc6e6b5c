#include "binding/actor_variables.h"

#include <SDL.h>

#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "binding/engine_api.h"
#include "engine/actor.h"
#include "engine/actor_names.h"
#include "engine/actor_vars.h"
#include "engine/game.h"
#include "engine/game_file.h"
#include "engine/registries.h"
#include "script/driver.h"
#include "sprite/body_reader.h"
#include "utils/hash_table.h"
#include "utils/lists.h"
#include "utils/mutex_guard.h"

namespace {

// One field of the head: how the typedef and the plain names declare it.
struct HeadField {
  const char* type;
  const char* name;
  const char* dimension;  // "" for a scalar
  size_t offset;
  size_t size;
};

#define HEAD_FIELD(type, name, dimension) \
  { type, #name, dimension, offsetof(stActorVars, name), sizeof(stActorVars::name) }

constexpr HeadField kHeadFields[] = {
    HEAD_FIELD("double", x, ""),
    HEAD_FIELD("double", y, ""),
    HEAD_FIELD("double", xprevious, ""),
    HEAD_FIELD("double", yprevious, ""),
    HEAD_FIELD("double", xscreen, ""),
    HEAD_FIELD("double", yscreen, ""),
    HEAD_FIELD("double", r, ""),
    HEAD_FIELD("double", g, ""),
    HEAD_FIELD("double", b, ""),
    HEAD_FIELD("double", transp, ""),
    HEAD_FIELD("double", pathxpos, ""),
    HEAD_FIELD("double", pathypos, ""),
    HEAD_FIELD("double", animpos, ""),
    HEAD_FIELD("int", animindex, ""),
    HEAD_FIELD("int", nframes, ""),
    HEAD_FIELD("double", angle, ""),
    HEAD_FIELD("double", xvelocity, ""),
    HEAD_FIELD("double", yvelocity, ""),
    HEAD_FIELD("double", diretional_velocity, ""),
    HEAD_FIELD("int", width, ""),
    HEAD_FIELD("int", height, ""),
    HEAD_FIELD("double", textNumber, ""),
    HEAD_FIELD("char", text, "[MAX_SCRIPTTEXT]"),
    HEAD_FIELD("char", name, "[ACTOR_NAME]"),
    HEAD_FIELD("char", clonename, "[CLONE_NAME]"),
    HEAD_FIELD("long", cloneindex, ""),
};

// The offsets scripts see, a 32-bit machine's; the C++ mirror must match.
constexpr size_t kScriptOffsets[] = {0,   8,   16,  24,  32,  40,  48,  56,  64,
                                     72,  80,  88,  96,  104, 108, 112, 120, 128,
                                     136, 144, 148, 152, 160, 416, 449, 492};
static_assert(std::size(kScriptOffsets) == std::size(kHeadFields));
constexpr bool HeadMatchesScriptLayout() {
  for (size_t i = 0; i < std::size(kHeadFields); ++i) {
    if (kHeadFields[i].offset != kScriptOffsets[i]) {
      return false;
    }
  }
  return true;
}
static_assert(HeadMatchesScriptLayout(), "the head lies where scripts look for it");
#undef HEAD_FIELD

// A name as the script lexer reads one word: a letter, '_' or '$', then
// letters, digits, '_' and '$'. Only such a name is handed to ":rm", whose
// text would otherwise read it as several names or other input.
bool IsScriptWord(const char* text) {
  auto wordCharacter = [](unsigned char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '_' || ch == '$';
  };
  if (text == nullptr || *text == '\0' || (text[0] >= '0' && text[0] <= '9')) {
    return false;
  }
  for (const char* p = text; *p != '\0'; ++p) {
    if (!wordCharacter(static_cast<unsigned char>(*p))) {
      return false;
    }
  }
  return true;
}

// The user variables and their kinds; the walk order of this table is the
// order of the members.
HashTable<String, char>& UserVariables() {
  static HashTable<String, char> variables(64, 60);
  return variables;
}

// Where each user variable lies in a block, as the interpreter lays out the
// typedef.
std::unordered_map<std::string, int32_t>& UserOffsets() {
  static auto* offsets = new std::unordered_map<std::string, int32_t>;
  return *offsets;
}

const int32_t* OffsetOf(const String& name) {
  const auto found = UserOffsets().find(std::string(name.Text(), size_t(name.Length())));
  return found != UserOffsets().end() ? &found->second : nullptr;
}

GrowArray<UserVariableSlot>& Slots() {
  static GrowArray<UserVariableSlot> slots;
  return slots;
}
// Counts the layouts the slots have had, so that the list of a block's
// fields is built once a layout rather than at each use.
uint32_t slotsLayout = 0;

// The names of type Actor that the binding declared, each with the serial
// of the actor whose block it points at (0: the default block).
HashTable<String, uint32_t>& DeclaredNames() {
  static HashTable<String, uint32_t> names;
  return names;
}

// The names bound to each actor's block, by serial; a name may have moved
// on to another block since (DeclaredNames says where it points now).
HashTable<uint32_t, LinkedList<String>>& NamesByActor() {
  static HashTable<uint32_t, LinkedList<String>> names;
  return names;
}

// The plain names of user variables that DeclareActorVariables declared on
// the event-actor block: the only user-variable names the binding may
// forget. A name it left out belongs to someone else (a built-in, an engine
// variable, an actor).
struct PlainNameList {
  std::vector<std::string> order;  // as declared
  std::unordered_set<std::string> names;
};
PlainNameList& PlainNames() {
  static auto* names = new PlainNameList;
  return *names;
}
// The user variables left out of the last declaration, with why, one line
// each.
String& LeftOutText() {
  static String text;
  return text;
}

void NoteLeftOut(const String& name, const char* why) {
  String& text = LeftOutText();
  text.Append("User variable '");
  text.Append(name);
  text.Append("' left out: ");
  text.Append(why);
  text.AppendChar('\n');
}

bool typedefRebuilt = false;

bool IsHeadField(const char* name) {
  for (const HeadField& field : kHeadFields) {
    if (std::strcmp(field.name, name) == 0) {
      return true;
    }
  }
  return false;
}

// Why a user variable cannot be a member of the actor type, null when it
// can: a name that is no identifier would add code to the text, a keyword,
// macro or type name would break the whole type, and one of the head's
// would leave scripts with no actor type at all.
const char* MemberRefusal(const char* name) {
  if (!IsScriptIdentifier(name)) return "the name is no identifier";
  if (IsHeadField(name)) return "every actor has a field of that name";
  if (!wordCanBeDeclared(name)) return "the name is a keyword, a macro or a type";
  return nullptr;
}

// The names of the game's actors, which scripts reach actors by.
HashTable<String, char> ActorNamesOfTheGame() {
  HashTable<String, char> names;
  HashTableIterator<String, LinkedList<Actor*>> live(ActorsByName());
  for (live.Begin(); !live.Done(); live.Next()) {
    names.Insert(*live.Key(), 1);
  }
  if (Game* game = Game::Existing()) {
    ConstHashTableIterator<String, ActorOffsetEntry> indexed(game->ActorIndex().Walk());
    for (indexed.Begin(); !indexed.Done(); indexed.Next()) {
      names.Insert(IndexedActorName(*indexed.Key()), 1);
    }
  }
  return names;
}

// Why a member's plain name cannot be declared on the event-actor block,
// null when it can. A name that any symbol holds (a built-in, an engine
// variable or function, a constant, a global of the game) keeps its
// meaning, and `collide` and the actors' names keep naming actors.
const char* PlainNameRefusal(const String& name, const HashTable<String, char>& actorNames) {
  if (name.Equals("collide") || actorNames.Find(name) != nullptr) {
    return "the name is an actor's";
  }
  const Symbol* holder = lookupSymbol(kNameSpaceOrdinary, name.Text());
  if (holder != nullptr && typeCode(holder->type) != kTypeUntyped) {
    return "the name is taken";
  }
  return nullptr;
}

void ForgetPlainNames() {
  std::vector<std::string> names;
  names.swap(PlainNames().order);
  PlainNames().names.clear();
  for (const std::string& name : names) {
    ForgetScriptName(name.c_str());
  }
}

template <typename V>
void CollectKeys(HashTable<String, V>& table, GrowArray<String>& out) {
  HashTableIterator<String, V> walk(table);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    out.PushBack(*walk.Key());
  }
}

String BuildTypedefHead() {
  String head("typedef struct stActorVars\t\t{\t\t");
  for (const HeadField& field : kHeadFields) {
    head.Append(field.type);
    head.AppendChar(' ');
    head.Append(field.name);
    head.Append(field.dimension);
    head.Append(";\t\t");
  }
  return head;
}

size_t RoundUp(size_t value, size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// The member text, size and alignment of a user variable of that kind;
// false for a kind that declares nothing.
bool DescribeMember(char kind, const char*& type, const char*& dimension, size_t& size,
                    size_t& alignment) {
  switch (kind) {
    case kUserLong:
      type = "long";
      dimension = "";
      size = static_cast<size_t>(basicTypeSize(3));
      alignment = size;
      return true;
    case kUserDouble:
      type = "double";
      dimension = "";
      size = static_cast<size_t>(basicTypeSize(6));
      alignment = size;
      return true;
    case kUserString:
      type = "char";
      dimension = "[MAX_SCRIPTTEXT]";
      size = kMaxScriptText;
      alignment = 1;
      return true;
    default: return false;
  }
}

// The type that the binding's names are declared with.
const TypeNode* ActorType() {
  for (Symbol* symbol = FindGlobalSymbol("Actor"); symbol != nullptr; symbol = symbol->next) {
    if (symbol->level == 1 && symbol->nameSpace == kNameSpaceOrdinary &&
        (symbol->storage & kStorageTypedef) != 0 && std::strcmp(symbol->name, "Actor") == 0) {
      return symbol->type;
    }
  }
  return nullptr;
}

// The symbol of a name that the binding declared and that still is an
// actor bound to memory; a name that lost it is forgotten here.
Symbol* BoundActorSymbol(const String& name) {
  if (DeclaredNames().Find(name) == nullptr) {
    return nullptr;
  }
  const TypeNode* type = ActorType();
  Symbol* symbol = type != nullptr ? findHostBoundGlobal(name.Text(), type) : nullptr;
  if (symbol == nullptr) {
    DeclaredNames().Remove(name);
  }
  return symbol;
}

void PointAt(Symbol* symbol, const stActorVars* block) {
  StackCell* cell = globalCellOf(symbol);
  if (cell == nullptr || block == nullptr) {
    return;
  }
  // The area is the block, as a fresh declaration of the name gives it.
  const uint32_t address = scriptAddress(block);
  cell->value.p = SafePointer{address, address, address + uint32_t(ActorVarsSize())};
}

void RunForget(const char* name) {
  String command(":rm ");
  command.Append(name);
  MutexGuard guard(ScriptMutex());
  runScriptText(command.Text());
}

// Declares the actor type again from the head and the user variables, with
// every name of type Actor the binding declared forgotten first (they hold
// the old type) and the live actors' names declared again afterwards.
void DeclareActorType(bool withUserVariables) {
  // Names of live actors that were reachable before keep being reachable.
  HashTable<String, char> rebind;
  {
    HashTableIterator<String, uint32_t> walk(DeclaredNames());
    for (walk.Begin(); !walk.Done(); walk.Next()) {
      rebind.Insert(*walk.Key(), 1);
    }
  }
  GrowArray<String> forget;
  CollectKeys(DeclaredNames(), forget);
  for (uint32_t i = 0; i < forget.Count(); ++i) {
    if (FindGlobalSymbol(forget.At(i)->Text()) != nullptr) {
      RunForget(forget.At(i)->Text());
    }
  }
  DeclaredNames().Clear();
  NamesByActor().Clear();
  // The plain names lie at the old offsets.
  ForgetPlainNames();
  LeftOutText().Clear();

  // Built in a text that grows by doubling: a type of many members would
  // otherwise be copied at each one.
  std::string text(ActorTypedefHead());
  size_t size = kActorVarsHeadSize;
  UserOffsets().clear();
  Slots().Clear();
  if (withUserVariables) {
    HashTableIterator<String, char> walk(UserVariables());
    for (walk.Begin(); !walk.Done(); walk.Next()) {
      const char* type = nullptr;
      const char* dimension = nullptr;
      size_t memberSize = 0;
      size_t alignment = 1;
      if (!DescribeMember(*walk.Value(), type, dimension, memberSize, alignment)) {
        continue;
      }
      if (const char* why = MemberRefusal(walk.Key()->Text())) {
        NoteLeftOut(*walk.Key(), why);
        continue;
      }
      size = RoundUp(size, alignment);
      UserOffsets()[walk.Key()->Text()] = static_cast<int32_t>(size);
      Slots().PushBack(
          UserVariableSlot{static_cast<uint32_t>(size), static_cast<uint32_t>(memberSize)});
      size += memberSize;
      text += type;
      text += ' ';
      text.append(walk.Key()->Text(), static_cast<size_t>(walk.Key()->Length()));
      text += dimension;
      text += ';';
    }
  }
  ++slotsLayout;
  // The head's doubles make the structure 8-aligned.
  size = RoundUp(size, 8);
  text += kActorTypedefTail;
  ClearScriptError();
  ForgetScriptName("stActorVars");
  ForgetScriptName("Actor");
  runScriptText(text.c_str());

  // Every block takes the new size before any name points at it.
  SetActorVarsSize(size);
  HashTableIterator<String, LinkedList<Actor*>> actors(ActorsByName());
  for (actors.Begin(); !actors.Done(); actors.Next()) {
    LinkedListIterator<Actor*> each(*actors.Value());
    for (each.Begin(); !each.Done(); each.Next()) {
      (*each.Current())->ResizeVarBlocks(size);
    }
  }
  ResizeSharedActorBlocks(size);
  DeclareActorVariables();
  for (actors.Begin(); !actors.Done(); actors.Next()) {
    if (rebind.Find(*actors.Key()) == nullptr) {
      continue;
    }
    LinkedListIterator<Actor*> each(*actors.Value());
    for (each.Begin(); !each.Done(); each.Next()) {
      BindActorVariables(*each.Current(), nullptr);
    }
  }
  RegisterActorFunctions();
  typedefRebuilt = true;
  AppendScriptError(LeftOutText().Text());
}

}  // namespace

const char* ActorTypedefHead() {
  static const String head = BuildTypedefHead();
  return head.Text();
}

const String& LeftOutUserVariables() { return LeftOutText(); }

bool ReadUserVariables(SDL_RWops* stream) {
  if (!UserVariables().IsEmpty()) {
    ResetUserVariables();
  }
  BodyReader reader(stream);
  uint16_t count = 0;
  if (!reader.U16(count)) {
    return false;
  }
  // Each variable takes at least its length and its kind.
  if (static_cast<uint32_t>(count) * 3 > reader.Left()) {
    return reader.Fail("User-variable record holds fewer variables than it counts");
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t length = 0;
    if (!reader.U16(length)) {
      return false;
    }
    if (static_cast<uint32_t>(length) + 1 > reader.Left()) {
      return reader.Fail("User-variable name runs past the record");
    }
    std::vector<char> bytes(length + 1u, '\0');
    uint8_t kind = 0;
    if (!reader.Bytes(bytes.data(), length) || !reader.U8(kind)) {
      return false;
    }
    // The name ends at its first NUL or at its stored length; its bytes are
    // stored raw at every version.
    const String name(bytes.data(), static_cast<int32_t>(std::strlen(bytes.data())));
    UserVariables().Insert(name, static_cast<char>(kind));
  }
  if (count != 0) {
    RebuildActorTypedef();
  }
  return true;
}

void RebuildActorTypedef() { DeclareActorType(true); }

void ResetUserVariables() {
  if (UserVariables().IsEmpty() && !typedefRebuilt) {
    return;
  }
  UserVariables().Clear();
  DeclareActorType(false);
}

void DeclareActorVariables() {
  stActorVars* block = EventActorBlock();
  if (block == nullptr) {
    return;
  }
  unsigned char* base = reinterpret_cast<unsigned char*>(block);
  for (const HeadField& field : kHeadFields) {
    String declaration(field.type);
    declaration.AppendChar(' ');
    declaration.Append(field.name);
    declaration.Append(field.dimension);
    declareHostVariable(declaration.Text(), base + field.offset);
  }
  const HashTable<String, char> actorNames = ActorNamesOfTheGame();
  HashTableIterator<String, char> walk(UserVariables());
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    const char* type = nullptr;
    const char* dimension = nullptr;
    size_t size = 0;
    size_t alignment = 1;
    const int32_t* offset = OffsetOf(*walk.Key());
    if (offset == nullptr || !DescribeMember(*walk.Value(), type, dimension, size, alignment) ||
        PlainNames().names.count(walk.Key()->Text()) != 0) {
      continue;
    }
    if (const char* why = PlainNameRefusal(*walk.Key(), actorNames)) {
      NoteLeftOut(*walk.Key(), why);
      continue;
    }
    String declaration(type);
    declaration.AppendChar(' ');
    declaration.Append(*walk.Key());
    if (*dimension != '\0') {
      declaration.Append(dimension);
      declaration.AppendChar(' ');
    }
    if (declareHostVariable(declaration.Text(), base + *offset)) {
      PlainNames().order.push_back(walk.Key()->Text());
      PlainNames().names.insert(walk.Key()->Text());
    }
  }
  BindActorVariables(nullptr, "collide");
}

int32_t UserVariableOffset(const char* name) {
  const int32_t* offset = name != nullptr ? OffsetOf(String(name)) : nullptr;
  return offset != nullptr ? *offset : -1;
}

const GrowArray<UserVariableSlot>& UserVariableSlots() { return Slots(); }

const GrowArray<UserVariableSlot>& ActorBlockFields() {
  static GrowArray<UserVariableSlot> fields;
  static uint32_t builtFor = 0;
  if (fields.Count() == 0 || builtFor != slotsLayout) {
    fields.Clear();
    for (const HeadField& field : kHeadFields) {
      fields.PushBack(
          UserVariableSlot{static_cast<uint32_t>(field.offset), static_cast<uint32_t>(field.size)});
    }
    for (uint32_t i = 0; i < Slots().Count(); ++i) {
      fields.PushBack(*Slots().At(i));
    }
    builtFor = slotsLayout;
  }
  return fields;
}

size_t GetActorVarsSize() { return ActorVarsSize(); }

namespace {

// Binds the name key holds, a non-empty text without NULs inside.
bool BindName(Actor* actor, const String& key) {
  const char* name = key.Text();
  MutexGuard guard(ScriptMutex());
  stActorVars* block = actor != nullptr ? actor->Vars() : DefaultActorBlock();
  if (block == nullptr) {
    return false;
  }
  if (Symbol* symbol = BoundActorSymbol(key)) {
    PointAt(symbol, block);
  } else if (FindGlobalSymbol(name) == nullptr && IsScriptIdentifier(name)) {
    String declaration("Actor ");
    declaration.Append(name);
    if (!declareHostVariable(declaration.Text(), block) || ActorType() == nullptr ||
        findHostBoundGlobal(name, ActorType()) == nullptr) {
      return false;
    }
  } else {
    return false;
  }
  const uint32_t serial = actor != nullptr ? actor->Serial() : 0;
  DeclaredNames().Insert(key, serial);
  if (serial != 0) {
    LinkedList<String>* names = NamesByActor().FindOrInsert(serial);
    bool listed = false;
    LinkedListIterator<String> each(*names);
    for (each.Begin(); !each.Done() && !listed; each.Next()) {
      listed = HashKeyTraits<String>::Equal(*each.Current(), key);
    }
    if (!listed) {
      names->PushBack(key);
    }
  }
  return true;
}

}  // namespace

bool BindActorVariables(Actor* actor, const char* name) {
  if (name == nullptr) {
    if (actor == nullptr) {
      return false;
    }
    name = actor->GetName().Text();
  }
  if (name == nullptr || *name == '\0') {
    return false;
  }
  return BindName(actor, String(name));
}

bool BindActorVariables(Actor* actor, const String& name) {
  const char* text = name.Text();
  if (text == nullptr || static_cast<size_t>(name.Length()) != std::strlen(text)) {
    // The name ends at its first NUL, as a C text would.
    return BindActorVariables(actor, text);
  }
  return name.Length() > 0 && BindName(actor, name);
}

void UnbindActorVariables(const char* name) {
  if (name == nullptr) {
    return;
  }
  const String key(name);
  if (Symbol* symbol = BoundActorSymbol(key)) {
    PointAt(symbol, DefaultActorBlock());
    DeclaredNames().Insert(key, 0);
  }
}

void ReleaseActorVariables(Actor* actor) {
  if (actor == nullptr) {
    return;
  }
  LinkedList<String>* names = NamesByActor().Find(actor->Serial());
  if (names == nullptr) {
    return;
  }
  LinkedListIterator<String> each(*names);
  for (each.Begin(); !each.Done(); each.Next()) {
    const uint32_t* owner = DeclaredNames().Find(*each.Current());
    if (owner != nullptr && *owner == actor->Serial()) {
      UnbindActorVariables(each.Current()->Text());
    }
  }
  NamesByActor().Remove(actor->Serial());
}

void ForgetActorName(Actor* actor) {
  Game* game = Game::Existing();
  if (actor == nullptr || (game != nullptr && game->IsGameMode())) {
    return;
  }
  const String& name = actor->GetName();
  if (BoundActorSymbol(name) != nullptr) {
    ForgetScriptName(name.Text());
  }
}

void ForgetScriptName(const char* name) {
  if (name == nullptr || FindGlobalSymbol(name) == nullptr || !IsScriptWord(name)) {
    return;
  }
  RunForget(name);
  if (FindGlobalSymbol(name) == nullptr) {
    DeclaredNames().Remove(String(name));
  }
}

void SetActorXVelocity(Actor* actor, double velocity) {
  if (actor != nullptr && actor->Vars() != nullptr) {
    actor->Vars()->xvelocity = velocity;
  }
}

void SetActorYVelocity(Actor* actor, double velocity) {
  if (actor != nullptr && actor->Vars() != nullptr) {
    actor->Vars()->yvelocity = velocity;
  }
}
