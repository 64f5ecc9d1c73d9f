#pragma once

#include <string>

namespace kp::test {

// A fresh directory under the system's temporary directory, removed with its content on destruction.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    [[nodiscard]] const std::string& path() const { return path_; }
    // path() + "/" + name
    [[nodiscard]] std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);
// Replaces the file's content with `content`, byte for byte.
void writeFile(const std::string& path, const std::string& content);

} // namespace kp::test
