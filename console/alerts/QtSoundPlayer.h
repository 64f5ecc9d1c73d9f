#pragma once

#include "alerts/SoundPlayer.h"

#include <QObject>

class QAudioOutput;
class QMediaPlayer;

namespace kp {

// Plays sound files through Qt Multimedia on the default audio output; a new sound replaces the one
// still playing. Owned by the popup alerts; main thread.
class QtSoundPlayer : public QObject, public SoundPlayer {
    Q_OBJECT
public:
    explicit QtSoundPlayer(QObject* parent = nullptr);

    void play(const QString& path) override;

    // The player, once the first sound was asked for.
    [[nodiscard]] QMediaPlayer* player() const { return player_; }

private:
    QMediaPlayer* player_ = nullptr;
    QAudioOutput* output_ = nullptr;
};

} // namespace kp
