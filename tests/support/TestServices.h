#pragma once

// Tests find their services through environment variables that scripts/with-test-services
// sets. A test whose service is missing fails, saying what is missing; it never passes silently.

#include <gtest/gtest.h>

namespace tovari::test {

::testing::AssertionResult haveDisplay();  // DISPLAY: Xvfb with RandR, XTest, MIT-SHM, two monitors
::testing::AssertionResult havePulse();    // PULSE_SERVER: PulseAudio with a null sink as default
::testing::AssertionResult haveKeyring();  // DBUS_SESSION_BUS_ADDRESS + an unlocked gnome-keyring
::testing::AssertionResult haveTurn();     // TOVARI_TEST_TURN_URL/_USER/_PASS: coturn on loopback

}  // namespace tovari::test
