// Prints the key table tovari-server serves as /keys.json, for the browser client's tests to
// check the whole chain from a page's key to the host's key code against the real table.
#include "ClientSettings.h"

#include <cstdio>

int main()
{
    const QByteArray table = tovari::server::clientSettings::keyTable();
    std::fwrite(table.constData(), 1, static_cast<std::size_t>(table.size()), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
