/*
 * Turns what the Qt Multimedia backend reports as decodable into the suffix list and the filter
 * string of the sound chooser. Two tables map each container format and each bare audio codec to
 * its suffixes. The two-list overload gathers the suffixes that match from both tables, then walks
 * suffixOrder() to return each suffix once in a fixed order. The no-argument overload passes in
 * the backend's own decode lists.
 */
#include "alerts/SoundFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace kp::sound_files {
namespace {

// A sound file is known by its container or, for a bare stream, by its codec. Suffixes are listed
// here rather than taken from the MIME database, which names the video suffixes of the containers
// ("ogv" for Ogg) and misses the audio ones ("oga").
struct FormatSuffixes {
    QMediaFormat::FileFormat format;
    QStringList suffixes;
};
struct CodecSuffixes {
    QMediaFormat::AudioCodec codec;
    QStringList suffixes;
};

// Holds every suffix of both tables, so nothing a table yields is lost, and the result follows
// this order whatever order the backend reports in.
const QStringList& suffixOrder() {
    static const QStringList order{QStringLiteral("wav"),  QStringLiteral("ogg"),  QStringLiteral("oga"),
                                   QStringLiteral("opus"), QStringLiteral("flac"), QStringLiteral("mp3"),
                                   QStringLiteral("m4a"),  QStringLiteral("aac"),  QStringLiteral("wma"),
                                   QStringLiteral("mka")};
    return order;
}

} // namespace

QStringList playableSuffixes(const QList<QMediaFormat::FileFormat>& formats,
                             const QList<QMediaFormat::AudioCodec>& codecs) {
    static const FormatSuffixes byFormat[] = {
        {QMediaFormat::Wave, {QStringLiteral("wav")}},
        {QMediaFormat::Ogg, {QStringLiteral("ogg"), QStringLiteral("oga")}},
        {QMediaFormat::FLAC, {QStringLiteral("flac")}},
        {QMediaFormat::MP3, {QStringLiteral("mp3")}},
        {QMediaFormat::Mpeg4Audio, {QStringLiteral("m4a")}},
        {QMediaFormat::AAC, {QStringLiteral("aac")}},
        {QMediaFormat::WMA, {QStringLiteral("wma")}},
        {QMediaFormat::Matroska, {QStringLiteral("mka")}},
    };
    static const CodecSuffixes byCodec[] = {
        {QMediaFormat::AudioCodec::Wave, {QStringLiteral("wav")}},
        {QMediaFormat::AudioCodec::Vorbis, {QStringLiteral("ogg"), QStringLiteral("oga")}},
        {QMediaFormat::AudioCodec::Opus, {QStringLiteral("opus")}},
        {QMediaFormat::AudioCodec::FLAC, {QStringLiteral("flac")}},
        {QMediaFormat::AudioCodec::MP3, {QStringLiteral("mp3")}},
        {QMediaFormat::AudioCodec::AAC, {QStringLiteral("aac")}},
    };
    QStringList found;
    // A suffix can come from both tables, as wav does for the Wave format and the Wave codec, so
    // `found` may hold duplicates.
    for (const auto& entry : byFormat) {
        if (formats.contains(entry.format)) {
            found += entry.suffixes;
        }
    }
    for (const auto& entry : byCodec) {
        if (codecs.contains(entry.codec)) {
            found += entry.suffixes;
        }
    }
    // Walking suffixOrder() rather than `found` drops those duplicates and fixes the order:
    // formats {MP3, Ogg} with codec Opus give found = mp3, ogg, oga, opus, and the result is ogg,
    // oga, opus, mp3.
    QStringList suffixes;
    for (const QString& suffix : suffixOrder()) {
        if (found.contains(suffix)) {
            suffixes.append(suffix);
        }
    }
    // An empty backend report still yields a usable filter that lists only wav.
    if (suffixes.isEmpty()) {
        suffixes.append(QStringLiteral("wav"));
    }
    return suffixes;
}

QStringList playableSuffixes() {
    QMediaFormat any; // no format chosen: asks for everything decodable
    return playableSuffixes(any.supportedFileFormats(QMediaFormat::Decode),
                            any.supportedAudioCodecs(QMediaFormat::Decode));
}

QString nameFilter(const QStringList& suffixes) {
    QStringList patterns;
    for (const QString& suffix : suffixes) {
        patterns.append(QStringLiteral("*.") + suffix);
    }
    // For {wav, mp3}, before translation, this gives "Sound files (*.wav *.mp3);;All files (*)",
    // where ";;" separates the two filters.
    return QCoreApplication::translate("kp::sound_files", "Sound files (%1)")
               .arg(patterns.join(QLatin1Char(' '))) +
           QStringLiteral(";;") + QCoreApplication::translate("kp::sound_files", "All files (*)");
}

QString startDirectory(const QString& preferred) {
    // isDir() is false both for a missing path and for a plain file, so both fall back to the home
    // directory.
    return QFileInfo(preferred).isDir() ? preferred : QDir::homePath();
}

} // namespace kp::sound_files
