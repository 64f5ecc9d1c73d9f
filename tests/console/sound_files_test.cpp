/*
 * Checks how the console picks sound files: which file suffixes to offer for the containers and
 * codecs a media backend reports, and which directory a file dialog opens in. Each backend case is
 * a table row fed through one parameterised test. Each case is named by its label through PrintTo
 * and test::NameOf.
 */
#include "CaseName.h"
#include "alerts/SoundFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

namespace kp {
namespace {

using Format = QMediaFormat::FileFormat;
using Codec = QMediaFormat::AudioCodec;

// One backend case: its label, what the backend reports it can decode, and the suffixes expected
// back, in order, since the lists are compared whole.
struct Backend {
    const char* what;
    QList<Format> formats;
    QList<Codec> codecs;
    QStringList suffixes;
};

// Lets gtest print a failing case by its label instead of dumping the lists.
void PrintTo(const Backend& backend, std::ostream* out) {
    *out << backend.what;
}

class PlayableSuffixes : public ::testing::TestWithParam<Backend> {};

// A sound is offered when its container or, for a bare stream, its codec can be decoded.
TEST_P(PlayableSuffixes, FollowWhatTheBackendDecodes) {
    const Backend& b = GetParam();
    EXPECT_EQ(sound_files::playableSuffixes(b.formats, b.codecs), b.suffixes);
}

// "wav" leads every expected list, even for a backend that reports nothing or only video
// containers, so a wave file is offered in every case here. GStreamer reports no Ogg container but
// its Vorbis codec still yields "ogg" and "oga".
INSTANTIATE_TEST_SUITE_P(
    Backends, PlayableSuffixes,
    ::testing::Values(
        // What the GStreamer backend of Debian 12 reports: few containers, the common codecs.
        Backend{"GStreamer",
                {Format::AVI, Format::Wave},
                {Codec::MP3, Codec::Vorbis, Codec::Wave},
                {"wav", "ogg", "oga", "mp3"}},
        Backend{"FFmpeg",
                {Format::Ogg, Format::Wave, Format::Matroska, Format::AAC, Format::AVI, Format::Mpeg4Audio,
                 Format::MPEG4, Format::FLAC, Format::WMA},
                {Codec::MP3, Codec::AAC, Codec::FLAC, Codec::Opus, Codec::Vorbis, Codec::Wave},
                {"wav", "ogg", "oga", "opus", "flac", "mp3", "m4a", "aac", "wma", "mka"}},
        Backend{"VideoOnly", {Format::MPEG4, Format::AVI}, {}, {"wav"}}, Backend{"Nothing", {}, {}, {"wav"}}),
    test::NameOf{});

// Only an existing directory is kept; a missing child path, a regular file and an empty string all
// fall back to the home directory.
TEST(SoundStartDirectory, IsThePreferredDirectoryOnlyWhenItExists) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    EXPECT_EQ(sound_files::startDirectory(dir.path()), dir.path());
    EXPECT_EQ(sound_files::startDirectory(dir.filePath("sounds")), QDir::homePath());
    EXPECT_EQ(sound_files::startDirectory(file.fileName()), QDir::homePath());
    EXPECT_EQ(sound_files::startDirectory(QString()), QDir::homePath());
}

} // namespace
} // namespace kp
