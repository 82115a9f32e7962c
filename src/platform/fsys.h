// File-system services over POSIX. Paths are in the program's code page and
// use '/'.
#pragma once

// Makes path absolute against the current directory and collapses "." and ".."
// lexically (symbolic links are not followed). A trailing '/' is kept. False
// when path is null or empty, the current directory is unknown, or the result
// does not fit in size bytes.
bool FullPathName(const char *path, char *out, int size);
