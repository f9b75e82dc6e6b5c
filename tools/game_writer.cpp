/*
 * Assembles a whole game from its separate records, and optionally the program file around it. Old
 * versions get their records appended to rows inside the game file. Later ones get a head with
 * indexes, followed by the records those indexes point to, so the records are built first, given
 * offsets, and then written in the same order. GameProgramBytes passes the result to a program
 * builder together with the store and packed files.
 */
#include "tools/game_writer.h"

#include <stdexcept>

namespace {

// The legacy rows: the records of each kind in order, after those the
// file spec already holds.
void FillLegacyRows(const GameSpec& game, GameFileSpec& file) {
  const uint32_t v = file.version;
  auto append = [](RecordRowSpec& row, const std::vector<uint8_t>& bytes) {
    row.records.insert(row.records.end(), bytes.begin(), bytes.end());
    // The sum is made as size_t, so a full row of 65535 reaches Count16 as 65536 and does not wrap
    // to 0 beforehand.
    row.count = Count16(static_cast<size_t>(row.count) + 1);
  };
  for (const NamedRecordSpec& path : game.paths) {
    append(file.legacyPaths, path.bytes);
  }
  for (const NamedRecordSpec& script : game.scripts) {
    append(file.legacyScripts, script.bytes);
  }
  for (const EventTableSpec& table : game.eventTables) {
    append(file.legacyEventTables, EventTableBytes(table, v));
  }
  for (const ActorRecordSpec& actor : game.actors) {
    append(file.legacyActors, ActorRecordBytes(actor, v));
  }
}

// Index entries for the records, in front of the entries already given.
template <typename Record, typename NameOf>
void PrependEntries(std::vector<GameIndexEntrySpec>& index, const std::vector<Record>& records,
                    NameOf nameOf) {
  std::vector<GameIndexEntrySpec> entries;
  for (const Record& record : records) {
    // The offset stays 0 until the size of the head is known.
    entries.push_back({nameOf(record), 0});
  }
  // Going in front makes entry i belong to record i, which the placing step relies on. Entries
  // already in the spec move back and keep their own offsets.
  index.insert(index.begin(), entries.begin(), entries.end());
}

}  // namespace

std::vector<uint8_t> GameBytes(const GameSpec& game) {
  GameLayout layout;
  return GameBytes(game, layout);
}

std::vector<uint8_t> GameBytes(const GameSpec& game, GameLayout& layout) {
  // Clears what an earlier call left, since offsets are appended below. For legacy versions the
  // layout stays empty.
  layout = GameLayout();
  // A copy, because entries, offsets or rows are filled in while the caller's spec stays
  // unchanged.
  GameFileSpec file = game.file;
  const uint32_t v = file.version;
  if (v <= kLastLegacyGameFileVersion) {
    FillLegacyRows(game, file);
    return GameFileBytes(file);
  }

  std::vector<std::vector<uint8_t>> tables;
  for (const EventTableSpec& table : game.eventTables) {
    tables.push_back(EventTableBytes(table, v));
  }
  std::vector<std::vector<uint8_t>> actors;
  for (const ActorRecordSpec& actor : game.actors) {
    actors.push_back(ActorRecordBytes(actor, v));
  }
  PrependEntries(file.eventTables, game.eventTables,
                 [](const EventTableSpec& table) { return table.actorName; });
  PrependEntries(file.paths, game.paths, [](const NamedRecordSpec& path) { return path.name; });
  PrependEntries(file.scripts, game.scripts,
                 [](const NamedRecordSpec& script) { return script.name; });
  PrependEntries(file.actors, game.actors, &ActorIndexName);

  // The offsets do not change the size of the indexes, so the head is
  // written once to learn where the records begin.
  uint32_t next = static_cast<uint32_t>(GameFileBytes(file).size());
  // Gives entry i the current position and moves on by the record's size. With a head of 100
  // bytes, a table of 40 and a path of 10, the table lies at 100, the path at 140 and the next
  // record at 150.
  auto place = [&next](std::vector<GameIndexEntrySpec>& index, const std::vector<uint8_t>& bytes,
                       size_t i, std::vector<uint32_t>& offsets) {
    index[i].offset = next;
    offsets.push_back(next);
    next += static_cast<uint32_t>(bytes.size());
  };
  for (size_t i = 0; i < tables.size(); ++i) {
    place(file.eventTables, tables[i], i, layout.eventTables);
  }
  for (size_t i = 0; i < game.paths.size(); ++i) {
    place(file.paths, game.paths[i].bytes, i, layout.paths);
  }
  for (size_t i = 0; i < game.scripts.size(); ++i) {
    place(file.scripts, game.scripts[i].bytes, i, layout.scripts);
  }
  for (size_t i = 0; i < actors.size(); ++i) {
    place(file.actors, actors[i], i, layout.actors);
  }

  ByteWriter writer;
  // The second writing of the head, now with real offsets. The records after it must keep the
  // order of the placing loops: tables, paths, scripts, actors. Swapping two groups here alone
  // would leave the offsets pointing at the wrong bytes.
  WriteGameFile(writer, file);
  for (const std::vector<uint8_t>& table : tables) {
    writer.Raw(table);
  }
  for (const NamedRecordSpec& path : game.paths) {
    writer.Raw(path.bytes);
  }
  for (const NamedRecordSpec& script : game.scripts) {
    writer.Raw(script.bytes);
  }
  for (const std::vector<uint8_t>& actor : actors) {
    writer.Raw(actor);
  }
  return writer.Bytes();
}

std::vector<uint8_t> GameProgramBytes(ResourceStoreBuilder store, const GameSpec& game,
                                      std::vector<PackedFileSpec> packedFiles,
                                      std::vector<uint8_t> player) {
  ProgramFileBuilder program(std::move(player));
  program.SetStore(std::move(store));
  program.SetGameFile(GameBytes(game));
  // Names of packed files take the string form of the game's version, so both must come from the
  // same spec.
  program.SetPackedNameForm(NameFormForGameVersion(game.file.version));
  for (PackedFileSpec& file : packedFiles) {
    program.AddPackedFile(std::move(file));
  }
  return program.Build();
}
