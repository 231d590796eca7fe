#pragma once
// A real Secret Service for a test: a keyring daemon on a private session
// bus (never the user's own), with its keyrings in a temporary home and its
// login keyring unlocked with a known password. The test runs itself again
// inside that bus; without the daemon or the bus tools it is skipped,
// saying so. No display is passed on: an unlock prompt the daemon would
// show cannot open and counts as dismissed.
//
// Inside the bus, the test plays the keyring's other users: it locks the
// login keyring, unlocks it with its password (as the desktop's login
// does), and looks at the items an entry has.
#include <QString>
#include <string>

namespace zelo::test {

// True in the process that runs inside the private bus.
bool inside_private_secret_service();

// Runs the test `test_name` ("Suite.Test") again inside a private bus with
// an unlocked keyring daemon and checks that it passed; skips when no
// Secret Service can run here or the run inside skipped.
void run_inside_private_secret_service(const std::string& test_name);

// Inside the bus: locks the login keyring; true when the service did.
bool lock_login_keyring();
// Inside the bus: unlocks it with its password, without a prompt; true
// when the service did.
bool unlock_login_keyring();

// The items of a keychain entry (QtKeychain's "user" and "server"
// attributes) the service holds; -1 when it did not answer.
struct KeyringItems {
  int unlocked = -1;
  int locked = -1;
  int total() const { return unlocked + locked; }
};
KeyringItems keyring_items(const QString& service, const QString& entry);

}  // namespace zelo::test
