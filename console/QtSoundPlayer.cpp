/*
 * Plays a local sound file through a media player wired to an audio output, both owned as children
 * of this object.
 */
#include "QtSoundPlayer.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

namespace kp {

QtSoundPlayer::QtSoundPlayer(QObject* parent)
    : QObject(parent), player_(new QMediaPlayer(this)), output_(new QAudioOutput(this)) {
    player_->setAudioOutput(output_);
}

void QtSoundPlayer::play(const QString& path) {
    // Stopping first means a new call cuts off the sound still playing and starts the new file
    // from its beginning.
    player_->stop();
    player_->setSource(QUrl::fromLocalFile(path));
    player_->play();
}

} // namespace kp
