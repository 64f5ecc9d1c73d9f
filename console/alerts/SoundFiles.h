#pragma once

#include <QList>
#include <QMediaFormat>
#include <QString>
#include <QStringList>

namespace kp {

// What the options page's sound chooser offers: the kinds of sound file that Qt Multimedia plays
// on this machine, and the directory the chooser opens in.
namespace sound_files {

// The file name suffixes of sounds in the given decodable file formats and audio codecs, in a
// fixed order and each once ("wav", "ogg", "oga", "flac", "mp3", ...); "wav" when none is known.
[[nodiscard]] QStringList playableSuffixes(const QList<QMediaFormat::FileFormat>& formats,
                                           const QList<QMediaFormat::AudioCodec>& codecs);
// The suffixes of what the installed Qt Multimedia backend decodes.
[[nodiscard]] QStringList playableSuffixes();

// The chooser's filters: the sound files of `suffixes`, then every file.
[[nodiscard]] QString nameFilter(const QStringList& suffixes);

// `preferred` when it is a directory, else the user's home directory: the chooser never opens in
// the parent of a missing directory with the rest typed in as a file name.
[[nodiscard]] QString startDirectory(const QString& preferred);

} // namespace sound_files
} // namespace kp
