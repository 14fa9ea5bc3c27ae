/*
 * Each check passes when its environment variables are set and non-empty. Otherwise it fails with
 * the service's name, the variable that is missing, and how to run the tests.
 */
#include "TestServices.h"

#include <QByteArray>
#include <QtGlobal>

namespace tovari::test {
namespace {

constexpr char kHowToRun[] = " — run the tests through scripts/with-test-services (as `make test` does)";

::testing::AssertionResult need(const char* variable, const char* what)
{
    // A variable that is set but empty counts as missing.
    if (!qEnvironmentVariableIsEmpty(variable))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "missing service: " << what << " (" << variable << " is not set)" << kHowToRun;
}

}  // namespace

::testing::AssertionResult haveDisplay()
{
    return need("DISPLAY", "an X display");
}

::testing::AssertionResult havePulse()
{
    return need("PULSE_SERVER", "a PulseAudio server");
}

::testing::AssertionResult haveKeyring()
{
    // The bus is checked first, so the failure names the first variable that is missing.
    if (auto bus = need("DBUS_SESSION_BUS_ADDRESS", "a D-Bus session bus"); !bus)
        return bus;
    return need("TOVARI_TEST_KEYRING", "an unlocked gnome-keyring on the session bus");
}

::testing::AssertionResult haveTurn()
{
    // The first of the three variables found missing is the one reported.
    for (const char* variable : {"TOVARI_TEST_TURN_URL", "TOVARI_TEST_TURN_USER", "TOVARI_TEST_TURN_PASS"}) {
        if (auto turn = need(variable, "a TURN server with a test credential"); !turn)
            return turn;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace tovari::test
