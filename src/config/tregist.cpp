// SPDX-License-Identifier: GPL-3.0-or-later
// Registry access over the platform store.
#include "config/tregist.h"

#include <cstdint>
#include <cstring>

#include "platform/utils.h"
#include "platform/regstore.h"

namespace {

// Reads and writes settings in the platform's registry store through a stack of open key paths.
// The constructor starts a store batch and opens the application key; opening or creating a subkey
// pushes its path, closing pops it, and values are read and written at the top key. The destructor
// empties the stack and ends the batch, so an object's lifetime spans one batch. Number and string
// reads fall back to the default value of a subkey with the same name.
constexpr int NUMTEXT_SIZE = 100;

const char *Name(const char *name) { return name ? name : ""; }

// Leading blanks, an optional sign, decimal digits; no digits gives 0.
long DecimalOf(const char *text)
{
    while (*text == ' ' || *text == '\t') text++;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') text++;
    uint64_t n = 0;
    while (*text >= '0' && *text <= '9') n = n * 10 + uint64_t(*text++ - '0');
    // Keeps the low 32 bits, so "4294967295" reads as -1. The sign is applied afterwards: "-5"
    // gives -5.
    int32_t v = int32_t(uint32_t(n));
    return negative ? -long(v) : long(v);
}

}  // namespace

TRegistry::TRegistry(const char *folder, const char *appName)
{
    // Comes before SelectAppKey so that creating the application key already belongs to the batch.
    RegBeginBatch();
    SelectAppKey(folder, appName);
}

TRegistry::~TRegistry()
{
    CloseAll();
    RegEndBatch();
}

bool TRegistry::SelectAppKey(const char *folder, const char *appName)
{
    // The former stack is dropped first, so after a failure no key is open and the other calls
    // return false.
    CloseAll();
    char path[MAX_KEYPATH];
    std::string full = std::string("software\\") + Name(folder);
    if (appName && *appName) full += std::string("\\") + appName;
    CopyBounded(path, full.c_str(), sizeof path);
    if (!RegCreateKey(path)) return false;
    return Push(path);
}

std::string TRegistry::Child(const char *name) const { return *Top() + "\\" + Name(name); }

bool TRegistry::Push(const std::string &path)
{
    if (openCnt >= MAX_KEYARRAY) return false;
    keyPath[openCnt++] = path;
    return true;
}

bool TRegistry::OpenSubKey(const char *name)
{
    if (!Top() || openCnt >= MAX_KEYARRAY) return false;
    std::string path = Child(name);
    return RegKeyExists(path) && Push(path);
}

bool TRegistry::CreateSubKey(const char *name)
{
    // The depth is tested before the store is touched; otherwise a key could be created that Push
    // then refuses.
    if (!Top() || openCnt >= MAX_KEYARRAY) return false;
    std::string path = Child(name);
    return RegCreateKey(path) && Push(path);
}

bool TRegistry::CloseSubKey()
{
    // False on an empty stack is also what ends the loop in CloseAll.
    if (openCnt == 0) return false;
    keyPath[--openCnt].clear();
    return true;
}

void TRegistry::CloseAll()
{
    while (CloseSubKey()) {}
}

bool TRegistry::ReadDword(const char *name, int *value)
{
    RegValue v;
    if (!Top() || !RegQueryValue(*Top(), Name(name), &v)) return false;
    // The size test protects the fixed 4-byte copy below. On failure the caller's value is left as
    // it was, so a default set beforehand survives.
    if (v.type != REG_DWORD || v.data.size() != 4) return false;
    int32_t n;
    memcpy(&n, v.data.data(), 4);
    *value = n;
    return true;
}

bool TRegistry::ReadSubKeyDefault(const char *name, char *buf, int size)
{
    RegValue v;
    if (!Top() || !RegQueryValue(Child(name), "", &v)) return false;
    // The extra byte is for the NUL. A text that does not fit is refused, not cut.
    if (v.type != REG_SZ || v.data.size() + 1 > size_t(size)) return false;
    memcpy(buf, v.data.data(), v.data.size());
    buf[v.data.size()] = 0;
    return true;
}

bool TRegistry::ReadInt(const char *name, int *value)
{
    long n;
    if (!ReadLong(name, &n)) return false;
    *value = int(n);
    return true;
}

