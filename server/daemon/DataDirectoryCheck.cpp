/*
 * Checks the data directory once, along with the files the server uses in it: the settings
 * document, the command pipe and every day file that listStoreFiles finds. Files owned by the
 * effective user get their mode set to kDataFileMode, and the Check object collects those changes.
 * Files with other owners are tested with faccessat against the effective ids, first for the
 * access the server needs and then for any bits granted to others. Each problem is reported as one
 * line that ends with a chown and chmod command. Past three day files, further day-file problems
 * are only counted, and all the mode changes are summed up in a single note.
 */
#include "daemon/DataDirectoryCheck.h"

#include "Paths.h"
#include "StoreFormat.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kp {
namespace {

// Day files named one by one at most; the rest are counted.
constexpr std::size_t kNamedDayFiles = 3;

// Falls back to the numeric id when there is no passwd entry, so a message can still name a uid
// the system does not know; groupName below does the same for groups.
std::string userName(uid_t uid) {
    const passwd* entry = ::getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string groupName(gid_t gid) {
    const group* entry = ::getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

// Keeps only the permission and special bits and prints four octal digits with leading zeros. For
// example, a regular file with st_mode 0100640 gives "0640". The 8-byte buffer holds the four
// digits and the terminator.
std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// One file to check. `need` is the access mode handed to faccessat and `needWord` is the verb used
// in the message. Day files ask for R_OK | W_OK, and run() tells them apart from the other entries
// by exactly that.
struct Entry {
    std::string path;
    int need = R_OK; // what the server does with it
    const char* needWord = "read";
};

class Check {
public:
    // The user and group names come from the effective ids, are taken once, and are reused in
    // every message and every suggested command.
    Check(std::string directory, ErrorReporter& reporter)
        : directory_(std::move(directory)), reporter_(reporter), user_(userName(::geteuid())),
          group_(groupName(::getegid())) {}

    void run() {
        struct stat st {};
        // stat follows links, so a data directory reached through a symbolic link is judged by its
        // target.
        if (::stat(directory_.c_str(), &st) != 0) {
            if (errno != ENOENT) { // missing: made at the first write, with its mode
                reporter_.report("data-directory", "Failed to reach data directory " + directory_ + ": " +
                                                       std::strerror(errno) + "; " + who() +
                                                       " needs to enter it and every directory above it");
            }
            return;
        }
        if (!S_ISDIR(st.st_mode)) {
            reporter_.report("data-directory",
                             "Data directory " + directory_ + " is not a directory; " + who() + " needs one");
            return;
        }
        // Only reports: the directory's own mode is never changed here.
        checkDirectory(st);
        std::vector<Entry> entries{{directory_ + "/" + paths::kSettingsFileName, R_OK, "read"},
                                   {directory_ + "/" + paths::kPipeFileName, R_OK, "read"}};
        for (auto& day : listStoreFiles(directory_)) {
            entries.push_back({std::move(day), R_OK | W_OK, "write"});
        }
        std::size_t dayFiles = 0;
        std::size_t unnamed = 0;
        for (const auto& entry : entries) {
            // Worked case: with five day files at fault, the first three are reported by name. The
            // fourth and fifth raise `unnamed` to 2, so the summary line says "And 2 more".
            const bool isDayFile = entry.need != R_OK;
            std::string problem = checkFile(entry);
            if (problem.empty()) {
                continue;
            }
            // The counter moves only for day files that actually have a problem, because it comes
            // after the empty check; files that are fine use up none of the named slots.
            if (isDayFile && ++dayFiles > kNamedDayFiles) {
                ++unnamed;
                continue;
            }
            reporter_.report("data-directory", problem);
        }
        if (unnamed > 0) {
            reporter_.report("data-directory", "And " + std::to_string(unnamed) + " more day files in " +
                                                   directory_ + " with the wrong owner or mode");
        }
        if (!tightened_.empty()) {
            reporter_.note("Gave " + std::to_string(tightened_.size()) + " files in " + directory_ +
                           " the mode 0660, so that only user " + user_ + " and its group may use them (" +
                           tightened_.front() + (tightened_.size() > 1 ? ", ..." : "") + ")");
        }
    }

private:
    std::string who() const { return std::string(paths::kServerProcessName) + " (user " + user_ + ")"; }

    // Builds the suggested shell command: chown to the server's effective user and group, then
    // chmod to `mode`.
    std::string fix(const std::string& path, mode_t mode) const {
        return "chown " + user_ + ":" + group_ + " " + path + " && chmod " + octal(mode) + " " + path;
    }

    std::string owned(const struct stat& st) const {
        return "owned by " + userName(st.st_uid) + ":" + groupName(st.st_gid) + " and mode " +
               octal(st.st_mode);
    }

    void checkDirectory(const struct stat& st) {
        const std::string where = "Data directory " + directory_ + " is " + owned(st);
        // AT_EACCESS tests with the effective ids the server runs under. X_OK is needed to enter
        // the directory and W_OK to create files in it.
        if (::faccessat(AT_FDCWD, directory_.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) != 0) {
            reporter_.report("data-directory", where + ": " + who() + " needs to write in it; " +
                                                   fix(directory_, paths::kDataDirectoryMode));
        } else if ((st.st_mode & S_IRWXO) != 0) {
            reporter_.report("data-directory", where + ": users outside its group may look in it; " +
                                                   fix(directory_, paths::kDataDirectoryMode));
        }
    }

    // Empty when the file is missing, or fine, or made fine here.
    std::string checkFile(const Entry& entry) {
        struct stat st {};
        // lstat is used so that a symbolic link is skipped rather than followed; the chmod below
        // would act on the link's target. A missing file yields no problem.
        if (::lstat(entry.path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) {
            return {};
        }
        if (st.st_uid == ::geteuid()) {
            // Equality is tested on the permission bits, so any other mode, stricter ones
            // included, is set to kDataFileMode.
            if ((st.st_mode & 07777) == paths::kDataFileMode) {
                return {};
            }
            if (::chmod(entry.path.c_str(), paths::kDataFileMode) == 0) {
                // Records the name relative to the directory (the substr skips the directory and
                // its '/') together with the old mode, for the note in run().
                tightened_.push_back(entry.path.substr(directory_.size() + 1) + " was " + octal(st.st_mode));
                return {};
            }
            // errno here is the one left by the failed chmod.
            return "Failed to give " + entry.path + " the mode 0660: " + std::strerror(errno);
        }
        const std::string where = entry.path + " is " + owned(st);
        if (::faccessat(AT_FDCWD, entry.path.c_str(), entry.need, AT_EACCESS) != 0) {
            return where + ": " + who() + " needs to " + entry.needWord + " it; " +
                   fix(entry.path, paths::kDataFileMode);
        }
        if ((st.st_mode & S_IRWXO) != 0) {
            return where + ": users outside the group " + group_ + " may use it; " +
                   fix(entry.path, paths::kDataFileMode);
        }
        return {};
    }

    std::string directory_;
    ErrorReporter& reporter_;
    std::string user_;
    std::string group_;
    std::vector<std::string> tightened_;
};

} // namespace

void checkDataDirectory(const std::string& directory, ErrorReporter& reporter) {
    Check(directory, reporter).run();
}

} // namespace kp
