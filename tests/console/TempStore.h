/*
 * Creates a unique directory under the system temporary directory for one test and removes it with
 * all its contents when destroyed. Helpers build file paths inside it, write files whole, and read
 * them back as text or as lines. allLines gathers the lines of every file whose name the store
 * recognises, so a test can check what was stored without knowing how it was split across files.
 */
#pragma once

#include "StoreFormat.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kp::testing {

// A data directory of its own for one test, removed with everything in it afterwards.
class TempStore {
public:
    TempStore() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kp-events-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~TempStore() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempStore(const TempStore&) = delete;
    TempStore& operator=(const TempStore&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::string file(const std::string& name) const { return path_ + "/" + name; }

    void write(const std::string& name, const std::string& content) const {
        // Truncates, so each write replaces the whole file.
        std::ofstream(file(name), std::ios::binary | std::ios::trunc) << content;
    }
    void writeEvents(const std::string& name, const std::vector<EventRecord>& events) const {
        std::string content;
        for (const auto& e : events) {
            // Each record's storeLine text is appended in the given order, and the file is written
            // once at the end.
            content += storeLine(e);
        }
        write(name, content);
    }
    [[nodiscard]] std::optional<std::string> read(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        // Nothing comes back only when the file cannot be opened; an existing empty file reads as
        // an empty string.
        if (!in) {
            return std::nullopt;
        }
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // The lines of a file, without line feeds; none for a missing file.
    [[nodiscard]] std::vector<std::string> lines(const std::string& name) const {
        std::vector<std::string> result;
        if (auto content = read(name)) {
            forEachLineIn(*content, [&](std::string_view line) { result.emplace_back(line); });
        }
        return result;
    }
    // Every stored line of the directory's store files, in name order.
    [[nodiscard]] std::vector<std::string> allLines() const {
        std::vector<std::string> names;
        // directory_iterator throws when the directory does not exist.
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            if (isStoreFileName(entry.path().filename().string())) {
                names.push_back(entry.path().filename().string());
            }
        }
        // Sorting compares bytes, so a file named "a10" comes before "a9".
        std::sort(names.begin(), names.end());
        std::vector<std::string> result;
        for (const auto& name : names) {
            auto more = lines(name);
            result.insert(result.end(), more.begin(), more.end());
        }
        return result;
    }

private:
    std::string path_;
};

} // namespace kp::testing
