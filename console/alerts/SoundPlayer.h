#pragma once

#include <QString>

namespace kp {

// Plays alert sounds. The console plays through Qt Multimedia (QtSoundPlayer); tests give one that
// records what would play. Main thread.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // Starts playing the file at `path` without waiting; a file that cannot be played plays
    // nothing and reports nothing.
    virtual void play(const QString& path) = 0;
};

} // namespace kp
