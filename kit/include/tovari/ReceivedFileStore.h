#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tovari {

// Received files are stored under a name the peer chose: these keep every stored file inside
// the chosen folder and never replace anything already there.

// One safe file name from a received one: the part after the last "/" or "\" only; control
// characters (NUL included) and invisible format characters (bidirectional overrides,
// zero-width characters) removed; "file" for a name left empty, ".", ".." or made only of
// dots and spaces; at most 255 UTF-8 bytes, cut on a character boundary, keeping the extension.
QString safeFileName(const QString& received);

// The n-th name tried when `name` is taken: n = 0 is the name itself, then "report-1.pdf",
// "report-2.pdf" (or "README-1" without an extension), shortened so it stays within 255 bytes.
QString candidateFileName(const QString& name, int n);

// Writes `data` into `folder` under the safe form of `name`, or its first candidate not yet
// taken. The bytes go to an unnamed or hidden temporary file first, which is linked into place
// only once complete: an existing entry (file, folder, or a symlink, even a dangling one) is
// never replaced or followed, and two stores racing for one name get different names.
// Returns the stored file's full path, or nothing when the store failed (nothing is left).
// `ownerOnly` files are readable by their owner alone (for shared folders such as /tmp);
// others get the usual permissions of the user's umask.
enum class Access { usual, ownerOnly };
std::optional<QString> storeReceivedFile(const QString& folder, const QString& name, const QByteArray& data,
                                         Access access = Access::usual);

}  // namespace tovari
