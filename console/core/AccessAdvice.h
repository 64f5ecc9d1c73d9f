#pragma once

#include <QString>

#include <string>
#include <vector>

namespace kp {

// Who runs the console and who may use the data directory: what a refusal's advice is made of.
struct AccessFacts {
    std::string user;         // the console's user
    std::string group;        // the data directory's group
    std::string directory;    // the data directory
    bool inGroup = false;     // this process has the group (its own or a supplementary one)
    bool groupListed = false; // the group database lists the user in it (a login may be older)

    // The facts of this process and of `directory`.
    static AccessFacts of(const std::string& directory);
};

// What to tell a user the system refused (EACCES or EPERM) to read or write `path` in the data
// directory, with the fix: join the group, log in again, or have the file's owner or mode
// corrected. Empty for any other error, which speaks for itself.
QString refusalAdvice(const AccessFacts& facts, const std::string& path, int error);

} // namespace kp
