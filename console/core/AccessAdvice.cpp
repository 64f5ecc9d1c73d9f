/*
 * Works out why the system refused the console a file in the data directory, and turns that into a
 * translated sentence that names the fix. AccessFacts::of gathers the user's name, the directory's
 * group, whether this process carries that group, and whether the group database lists the user in
 * it. refusalAdvice then picks the first case that applies: no group known, listed but not carried
 * (a login older than the membership), not in the group, or in the group yet still refused, where
 * it stats the file itself. A name falls back to the numeric id when the database has no entry.
 */
#include "core/AccessAdvice.h"

#include <QCoreApplication>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kp {
namespace {

std::string userName(uid_t uid) {
    const passwd* entry = ::getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string groupName(gid_t gid) {
    const group* entry = ::getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

bool processHasGroup(gid_t gid) {
    if (::getegid() == gid) {
        return true;
    }
    // getgroups with a size of 0 only returns the number of supplementary groups; the second call
    // fills the vector. A count of zero or a failing call means no supplementary group can match.
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
    if (count <= 0 || ::getgroups(count, groups.data()) < 0) {
        return false;
    }
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

bool databaseListsUserInGroup(const std::string& user, gid_t gid) {
    const passwd* entry = ::getpwnam(user.c_str());
    if (entry == nullptr) {
        return false;
    }
    // 64 entries are tried first. When that is too few, getgrouplist returns -1 and sets count to
    // the number needed, so one resize and retry is enough.
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(user.c_str(), entry->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(user.c_str(), entry->pw_gid, groups.data(), &count) < 0) {
            return false;
        }
    }
    // On success count holds the number of entries written, so the vector is cut to it before the
    // search.
    groups.resize(static_cast<std::size_t>(count));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

QString tr(const char* text) {
    return QCoreApplication::translate("kp::AccessAdvice", text);
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Keeps the permission and special bits and prints them as four octal digits: a file mode of
// 0100640 gives "0640", and a setgid directory's 042770 gives "2770".
QString modeText(mode_t mode) {
    return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

} // namespace

AccessFacts AccessFacts::of(const std::string& directory) {
    AccessFacts facts;
    facts.user = userName(::getuid());
    facts.directory = directory;
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0) {
        return facts; // no group to name: the advice then speaks of the directory itself
    }
    facts.group = groupName(st.st_gid);
    facts.inGroup = processHasGroup(st.st_gid);
    // Read from the database rather than the process, so it can be true while inGroup is false
    // when the user was added after logging in.
    facts.groupListed = databaseListsUserInGroup(facts.user, st.st_gid);
    return facts;
}

QString refusalAdvice(const AccessFacts& facts, const std::string& path, int error) {
    if (error != EACCES && error != EPERM) {
        return {};
    }
    if (facts.group.empty()) {
        return tr("You may not open %1: ask the administrator to let you into the group of "
                  "the data directory %2.")
            .arg(q(path), q(facts.directory));
    }
    // This test comes before the plain "not in the group" case, so a user who was already added is
    // told to log in again rather than to join.
    if (!facts.inGroup && facts.groupListed) {
        return tr("You were added to the group %1, which may read %2, after this session "
                  "began: log out and in again.")
            .arg(q(facts.group), q(facts.directory));
    }
    if (!facts.inGroup) {
        return tr("You are not in the group %1, which may read %2: sudo adduser %3 %1, then "
                  "log in again.")
            .arg(q(facts.group), q(facts.directory), q(facts.user));
    }
    // In the group, and still refused: the file's group or mode is not what the server makes.
    struct stat st {};
    // When the file itself cannot be stat'ed, only the directory's modes can be named.
    if (::stat(path.c_str(), &st) != 0) {
        return tr("You are in the group %1, and still may not open %2: ask the administrator to "
                  "check the modes in %3.")
            .arg(q(facts.group), q(path), q(facts.directory));
    }
    // The suggested mode is 2770 for a directory (group rwx, setgid so new files take the
    // directory's group) and 0660 for a file.
    const QString mode = S_ISDIR(st.st_mode) ? QStringLiteral("2770") : QStringLiteral("0660");
    return tr("%1 is group %2 and mode %3, so the group %4 may not use it: sudo chgrp %4 %1 && sudo "
              "chmod %5 %1.")
        .arg(q(path), q(groupName(st.st_gid)), modeText(st.st_mode), q(facts.group), mode);
}

} // namespace kp
