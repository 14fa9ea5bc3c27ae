// keychain_probe ACCOUNT: one keyring read and one write, as the host makes them at start,
// printed as "read=<none|found> write=<true|false>". Run by the tests as a second process, so
// that each keyring environment (bus, service) is met fresh: the D-Bus session and the Secret
// Service connection are process-wide and never re-read once made.
#include "tovari/KeychainStore.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: keychain_probe ACCOUNT\n");
        return 2;
    }
    const QString account = QString::fromLocal8Bit(argv[1]);
    const bool found = tovari::KeychainStore::string(account).has_value();
    const bool written = tovari::KeychainStore::set(QStringLiteral("probe-value"), account);
    std::printf("read=%s write=%s\n", found ? "found" : "none", written ? "true" : "false");
    return 0;
}
