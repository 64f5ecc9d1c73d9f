// An NSS hosts module, loaded by nss_wrapper into the server under test, whose reverse lookups never
// end: the resolver of a host whose DNS server never answers. When asked, it creates the file named
// by KP_NSS_STUCK_MARK, so a test knows the server's resolver is stuck.
#include <fcntl.h>
#include <netdb.h>
#include <nss.h>
#include <unistd.h>

#include <cstdlib>

extern "C" nss_status _nss_kpstuck_gethostbyaddr_r(const void*, socklen_t, int, hostent*, char*, size_t, int*,
                                                   int*) {
    if (const char* mark = std::getenv("KP_NSS_STUCK_MARK")) {
        const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    for (;;) {
        ::sleep(3600);
    }
}
