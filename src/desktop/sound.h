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

// Whether sounds can reach anybody: a sound server's socket in runtimeDir
// (PulseAudio, PipeWire), PULSE_SERVER set, or a card listed in cardsFile
// (/proc/asound/cards). Without one the sound library is not asked: its
// sound backend would print its failure on standard error each time.
bool SoundOutputPresent(const char *cardsFile, const char *runtimeDir);
