// Path normalisation and the wrappers through which the player opens every
// file it reads by name: game files, sounds and music.
#pragma once

#include <SDL_mixer.h>

struct SDL_RWops;

// Copies source into destination (at least strlen(source) + 1 bytes),
// turning every '/' into '\' and dropping every separator ('/' or '\') that
// would follow a '\' already written. Source and destination may be the same
// buffer.
void NormalizePath(const char* source, char* destination);

// Serves files packed inside the game data. Asked with the normalised name
// before the disk, for opens in binary read mode ("rb..."); null means the
// name is not packed. Called from whichever thread opens the file.
using PackedFileOpener = SDL_RWops* (*)(const char* normalisedName, const char* mode);

// Installs the opener, or removes it with null.
void SetPackedFileOpener(PackedFileOpener opener);

// Opens the normalised path: from the packed files first (binary reads
// only), else from the disk. Null with SDL's error text on failure.
SDL_RWops* OpenFileStream(const char* path, const char* mode);

// Loads music of any kind SDL_mixer detects from the stream that
// OpenFileStream gives; the music owns the stream and closes it when freed.
// Null with SDL's error text on failure.
Mix_Music* LoadMusicFile(const char* path);

// Loads a sample from the stream that OpenFileStream gives; null with
// SDL_mixer's error text on failure.
Mix_Chunk* LoadSoundFile(const char* path);
