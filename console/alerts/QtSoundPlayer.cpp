#include "alerts/QtSoundPlayer.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

namespace kp {

QtSoundPlayer::QtSoundPlayer(QObject* parent) : QObject(parent) {}

void QtSoundPlayer::play(const QString& path) {
    // Made on the first sound: a console that plays none never opens the audio system.
    if (player_ == nullptr) {
        player_ = new QMediaPlayer(this);
        output_ = new QAudioOutput(this);
        player_->setAudioOutput(output_);
    }
    // A new source stops the sound still playing.
    player_->setSource(QUrl::fromLocalFile(path));
    player_->play();
}

} // namespace kp
