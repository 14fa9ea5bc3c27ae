#pragma once

#include "Accounts.h"
#include "DataFolder.h"
#include "Database.h"
#include "ServerOptions.h"

#include "tovari/Result.h"

#include <memory>

namespace tovari::server {

// Everything the accounts side needs, opened from the options: the data folder, the API key
// and signing key kept there (made at first start unless given), and the migrated database.
struct Backend {
    std::unique_ptr<DataFolder> folder;
    QByteArray apiKey;
    std::unique_ptr<Database> database;
    std::unique_ptr<Accounts> accounts;

    static Result<Backend> open(const ServerOptions& options);
};

// The file names inside the data folder.
inline constexpr char kApiKeyFile[] = "api-key";
inline constexpr char kSigningKeyFile[] = "signing-key";
inline constexpr char kDatabaseFile[] = "tovari.sqlite3";

// Runs an administration command on `backend`; the exit status. `input` is read for a new
// account's password; what the command shows goes to `output`, problems to `errors`.
int runCommand(const QStringList& command, Backend& backend, FILE* input, FILE* output, FILE* errors);

}  // namespace tovari::server