bool TRegistry::ReadLong(const char *name, long *value)
{
    int n;
    // A REG_DWORD wins; the subkey's decimal text is read only when there is none, and at most 99
    // characters of it are accepted.
    if (ReadDword(name, &n)) {
        *value = n;
        return true;
    }
    char text[NUMTEXT_SIZE];
    if (!ReadSubKeyDefault(name, text, sizeof text)) return false;
    *value = DecimalOf(text);
    return true;
}

bool TRegistry::WriteInt(const char *name, int value)
{
    if (!Top()) return false;
    int32_t n = value;
    RegValue v{REG_DWORD, std::string(reinterpret_cast<const char *>(&n), 4)};
    return RegSetValue(*Top(), Name(name), v);
}

bool TRegistry::WriteLong(const char *name, long value) { return WriteInt(name, int(value)); }

bool TRegistry::ReadString(const char *name, char *buf, int size)
{
    RegValue v;
    if (Top() && size > 0 && RegQueryValue(*Top(), Name(name), &v) && v.type == REG_SZ &&
        v.data.size() + 1 <= size_t(size)) {
        memcpy(buf, v.data.data(), v.data.size());
        buf[v.data.size()] = 0;
        return true;
    }
    // Reached when the value is missing, has another type or does not fit. A null name has no
    // subkey to fall back on.
    return name && ReadSubKeyDefault(name, buf, size);
}

bool TRegistry::WriteString(const char *name, const char *text)
{
    if (!Top() || !text) return false;
    return RegSetValue(*Top(), Name(name), RegValue{REG_SZ, text});
}

// On entry size holds the room in buf, on success the bytes copied. Larger data fails and leaves
// both unchanged.
bool TRegistry::ReadBytes(const char *name, void *buf, int *size)
{
    RegValue v;
    if (!Top() || !size || !RegQueryValue(*Top(), Name(name), &v)) return false;
    if (v.type != REG_BINARY || v.data.size() > size_t(*size)) return false;
    memcpy(buf, v.data.data(), v.data.size());
    *size = int(v.data.size());
    return true;
}

bool TRegistry::WriteBytes(const char *name, const void *data, int size)
{
    if (!Top() || size < 0 || (size && !data)) return false;
    RegValue v{REG_BINARY, std::string(static_cast<const char *>(data), size_t(size))};
    return RegSetValue(*Top(), Name(name), v);
}

bool TRegistry::RemoveSubKey(const char *name)
{
    // An empty name would build a path ending in a bare backslash instead of naming a subkey.
    if (!Top() || !name || !*name) return false;
    return RegDeleteKey(Child(name));
}

bool TRegistry::RemoveValue(const char *name) { return Top() && RegDeleteValue(*Top(), Name(name)); }

bool TRegistry::ClearTop()
{
    std::string child;
    // Index 0 each time, because a removal moves the remaining subkeys down; counting up would
    // skip every second one. The first failed removal stops the loop, which would otherwise never
    // end.
    while (RegEnumKey(*Top(), 0, &child))
        if (!RemoveTree(child.c_str())) return false;
    return true;
}

bool TRegistry::RemoveTree(const char *name)
{
    if (!Top()) return false;
    // A null name empties the current key, subkeys first and then values, but keeps the key
    // itself.
    if (!name) {
        if (!ClearTop()) return false;
        std::string value;
        while (RegEnumValue(*Top(), 0, &value))
            if (!RegDeleteValue(*Top(), value)) return false;
        return true;
    }
    if (!OpenSubKey(name)) return false;
    // Recurses through RemoveTree with one stack slot per level, so a tree deeper than
    // MAX_KEYARRAY allows makes the removal fail.
    bool ok = ClearTop();
    // Has to precede RemoveSubKey, which builds the path from the top key; that must be the parent
    // again. It also restores the stack when ClearTop failed.
    CloseSubKey();
    return ok && RemoveSubKey(name);
}

bool TRegistry::EnumSubKey(int index, char *buf, int size)
{
    std::string name;
    // The name must fit with its NUL; a longer one gives false and leaves buf untouched.
    if (!Top() || !RegEnumKey(*Top(), index, &name) || name.size() + 1 > size_t(size)) return false;
    memcpy(buf, name.c_str(), name.size() + 1);
    return true;
}

bool TRegistry::EnumValueName(int index, char *buf, int size)
{
    std::string name;
    if (!Top() || !RegEnumValue(*Top(), index, &name) || name.size() + 1 > size_t(size)) return false;
    memcpy(buf, name.c_str(), name.size() + 1);
    return true;
}
