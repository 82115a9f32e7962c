// SPDX-License-Identifier: GPL-3.0-or-later
// Sounds: a sound file, the desktop's event sound for an arriving message,
// and the plain beep. Texts are code-page bytes.
#pragma once

// Starts playing the file without waiting; false when it cannot be played.
bool PlaySoundFile(const char *path);
// The desktop's "message-new-instant" event sound; false when there is none.
bool PlayEventSound();
// The plain beep of the display.
void PlayBeep();
// A message arrived: the file when one is given and it plays, else the event
// sound, else the beep.
void PlayArrivalSound(const char *soundFile);
