// SPDX-License-Identifier: GPL-3.0-or-later
// Registry access: a stack of open keys under the user's root; every read and
// write acts on the key on top. Operations return true on success; failed
// reads leave their output unchanged. One instance lives for one load or save:
// its changes reach the settings file together when it is destroyed.
#pragma once
#include <string>

class TRegistry {
public:
    enum {
        MAX_KEYARRAY = 30,
        MAX_KEYPATH = 100
    };

    TRegistry(const char *folder, const char *appName = nullptr);
    ~TRegistry();
    TRegistry(const TRegistry &) = delete;
    TRegistry &operator=(const TRegistry &) = delete;

    // Closes every key, then opens (creating) "software\<folder>[\<appName>]".
    bool SelectAppKey(const char *folder, const char *appName);
    bool OpenSubKey(const char *name);  // existing sub-key of the top key
    bool CreateSubKey(const char *name);  // opened, or created when missing
    bool CloseSubKey();
    void CloseAll();
    int OpenCount() const { return openCnt; }

    // A 4-byte number; else the decimal text default value of a sub-key name.
    bool ReadInt(const char *name, int *value);
    bool ReadLong(const char *name, long *value);
    bool WriteInt(const char *name, int value);
    bool WriteLong(const char *name, long value);

    // size counts the terminator. A null name is the key's default value; a
    // named value that cannot be read falls back to the default value of the
    // sub-key of that name.
    bool ReadString(const char *name, char *buf, int size);
    bool WriteString(const char *name, const char *text);

    // *size: buffer capacity in, bytes read out.
    bool ReadBytes(const char *name, void *buf, int *size);
    bool WriteBytes(const char *name, const void *data, int size);

    bool RemoveSubKey(const char *name);  // fails when it has sub-keys
    bool RemoveValue(const char *name);
    // With a name: that sub-key and everything below it. With null: every
    // sub-key and value of the top key, which itself stays.
    bool RemoveTree(const char *name);

    bool EnumSubKey(int index, char *buf, int size);
    bool EnumValueName(int index, char *buf, int size);

private:
    std::string keyPath[MAX_KEYARRAY];
    int openCnt = 0;

    const std::string *Top() const { return openCnt ? &keyPath[openCnt - 1] : nullptr; }
    std::string Child(const char *name) const;
    bool Push(const std::string &path);
    bool ReadSubKeyDefault(const char *name, char *buf, int size);
    bool ReadDword(const char *name, int *value);
    bool ClearTop();
};
