// The settings document as the server reads it: any file content gives a document or a reason it
// is unreadable, never a crash; the server's reading of any JSON value is defined; and a document
// written back the way the console writes it reads as the same settings.
#include "FuzzCheck.h"
#include "Settings.h"
#include "SettingsDocument.h"

#include <nlohmann/json.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace {

// An in-memory file reached by path, emptied and filled with `content`.
struct MemoryFile {
    explicit MemoryFile(const char* name)
        : fd(::memfd_create(name, MFD_CLOEXEC)), path("/proc/self/fd/" + std::to_string(fd)) {}
    const std::string& holding(std::string_view content) const {
        FUZZ_CHECK(fd >= 0 && ::ftruncate(fd, 0) == 0);
        FUZZ_CHECK(::pwrite(fd, content.data(), content.size(), 0) == static_cast<ssize_t>(content.size()));
        return path;
    }
    int fd;
    std::string path;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    static const MemoryFile file("Kestrelpoint.ini");
    static const MemoryFile rewritten("Kestrelpoint.ini");
    const kp::LoadedDocument document = kp::loadSettingsDocument(file.holding(content));
    FUZZ_CHECK(document.state != kp::LoadedDocument::State::Missing);
    if (document.state == kp::LoadedDocument::State::Unreadable) {
        FUZZ_CHECK(!document.error.empty());
        FUZZ_CHECK(document.object.empty());
    } else {
        FUZZ_CHECK(document.object.is_object());
    }

    // The server's reading takes any value: a key of the wrong type reads as empty.
    const nlohmann::json value = nlohmann::json::parse(content, nullptr, /*allow_exceptions=*/false);
    const kp::Settings settings = kp::Settings::fromDocument(value.is_discarded() ? document.object : value);

    if (document.state == kp::LoadedDocument::State::Ok) {
        FUZZ_CHECK(kp::writeSettingsDocument(rewritten.holding(""), document.object));
        const kp::LoadedDocument reread = kp::loadSettingsDocument(rewritten.path);
        FUZZ_CHECK(reread.state == kp::LoadedDocument::State::Ok && reread.object == document.object,
                   "  document: " + kp::fuzz::escaped(document.object.dump()));
        FUZZ_CHECK(kp::Settings::fromDocument(reread.object) == settings);
    }
    return 0;
}
