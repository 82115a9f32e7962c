// SPDX-License-Identifier: GPL-3.0-or-later
// A per-user hierarchical key/value store shaped like the registry: keys with
// sub-keys, a default value per key, typed values (32-bit numbers, strings,
// byte blocks), enumeration by index and deletion of values and trees.
//
// Key paths are names joined by '\' from the store's root; every name and
// string is in the program's code page (GB18030) and compared ignoring ASCII
// case. The value name "" is the key's default value.
//
// The store lives in $XDG_CONFIG_HOME/Varnelo/registry.ini (QSettings, INI
// format, UTF-8). Changes are kept in memory and written when the outermost
// batch ends: under an exclusive flock the file is read afresh, only this
// batch's changes are replayed onto it and the result replaces the file
// atomically, so instances saving at the same time lose nothing. Main thread only.
#pragma once
#include <cstdint>
#include <string>

enum RegType : uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_BINARY = 3,
    REG_DWORD = 4,
};

struct RegValue {
    RegType type = REG_NONE;
    std::string data;  // REG_SZ: text without terminator; REG_DWORD: 4 bytes LE
};

// Batches nest; only the end of the outermost one writes. The outermost
// begin re-reads the file when it changed since it was last seen. Every call
// below outside a batch runs as a batch of its own.
void RegBeginBatch();
// False when the changes could not be written (they are dropped).
bool RegEndBatch();

bool RegKeyExists(const std::string &path);
// Creates the key and every missing key above it.
bool RegCreateKey(const std::string &path);
// Deletes a key that has no sub-keys (its values go with it).
bool RegDeleteKey(const std::string &path);
// Deletes a key with everything below it.
bool RegDeleteTree(const std::string &path);

bool RegSetValue(const std::string &path, const std::string &name, const RegValue &value);
bool RegQueryValue(const std::string &path, const std::string &name, RegValue *out);
bool RegDeleteValue(const std::string &path, const std::string &name);

// The index-th sub-key or value name of a key (sorted ignoring case; a set
// default value is listed first, as the name "").
bool RegEnumKey(const std::string &path, int index, std::string *name);
bool RegEnumValue(const std::string &path, int index, std::string *name);

// The file in use, and a hook that points the store at another file (empty
// = the XDG location again). Changing files drops the in-memory copy.
std::string RegStoreFilePath();
void RegStoreSetPathForTest(const std::string &path);
// Tests and fuzzing: in memory, the store still reads its file when it has
// none in memory (at first and after RegStoreSetPathForTest), but never reads
// it again, takes no lock and writes nothing: batches end in memory.
void RegStoreKeepInMemoryForTest(bool on);
